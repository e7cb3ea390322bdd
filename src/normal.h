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

// Lower (cum) and upper (ccum) tail at x, on the log scale when logP. Both
// tails are always formed; NaN gives NaN.
inline void bothTails(double x, double& cum, double& ccum, bool logP) {
    static const double a[5] = {2.2352520354606839287, 161.02823106855587881,
                                1067.6894854603709582, 18154.981253343561249,
                                0.065682337918207449113};
    static const double b[4] = {47.20258190468824187, 976.09855173777669322,
                                10260.932208618978205, 45507.789335026729956};
    static const double c[9] = {0.39894151208813466764, 8.8831497943883759412,
                                93.506656132177855979,  597.27027639480026226,
                                2494.5375852903726711,  6848.1904505362823326,
                                11602.651437647350124,  9842.7148383839780218,
                                1.0765576773720192317e-8};
    static const double d[8] = {22.266688044328115691, 235.38790178262499861,
                                1519.377599407554805,  6485.558298266760755,
                                18615.571640885098091, 34900.952721145977266,
                                38912.003286093271411, 19685.429676859990727};
    static const double p[6] = {0.21589853405795699,     0.1274011611602473639,
                                0.022235277870649807,    0.001421619193227893466,
                                2.9112874951168792e-5,   0.02307344176494017303};
    static const double q[5] = {1.28426009614491121, 0.468238212480865118,
                                0.0659881378689285515, 0.00378239633202758244,
                                7.29751555083966205e-5};
    const double sqrt32 = 5.656854249492380195206754896838;
    const double oneOverSqrt2Pi = 0.398942280401432677939946059934;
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
        if (logP) {
            cum = (-xsq * std::ldexp(xsq, -1)) - std::ldexp(del, -1) + std::log(temp);
            ccum = std::log1p(-halfSquareExp(xsq) * std::exp(-std::ldexp(del, -1)) * temp);
        } else {
            cum = halfSquareExp(xsq) * std::exp(-std::ldexp(del, -1)) * temp;
            ccum = 1.0 - cum;
        }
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
        cum = 0.5 + temp;
        ccum = 0.5 - temp;
        if (logP) {
            cum = std::log(cum);
            ccum = std::log(ccum);
        }
    } else if (y <= sqrt32) {
        xnum = c[8] * y;
        xden = y;
        for (int i = 0; i < 7; ++i) {
            xnum = (xnum + c[i]) * y;
            xden = (xden + d[i]) * y;
        }
        temp = (xnum + c[7]) / (xden + d[7]);
        tails(y);
    } else if ((logP && y < 1e170) || (-37.5193 < x && x < 37.5193)) {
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
        cum = logP ? 0.0 : 1.0;
        ccum = logP ? -INFINITY : 0.0;
    } else {
        cum = logP ? -INFINITY : 0.0;
        ccum = logP ? 0.0 : 1.0;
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
    double cum, ccum;
    bothTails(x, cum, ccum, logP);
    return lowerTail ? cum : ccum;
}

}  // namespace normal

#endif
