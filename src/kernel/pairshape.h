// How far a pair's null law of J is from the normal one, from its shape
// alone: group sizes and the tie blocks of its responses. Plain C++, no R.
//
// Under the permutation null J is, up to terms of relative order 1/N, the
// linear permutation statistic T = sum_i w(g_i) a_i (its Hajek projection),
// with a_i the midrank of sample i and w(g) = (samples in groups below g) -
// (samples in groups above g). The cumulants of T are known in closed form
// from the moments of the weights and of the scores:
//   var T = C2 A2 / (N - 1),  kappa3 T = N C3 A3 / ((N - 1)(N - 2)),
// with C_p, A_p the central p-th moment sums, and the standardized fourth
// cumulant is about g2(w) g2(a) / N (g2 the excess kurtosis of each set).
// Skewness comes from a response that piles up at one end (mostly zeros)
// together with a group set that is lopsided (a rare variant); kurtosis
// from a tiny group alone (one carrier makes J uniform over its ranks).
#ifndef ORDIX_PAIRSHAPE_H
#define ORDIX_PAIRSHAPE_H

#include <cmath>
#include <cstdint>

// Central moment sums of the midranks 1 .. n of n samples; a tie block is
// added as the correction it makes to the untied sums.
struct ScoreMoments {
    double n = 0, a2 = 0, a3 = 0, a4 = 0;
    void untied(double samples) {
        n = samples;
        a2 = n * (n * n - 1) / 12;
        a3 = 0;
        a4 = n * (n * n - 1) * (3 * n * n - 7) / 240;
    }
    // a block of t >= 2 equal values at ranks first .. first + t - 1
    void addBlock(double first, double t) {
        const double d = first + (t - 1) / 2 - (n + 1) / 2;  // its midrank from the mean
        const double o2 = t * (t * t - 1) / 12, o4 = t * (t * t - 1) * (3 * t * t - 7) / 240;
        a2 -= o2;
        a3 -= 3 * d * o2;
        a4 -= 6 * d * d * o2 + o4;
    }
};

// The two standardized cumulants of the linear statistic, for group sizes
// n[0 .. k) in level order (zeros allowed) and the scores' moments.
struct ShapeCumulants {
    double skewness, excessKurtosis;
};
inline ShapeCumulants shapeCumulants(const std::int32_t* sizes, int k, const ScoreMoments& a) {
    double total = 0;
    for (int g = 0; g < k; ++g) total += sizes[g];
    double c2 = 0, c3 = 0, c4 = 0, below = 0;
    for (int g = 0; g < k; ++g) {
        const double w = below - (total - below - sizes[g]);
        below += sizes[g];
        c2 += sizes[g] * w * w;
        c3 += sizes[g] * w * w * w;
        c4 += sizes[g] * w * w * w * w;
    }
    const double n = total;
    if (n < 3 || c2 <= 0 || a.a2 <= 0) return ShapeCumulants{0, 0};
    const double var = c2 * a.a2 / (n - 1);
    const double k3 = n * c3 * a.a3 / ((n - 1) * (n - 2));
    const double g2w = n * c4 / (c2 * c2) - 3, g2a = n * a.a4 / (a.a2 * a.a2) - 3;
    return ShapeCumulants{k3 / (var * std::sqrt(var)), g2w * g2a / n};
}

// Where the normal tail of such a pair is within about 1.5x of its law's
// down to 1e-5, by the Edgeworth terms at |z| = 4.4: one tail moves by
// about 13.6 times the skewness and 13.4 times the excess kurtosis. In a
// two-sided p-value the skewness terms of the two tails cancel, leaving
// about 55 times its square.
constexpr double kNormalSkewnessOneSided = 0.03;
constexpr double kNormalSkewnessTwoSided = 0.1;
constexpr double kNormalKurtosis = 0.03;
inline bool normalShape(const ShapeCumulants& s, bool twoSided) {
    return std::fabs(s.skewness) <=
               (twoSided ? kNormalSkewnessTwoSided : kNormalSkewnessOneSided) &&
           std::fabs(s.excessKurtosis) <= kNormalKurtosis;
}

#endif
