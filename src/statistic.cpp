/*
 * Turns a pair's integer counts into J and J*. One pass over the group sizes gathers the sums for
 * both variance formulas, and the tie sums then decide which formula applies.
 */
#include "statistic.h"

#include <cmath>

TrendStatistic trendStatistic(long long nKept, const int* groupSizes, int nGroups,
                              const TieSums& ties, long long greater, long long tied) {
    long long q = 0;
    double plainGroups = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (int i = 0; i < nGroups; ++i) {
        const long long n = groupSizes[i];
        q += n * n;
        plainGroups += productOfCounts(n, n, 2 * n + 3);
        s1 += productOfCounts(n, n - 1, 2 * n + 5);
        s2 += productOfCounts(n, n - 1, n - 2);
        s3 += static_cast<double>(n * (n - 1));
    }
    // Half the pairs that span two groups: sizes 2 and 2 give (16 - 8) / 4 = 2.
    const double expected = static_cast<double>(nKept * nKept - q) * 0.25;

    const double dn = static_cast<double>(nKept);
    double variance;
    // TieSums::add() skips values seen once, so t1 is positive only if some value repeats; one
    // value seen twice gives 18.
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
