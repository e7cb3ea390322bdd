// The ranked record of one SNP and the bounded top list of a response
// column, kept in the column's result cells.
#ifndef ORDIX_TOPLIST_H
#define ORDIX_TOPLIST_H

#include <algorithm>
#include <cmath>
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

// Ranking of the top list, a strict total order on (J*, SNP index): larger
// |J*| first, the lower SNP index first among equal magnitudes, NaN after
// every number and the lower index first among NaNs. Offers come in
// ascending SNP order, so "lower index" is "offered earlier", and a full list
// admits only a newcomer that ranks ahead of its last entry (never a NaN).
inline bool ranksAhead(double jStarA, double indexA, double jStarB, double indexB) {
    const bool nanA = std::isnan(jStarA), nanB = std::isnan(jStarB);
    if (nanA || nanB) return nanA == nanB ? indexA < indexB : nanB;
    const double a = std::fabs(jStarA), b = std::fabs(jStarB);
    if (a != b) return a > b;
    return indexA < indexB;
}

// One listed SNP while a top list is sorted: |J*| (NaN as -1, below every
// magnitude) is kept beside the record so the sort compares plain numbers.
struct TopEntry {
    double magnitude;
    double index;
    double jStar;
    double raw;
};

// The bounded, ranked list of one response column's best SNPs, kept directly
// in the column's cells of the three result matrices. Until it is full an
// offer is a plain append; once full it is a heap with the last-ranked entry
// on top, so that a refused offer costs one comparison and
// an admitted one O(log capacity). finish() sorts the cells best first;
// rows past the list's length keep the zeros they were created with.
template <class Record>
class TopList {
public:
    TopList() = default;
    TopList(long capacity, double* standardized, double* raw, double* index)
        : capacity(capacity), jStar(standardized), raw(raw), index(index) {}

    void offer(const Record& record) {
        const double js = record.getJStar();
        const double id = static_cast<double>(record.getGSnipID());
        if (size < capacity) {
            put(size++, js, record.getNonEqCount(), id);
            return;
        }
        if (capacity == 0) return;
        // the heap is built at the first offer to a full list, so a list that
        // just fills up (topCount >= the SNPs offered) never pays for it
        if (!heap) {
            for (long i = size / 2 - 1; i >= 0; --i) siftDown(i, size);
            heap = true;
        }
        if (ranksAhead(js, id, jStar[0], index[0])) {
            put(0, js, record.getNonEqCount(), id);
            siftDown(0, size);
        }
    }

    // SNPs listed so far
    long length() const { return size; }

    // `scratch` is the calling thread's, reused from column to column.
    void finish(std::vector<TopEntry>& scratch) {
        scratch.resize(size);
        for (long i = 0; i < size; ++i)
            scratch[i] = TopEntry{std::isnan(jStar[i]) ? -1.0 : std::fabs(jStar[i]), index[i],
                                  jStar[i], raw[i]};
        // the same order as ranksAhead(): magnitude down, then SNP index up
        std::sort(scratch.begin(), scratch.end(), [](const TopEntry& a, const TopEntry& b) {
            return a.magnitude != b.magnitude ? a.magnitude > b.magnitude : a.index < b.index;
        });
        for (long i = 0; i < size; ++i) put(i, scratch[i].jStar, scratch[i].raw, scratch[i].index);
    }

private:
    // entry a belongs above entry b in the heap: it ranks behind it
    bool behind(long a, long b) const { return ranksAhead(jStar[b], index[b], jStar[a], index[a]); }
    void put(long i, double js, double j, double id) {
        jStar[i] = js;
        raw[i] = j;
        index[i] = id;
    }
    // moves the entry at i down to its place, shifting the worse child up
    // into the hole at each level
    void siftDown(long i, long n) {
        const double js = jStar[i], j = raw[i], id = index[i];
        for (;;) {
            const long left = 2 * i + 1;
            if (left >= n) break;
            long child = left;
            if (left + 1 < n && behind(left + 1, left)) child = left + 1;
            if (!ranksAhead(js, id, jStar[child], index[child])) break;
            put(i, jStar[child], raw[child], index[child]);
            i = child;
        }
        put(i, js, j, id);
    }

    long capacity = 0;
    long size = 0;
    bool heap = false;
    double* jStar = nullptr;
    double* raw = nullptr;
    double* index = nullptr;
};

#endif
