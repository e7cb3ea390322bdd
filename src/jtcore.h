// The numeric core of the scan: plain C++ on pointers and standard
// containers, no R. Both engines (serial and OpenMP) run one response column
// through scanColumn(); the R boundary only fixes pointers and sizes.
#ifndef ORDIX_JTCORE_H
#define ORDIX_JTCORE_H

#include <cmath>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

// A ranked result: J*, J and the 0-based SNP column it came from.
class JTscore {
public:
    JTscore(double jStar, double nonEqCount, long gSnipID)
        : jStar(jStar), nonEqCount(nonEqCount), gSnipID(gSnipID) {}
    double getJStar() const { return jStar; }
    double getNonEqCount() const { return nonEqCount; }
    long getGSnipID() const { return gSnipID; }

private:
    double jStar;
    double nonEqCount;
    long gSnipID;
};

// Counts, over (x from the first set, y from the second set), the pairs with
// y > x and with y == x. The sets are the closed ranges
// [firstStart, firstLast] and [secondStart, secondLast] of sampleIndex, whose
// entries are rows of `column`.
std::vector<long long> pairCompare(const double* column, long firstStart, long firstLast,
                                   long secondStart, long secondLast,
                                   const std::vector<long>& sampleIndex);

// Tie sums over the distinct response values of a pair's kept samples.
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
// pair totals: greater = pairs rising with the genotype, tied = equal pairs.
TrendStatistic trendStatistic(long long nKept, const std::vector<int>& groupSizes,
                              const TieSums& ties, long long greater, long long tied);

// Magnitude order of the top list: true when an entry already listed with
// J* `listed` stays ahead of a newcomer with J* `offered`. Larger |J*| first;
// among equal magnitudes the earlier offer stays ahead; NaN ranks after every
// number, and among NaNs the earlier stays ahead.
inline bool staysAhead(double listed, double offered) {
    if (std::isnan(offered)) return true;
    if (std::isnan(listed)) return false;
    return std::fabs(listed) >= std::fabs(offered);
}

// The bounded, ranked list of one response column's best SNPs.
template <class Record>
class TopList {
public:
    explicit TopList(long capacity) : capacity(capacity) {}

    void offer(const Record& record) {
        const double m = record.getJStar();
        if (fillCounter <= capacity) {
            ++fillCounter;
            entries.insert(walkTo(m), record);
            return;
        }
        // full (or capacity 0): enter only ahead of the tail
        if (entries.empty() || staysAhead(entries.back().getJStar(), m)) return;
        entries.insert(walkTo(m), record);
        entries.pop_back();
    }

    // Rows past the list's length keep the zeros they were created with.
    void writeOut(double* standardized, double* raw, double* index) const {
        long r = 0;
        for (const Record& e : entries) {
            standardized[r] = e.getJStar();
            raw[r] = e.getNonEqCount();
            index[r] = static_cast<double>(e.getGSnipID());
            ++r;
        }
    }

private:
    typename std::list<Record>::iterator walkTo(double m) {
        auto it = entries.begin();
        while (it != entries.end() && staysAhead(it->getJStar(), m)) ++it;
        return it;
    }

    std::list<Record> entries;
    long capacity;
    long fillCounter = 1;
};

// Everything a column scan reads and writes, fixed before any thread starts.
// Strides are 64-bit so that cell offsets never overflow.
struct ScanData {
    const double* response;
    std::int64_t responseRows;
    const double* genotype;
    std::int64_t genotypeRows;
    int nSamples;
    int nResponses;
    int nSnps;
    bool topOnly;
    long outRows;
    double* standardized;  // outRows x nResponses
    double* raw;           // outRows x nResponses
    double* index;         // indexRows x nResponses
    std::int64_t indexRows;
    double naValue;  // R's NA_real_, stored for pairs with fewer than two groups
};

// NA and every other NaN are missing: no undefined order may reach a sort or
// an ordered container.
inline bool isMissing(double x) { return std::isnan(x); }

using Kernel = std::vector<long long> (*)(const double*, long, long, long, long,
                                          const std::vector<long>&);

// One response column against every SNP column, in ascending SNP order.
// Writes only column c of the result matrices.
template <class Record, Kernel compare>
void scanColumn(const ScanData& d, int c) {
    const double* y = d.response + static_cast<std::int64_t>(c) * d.responseRows;
    const std::int64_t outOffset = static_cast<std::int64_t>(c) * d.outRows;

    std::unordered_map<double, long> columnTieTable;
    for (int i = 0; i < d.nSamples; ++i)
        if (!isMissing(y[i])) ++columnTieTable[y[i]];

    TopList<Record> topList(d.topOnly ? d.outRows : 0);

    for (int s = 0; s < d.nSnps; ++s) {
        const double* g = d.genotype + static_cast<std::int64_t>(s) * d.genotypeRows;

        std::unordered_map<double, long> tieTable(columnTieTable);
        std::set<double> genotypeLevels;
        long unusable = 0;
        for (int i = 0; i < d.nSamples; ++i) {
            const bool yMissing = isMissing(y[i]);
            const bool gMissing = isMissing(g[i]);
            if (!yMissing && !gMissing) {
                genotypeLevels.insert(g[i]);
            } else if (!yMissing) {
                --tieTable[y[i]];
                ++unusable;
            } else {
                ++unusable;
            }
        }
        const long nKept = d.nSamples - unusable;

        std::map<double, int> levelRank;
        int k = 0;
        for (double code : genotypeLevels) levelRank[code] = k++;

        if (k < 2) {
            if (!d.topOnly) {
                d.standardized[outOffset + s] = d.naValue;
                d.raw[outOffset + s] = d.naValue;
            }
            continue;
        }

        std::vector<int> groupSizes(k, 0);
        for (int i = 0; i < d.nSamples; ++i)
            if (!isMissing(y[i]) && !isMissing(g[i])) ++groupSizes[levelRank[g[i]]];

        std::vector<long> sampleIndex;
        sampleIndex.reserve(nKept);
        for (int grp = 0; grp < k; ++grp)
            for (int i = 0; i < d.nSamples; ++i)
                if (!isMissing(y[i]) && !isMissing(g[i]) && levelRank[g[i]] == grp)
                    sampleIndex.push_back(i);

        TieSums ties;
        for (const auto& entry : tieTable) ties.add(entry.second);

        // each group against the contiguous block of all later groups
        long long greater = 0, tied = 0;
        long start = 0;
        for (int grp = 0; grp + 1 < k; ++grp) {
            const long last = start + groupSizes[grp] - 1;
            const std::vector<long long> counts =
                compare(y, start, last, last + 1, nKept - 1, sampleIndex);
            greater += counts[0];
            tied += counts[1];
            start = last + 1;
        }

        const TrendStatistic st = trendStatistic(nKept, groupSizes, ties, greater, tied);
        if (d.topOnly) {
            topList.offer(Record(st.jStar, st.j, s));
        } else {
            d.standardized[outOffset + s] = st.jStar;
            d.raw[outOffset + s] = st.j;
        }
    }

    if (d.topOnly)
        topList.writeOut(d.standardized + outOffset, d.raw + outOffset,
                         d.index + static_cast<std::int64_t>(c) * d.indexRows);
}

#endif
