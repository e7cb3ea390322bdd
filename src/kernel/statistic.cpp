#include "statistic.h"

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Every statistic is formed with one rounding per operation, in the order
// written, so that the lanes of a tile, the single pairs and the reference
// formulas in plain R give the same doubles: a fused multiply-add rounds once
// where they round twice, so the compiler may not contract.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

// Below 2^17 kept samples every group term (at most 2n^3 + 5n^2) and every
// sum of them over the groups (at most 2N^3 + 5N^2) is an integer below 2^53,
// exact in doubles: sums formed in doubles or in integers, in any order, are
// the same double. Pairs with more kept samples take the 128-bit products.
constexpr long long kExactSums = 1LL << 17;

}  // namespace

TrendStatistic trendStatistic(long long nKept, const int* groupSizes, int nGroups,
                              const TieSums& ties, long long greater, long long tied) {
    long long q = 0;
    double plainGroups = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    if (nKept < kExactSums) {
        // every term and every partial sum is an exact integer below 2^53, so
        // the double sums below are these integer sums, whatever the order;
        // each is a combination of the power sums of the group sizes:
        //   n^2 (2n + 3) = 2n^3 + 3n^2,  n(n - 1)(2n + 5) = 2n^3 + 3n^2 - 5n,
        //   n(n - 1)(n - 2) = n^3 - 3n^2 + 2n,  n(n - 1) = n^2 - n
        long long sum1 = 0, sum2 = 0, sum3 = 0;
        for (int i = 0; i < nGroups; ++i) {
            const long long n = groupSizes[i], square = n * n;
            sum1 += n;
            sum2 += square;
            sum3 += square * n;
        }
        q = sum2;
        plainGroups = static_cast<double>(2 * sum3 + 3 * sum2);
        s1 = static_cast<double>(2 * sum3 + 3 * sum2 - 5 * sum1);
        s2 = static_cast<double>(sum3 - 3 * sum2 + 2 * sum1);
        s3 = static_cast<double>(sum2 - sum1);
    } else {
        for (int i = 0; i < nGroups; ++i) {
            const long long n = groupSizes[i];
            q += n * n;
            plainGroups += productOfCounts(n, n, 2 * n + 3);
            s1 += productOfCounts(n, n - 1, 2 * n + 5);
            s2 += productOfCounts(n, n - 1, n - 2);
            s3 += static_cast<double>(n * (n - 1));
        }
    }
    const double expected = static_cast<double>(nKept * nKept - q) * 0.25;

    const double dn = static_cast<double>(nKept);
    double variance;
    if (ties.t1 > 0) {
        const double a = ((((dn - 1) * dn) * ((dn + dn) + 5)) - s1 - ties.t1) / 72;
        const double b = (s2 * ties.t2) / (36 * dn * (dn - 1) * (dn - 2));
        const double c = (s3 * ties.t3) / ((dn - 1) * (8 * dn));
        variance = (a + b) + c;
    } else {
        variance = ((dn * dn) * ((dn + dn) + 3) - plainGroups) / 72;
    }

    TrendStatistic st;
    st.j = 0.5 * static_cast<double>(tied) + static_cast<double>(greater);
    st.jStar = (st.j - expected) / std::sqrt(variance);
    return st;
}

// Struct of arrays over the lanes: each loop below is a few vector
// instructions per operation, and each lane sees the operations of
// trendStatistic() in the same order (sums start from 0.0 as there, so an
// empty group's -0.0 term gives the same +0.0).
void trendStatisticLanes(const std::int32_t* kept, const std::int32_t* level0,
                         const std::int32_t* level01, const TieSums* ties,
                         const std::int64_t* greater, const std::int64_t* tied, double* jStar,
                         double* j) {
    constexpr int L = kStatisticLanes;
    double dn[L], n0[L], n1[L], n2[L], t1[L], t2[L], t3[L], rise[L], variance[L], tieVariance[L];
    for (int i = 0; i < L; ++i) {
        dn[i] = kept[i];
        n0[i] = level0[i];
        n1[i] = level01[i] - level0[i];
        n2[i] = kept[i] - level01[i];
        t1[i] = ties[i].t1;
        t2[i] = ties[i].t2;
        t3[i] = ties[i].t3;
    }
    int withTies = 0;
    for (int i = 0; i < L; ++i) withTies += t1[i] > 0;
    const bool anyTies = withTies > 0, anyPlain = withTies < L;
    // 64-bit integers to doubles: one at a time where the vector unit has no
    // such conversion
    for (int i = 0; i < L; ++i)
        j[i] = 0.5 * static_cast<double>(tied[i]) + static_cast<double>(greater[i]);
    for (int i = 0; i < L; ++i) {
        const double q = ((0.0 + n0[i] * n0[i]) + n1[i] * n1[i]) + n2[i] * n2[i];
        const double expected = (dn[i] * dn[i] - q) * 0.25;
        rise[i] = j[i] - expected;
    }
    auto plain = [](double n) { return (n * n) * ((n + n) + 3); };
    auto tieTerm1 = [](double n) { return (n * (n - 1)) * ((n + n) + 5); };
    auto tieTerm2 = [](double n) { return (n * (n - 1)) * (n - 2); };
    auto tieTerm3 = [](double n) { return n * (n - 1); };
    if (anyPlain)
        for (int i = 0; i < L; ++i) {
            const double plainGroups = ((0.0 + plain(n0[i])) + plain(n1[i])) + plain(n2[i]);
            const double d = dn[i];
            variance[i] = ((d * d) * ((d + d) + 3) - plainGroups) / 72;
        }
    if (anyTies) {
        double* v = anyPlain ? tieVariance : variance;
        for (int i = 0; i < L; ++i) {
            const double s1 = ((0.0 + tieTerm1(n0[i])) + tieTerm1(n1[i])) + tieTerm1(n2[i]);
            const double s2 = ((0.0 + tieTerm2(n0[i])) + tieTerm2(n1[i])) + tieTerm2(n2[i]);
            const double s3 = ((0.0 + tieTerm3(n0[i])) + tieTerm3(n1[i])) + tieTerm3(n2[i]);
            const double d = dn[i];
            const double a = ((((d - 1) * d) * ((d + d) + 5)) - s1 - t1[i]) / 72;
            const double b = (s2 * t2[i]) / (36 * d * (d - 1) * (d - 2));
            const double c = (s3 * t3[i]) / ((d - 1) * (8 * d));
            v[i] = (a + b) + c;
        }
        if (anyPlain)
            for (int i = 0; i < L; ++i)
                variance[i] = t1[i] > 0 ? tieVariance[i] : variance[i];
    }
    // std::sqrt may set errno, which keeps a plain loop scalar; the vector
    // square root (SSE2, in every x86-64) rounds the same, and a negative
    // variance gives NaN there too
#if defined(__SSE2__)
    for (int i = 0; i < L; i += 2)
        _mm_storeu_pd(jStar + i, _mm_div_pd(_mm_loadu_pd(rise + i),
                                            _mm_sqrt_pd(_mm_loadu_pd(variance + i))));
#else
    for (int i = 0; i < L; ++i) jStar[i] = rise[i] / std::sqrt(variance[i]);
#endif

    for (int i = 0; i < L; ++i) {
        if (kept[i] < kExactSums) continue;
        const int sizes[3] = {level0[i], level01[i] - level0[i], kept[i] - level01[i]};
        const TrendStatistic st = trendStatistic(kept[i], sizes, 3, ties[i], greater[i], tied[i]);
        jStar[i] = st.jStar;
        j[i] = st.j;
    }
}
