// The Jonckheere-Terpstra statistic of one pair from its exact integer
// counts: J, its null mean and tie-corrected variance, and J*.
#ifndef ORDIX_STATISTIC_H
#define ORDIX_STATISTIC_H

// Tie sums over the distinct response values of a pair's kept samples. Each
// term is formed exactly in 64 bits; the double sums of exact integers do not
// depend on the order of the values.
struct TieSums {
    double t1 = 0.0;  // sum t(t-1)(2t+5)
    double t2 = 0.0;  // sum t(t-1)(t-2)
    double t3 = 0.0;  // sum t(t-1)
    void add(long long t) {
        if (t <= 1) return;
        t1 += static_cast<double>(t * (t - 1) * (2 * t + 5));
        t2 += static_cast<double>(t * (t - 1) * (t - 2));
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

#endif
