// Tail probabilities of the standard normal distribution without R, so that
// p-values can be formed inside the worker threads.
//
// The algorithm and its constants are W. J. Cody's rational Chebyshev
// approximations (Cody, W. J. (1993). Algorithm 715. ACM Transactions
// on Mathematical Software 19, 22-32), in the form R uses for pnorm() in its
// nmath library (src/nmath/pnorm.c, Copyright (C) 1998 Ross Ihaka,
// 2000-2013 The R Core Team, 2003 The R Foundation; GPL-2 or later, as this
// package). The order of operations follows R's so that the results are the
// same doubles as stats::pnorm().
#ifndef ORDIX_NORMAL_H
#define ORDIX_NORMAL_H

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace normal {

// exp(-xsq^2 / 2) for xsq = k / 16, k = 0 .. 600 (xsq up to 37.5), the
// first of the two factors of the tails below, where xsq is always such a
// number: taken from this table it is the same double std::exp gives, at
// the cost of one exp per tail instead of two.
struct HalfSquareExp {
    static constexpr int kMax = 600;
    double value[kMax + 1];
    HalfSquareExp() {
        for (int k = 0; k <= kMax; ++k) {
            const double xsq = k / 16.0;
            value[k] = std::exp(-xsq * std::ldexp(xsq, -1));
        }
    }
};
inline double halfSquareExp(double xsq) {
    static const HalfSquareExp table;
    const double k = std::fabs(xsq) * 16;
    if (k <= HalfSquareExp::kMax) return table.value[static_cast<int>(k)];
    return std::exp(-xsq * std::ldexp(xsq, -1));
}

// The coefficients of R's pnorm algorithm (Cody's rational approximations),
// shared by the logged and the lane-wise tails.
namespace pnormCoefficients {
constexpr double a[5] = {2.2352520354606839287, 161.02823106855587881,
                         1067.6894854603709582, 18154.981253343561249,
                         0.065682337918207449113};
constexpr double b[4] = {47.20258190468824187, 976.09855173777669322,
                         10260.932208618978205, 45507.789335026729956};
constexpr double c[9] = {0.39894151208813466764, 8.8831497943883759412,
                         93.506656132177855979,  597.27027639480026226,
                         2494.5375852903726711,  6848.1904505362823326,
                         11602.651437647350124,  9842.7148383839780218,
                         1.0765576773720192317e-8};
constexpr double d[8] = {22.266688044328115691, 235.38790178262499861,
                         1519.377599407554805,  6485.558298266760755,
                         18615.571640885098091, 34900.952721145977266,
                         38912.003286093271411, 19685.429676859990727};
constexpr double p[6] = {0.21589853405795699,     0.1274011611602473639,
                         0.022235277870649807,    0.001421619193227893466,
                         2.9112874951168792e-5,   0.02307344176494017303};
constexpr double q[5] = {1.28426009614491121, 0.468238212480865118,
                         0.0659881378689285515, 0.00378239633202758244,
                         7.29751555083966205e-5};
constexpr double sqrt32 = 5.656854249492380195206754896838;
constexpr double oneOverSqrt2Pi = 0.398942280401432677939946059934;
}  // namespace pnormCoefficients

// Lower (cum) and upper (ccum) tail at x on the log scale. Both tails are
// always formed; NaN gives NaN. (Tails that are not logged come from
// lowerTails() below, lane by lane.)
inline void logTails(double x, double& cum, double& ccum) {
    using namespace pnormCoefficients;
    const int sixteen = 16;

    if (std::isnan(x)) {
        cum = ccum = x;
        return;
    }
    const double eps = DBL_EPSILON * 0.5;
    double xden, xnum, temp, del, xsq;
    const double y = std::fabs(x);

    // exp(-x^2/2) split as exp(-xsq^2/2) * exp(-del/2) with xsq = x rounded
    // to 1/16, which keeps the tail accurate far out
    auto tails = [&](double X) {
        xsq = std::trunc(X * sixteen) / sixteen;
        del = (X - xsq) * (X + xsq);
        cum = (-xsq * std::ldexp(xsq, -1)) - std::ldexp(del, -1) + std::log(temp);
        ccum = std::log1p(-halfSquareExp(xsq) * std::exp(-std::ldexp(del, -1)) * temp);
        if (x > 0.) std::swap(cum, ccum);
    };

    if (y <= 0.67448975) {
        if (y > eps) {
            xsq = x * x;
            xnum = a[4] * xsq;
            xden = xsq;
            for (int i = 0; i < 3; ++i) {
                xnum = (xnum + a[i]) * xsq;
                xden = (xden + b[i]) * xsq;
            }
        } else {
            xnum = xden = 0.0;
        }
        temp = x * (xnum + a[3]) / (xden + b[3]);
        cum = std::log(0.5 + temp);
        ccum = std::log(0.5 - temp);
    } else if (y <= sqrt32) {
        xnum = c[8] * y;
        xden = y;
        for (int i = 0; i < 7; ++i) {
            xnum = (xnum + c[i]) * y;
            xden = (xden + d[i]) * y;
        }
        temp = (xnum + c[7]) / (xden + d[7]);
        tails(y);
    } else if (y < 1e170) {
        xsq = 1.0 / (x * x);
        xnum = p[5] * xsq;
        xden = xsq;
        for (int i = 0; i < 4; ++i) {
            xnum = (xnum + p[i]) * xsq;
            xden = (xden + q[i]) * xsq;
        }
        temp = xsq * (xnum + p[4]) / (xden + q[4]);
        temp = (oneOverSqrt2Pi - temp) / y;
        tails(x);
    } else if (x > 0) {
        cum = 0.0;
        ccum = -INFINITY;
    } else {
        cum = -INFINITY;
        ccum = 0.0;
    }
}

// Four doubles operated on element by element, each operation the scalar
// one (so the same rounding); a scalar operand stands for four copies. With
// GCC and clang a vector type, whose operations become SIMD instructions.
#if defined(__GNUC__)
typedef double Lanes4 __attribute__((vector_size(4 * sizeof(double))));
// the polynomials' steps unrolled, so that the lanes stay in registers
#define ORDIX_UNROLL _Pragma("GCC unroll 8")
#else
#define ORDIX_UNROLL
struct Lanes4 {
    double e[4];
    double& operator[](int i) { return e[i]; }
    double operator[](int i) const { return e[i]; }
};
#define ORDIX_LANES4_OP(op)                                                        \
    inline Lanes4 operator op(const Lanes4& a, const Lanes4& b) {                  \
        return Lanes4{{a[0] op b[0], a[1] op b[1], a[2] op b[2], a[3] op b[3]}};    \
    }                                                                              \
    inline Lanes4 operator op(const Lanes4& a, double b) {                         \
        return Lanes4{{a[0] op b, a[1] op b, a[2] op b, a[3] op b}};                \
    }                                                                              \
    inline Lanes4 operator op(double a, const Lanes4& b) {                         \
        return Lanes4{{a op b[0], a op b[1], a op b[2], a op b[3]}};                \
    }
ORDIX_LANES4_OP(+)
ORDIX_LANES4_OP(*)
ORDIX_LANES4_OP(/)
#undef ORDIX_LANES4_OP
#endif

// pnorm(x[i]) (lower tail, not logged) for i < n into out[i], each the same
// double as pnorm(x[i], true, false) below: the lanes are sorted by the
// branch of the algorithm they take and each branch's polynomials run over
// its lanes four at a time, with no branch to mispredict. Every lane gets
// the scalar operations in the same order; only the exponential is a call
// per lane. NaN gives NaN.
inline void lowerTails(const double* x, double* out, int n) {
    using namespace pnormCoefficients;
    const double eps = DBL_EPSILON * 0.5;
    constexpr int kChunk = 32;
    // each branch's lanes by index, the last repeated up to a multiple of
    // four (a repeated lane is written twice with the same value)
    int centre[kChunk + 3], middle[kChunk + 3], far[kChunk + 3], rest[kChunk];
    auto pad = [](int* idx, int count) {
        for (int k = count; k % 4; ++k) idx[k] = idx[count - 1];
    };
    for (int base = 0; base < n; base += kChunk) {
        const int m = std::min(kChunk, n - base);
        const double* v = x + base;
        double* o = out + base;
        int nc = 0, nm = 0, nf = 0, nr = 0;
        for (int i = 0; i < m; ++i) {
            const double y = std::fabs(v[i]);
            // & rather than &&: no branch (NaN is in none of the three)
            const bool inC = y <= 0.67448975;
            const bool inM = (y > 0.67448975) & (y <= sqrt32);
            const bool inF = (y > sqrt32) & (-37.5193 < v[i]) & (v[i] < 37.5193);
            centre[nc] = i;
            nc += inC;
            middle[nm] = i;
            nm += inM;
            far[nf] = i;
            nf += inF;
            rest[nr] = i;
            nr += !(inC | inM | inF);
        }
        if (nc) pad(centre, nc);
        if (nm) pad(middle, nm);
        if (nf) pad(far, nf);

        // |x| <= 0.67448975: x (a3 + xsq (a2 + ...)) / (b3 + xsq (b2 + ...))
        for (int k = 0; k < nc; k += 4) {
            const int* id = centre + k;
            const Lanes4 xv = {v[id[0]], v[id[1]], v[id[2]], v[id[3]]};
            const Lanes4 s = xv * xv;
            Lanes4 xnum = a[4] * s, xden = s;
            ORDIX_UNROLL
            for (int i = 0; i < 3; ++i) {
                xnum = (xnum + a[i]) * s;
                xden = (xden + b[i]) * s;
            }
            const Lanes4 cum = 0.5 + xv * (xnum + a[3]) / (xden + b[3]);
            for (int l = 0; l < 4; ++l)
                // below eps the polynomials are left out, as R leaves them
                o[id[l]] = std::fabs(xv[l]) > eps ? cum[l] : 0.5 + xv[l] * a[3] / b[3];
        }

        // 0.67448975 < |x| <= sqrt(32): the rational part in |x|, then
        // exp(-x^2 / 2) as exp(-xsq^2 / 2) * exp(-del / 2), xsq = |x| cut
        // to 1/16
        for (int k = 0; k < nm; k += 4) {
            const int* id = middle + k;
            const Lanes4 y = {std::fabs(v[id[0]]), std::fabs(v[id[1]]), std::fabs(v[id[2]]),
                              std::fabs(v[id[3]])};
            Lanes4 xnum = c[8] * y, xden = y;
            ORDIX_UNROLL
            for (int i = 0; i < 7; ++i) {
                xnum = (xnum + c[i]) * y;
                xden = (xden + d[i]) * y;
            }
            const Lanes4 temp = (xnum + c[7]) / (xden + d[7]);
            for (int l = 0; l < 4; ++l) {
                const double xsq = std::trunc(y[l] * 16) / 16;
                const double del = (y[l] - xsq) * (y[l] + xsq);
                const double cum = halfSquareExp(xsq) * std::exp(-del * 0.5) * temp[l];
                o[id[l]] = v[id[l]] > 0. ? 1.0 - cum : cum;
            }
        }

        // sqrt(32) < |x| < 37.5193: the asymptotic series in 1 / x^2, and
        // the exponential split at x cut to 1/16
        for (int k = 0; k < nf; k += 4) {
            const int* id = far + k;
            const Lanes4 xv = {v[id[0]], v[id[1]], v[id[2]], v[id[3]]};
            const Lanes4 s = 1.0 / (xv * xv);
            Lanes4 xnum = p[5] * s, xden = s;
            ORDIX_UNROLL
            for (int i = 0; i < 4; ++i) {
                xnum = (xnum + p[i]) * s;
                xden = (xden + q[i]) * s;
            }
            const Lanes4 series = s * (xnum + p[4]) / (xden + q[4]);
            for (int l = 0; l < 4; ++l) {
                const double xi = xv[l];
                const double temp = (oneOverSqrt2Pi - series[l]) / std::fabs(xi);
                const double xsq = std::trunc(xi * 16) / 16;
                const double del = (xi - xsq) * (xi + xsq);
                const double cum = halfSquareExp(xsq) * std::exp(-del * 0.5) * temp;
                o[id[l]] = xi > 0. ? 1.0 - cum : cum;
            }
        }

        // beyond, the tail is 0 or 1 (infinities included)
        for (int k = 0; k < nr; ++k) {
            const double xi = v[rest[k]];
            o[rest[k]] = std::isnan(xi) ? xi : xi > 0 ? 1.0 : 0.0;
        }
    }
}

// P(Z <= x), or P(Z > x) when !lowerTail, as stats::pnorm(x, lower.tail,
// log.p) gives it.
inline double pnorm(double x, bool lowerTail, bool logP) {
    if (std::isnan(x)) return x;
    if (std::isinf(x)) {
        const bool one = (x > 0) == lowerTail;
        return logP ? (one ? 0.0 : -INFINITY) : (one ? 1.0 : 0.0);
    }
    if (!logP) {
        // the upper tail at x is the lower one at -x, to the bit
        const double v = lowerTail ? x : -x;
        double p;
        lowerTails(&v, &p, 1);
        return p;
    }
    double cum, ccum;
    logTails(x, cum, ccum);
    return lowerTail ? cum : ccum;
}

}  // namespace normal

#endif
