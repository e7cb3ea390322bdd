// The Jonckheere-Terpstra statistic of one pair from its exact integer
// counts: J, its null mean and tie-corrected variance, and J*.
#ifndef ORDIX_STATISTIC_H
#define ORDIX_STATISTIC_H

#include <cstdint>

// a * b * c of sample counts (each below 2^32 in magnitude), formed exactly
// and rounded once to the nearest double. 64-bit products overflow once the
// counts pass about 1.66 million (2a^3 > 2^63); 128 bits hold any product of
// three such counts, and where the 64-bit product is exact the result is the
// same double.
#if defined(__SIZEOF_INT128__)
__extension__ typedef __int128 CountProduct;  // __extension__: no -Wpedantic note
inline double productOfCounts(long long a, long long b, long long c) {
    // below 2^21 each (about a million samples) the product fits 63 bits, and
    // the 128-bit conversion (a library call) is not needed
    if ((a | b | c) < (1LL << 21)) return static_cast<double>(a * b * c);
    return static_cast<double>(static_cast<CountProduct>(a) * b * c);
}
#else
// Compilers without a 128-bit integer (none of those R uses on 64-bit
// platforms): double products, exact below 2^53 and never overflowing.
inline double productOfCounts(long long a, long long b, long long c) {
    return static_cast<double>(a) * static_cast<double>(b) * static_cast<double>(c);
}
#endif

// Tie sums over the distinct response values of a pair's kept samples. Each
// term is an exact integer rounded once to double; sums of terms below 2^53
// are exact and do not depend on the order of the values.
struct TieSums {
    double t1 = 0.0;  // sum t(t-1)(2t+5)
    double t2 = 0.0;  // sum t(t-1)(t-2)
    double t3 = 0.0;  // sum t(t-1)
    void add(long long t) {
        if (t <= 1) return;
        t1 += productOfCounts(t, t - 1, 2 * t + 5);
        t2 += productOfCounts(t, t - 1, t - 2);
        t3 += static_cast<double>(t * (t - 1));
    }
};

struct TrendStatistic {
    double jStar;
    double j;
};

// J, its null mean and (tie-corrected) variance, and J* from exact integer
// pair totals: greater = pairs rising with the genotype, tied = equal pairs
// in different groups. groupSizes may hold empty groups; they add nothing.
TrendStatistic trendStatistic(long long nKept, const int* groupSizes, int nGroups,
                              const TieSums& ties, long long greater, long long tied);

// The statistics of kStatisticLanes pairs of three genotype groups at once
// (every array has that many lanes), lane i with group sizes level0[i], level01[i] - level0[i] and
// kept[i] - level01[i]: each J* and J the same double that trendStatistic()
// gives for that lane. Lanes whose pair has fewer than two groups get
// meaningless values.
constexpr int kStatisticLanes = 32;
void trendStatisticLanes(const std::int32_t* kept, const std::int32_t* level0,
                         const std::int32_t* level01, const TieSums* ties,
                         const std::int64_t* greater, const std::int64_t* tied, double* jStar,
                         double* j);

#endif
