// The ranked record of one SNP and the bounded top list of a response
// column, kept in the column's result cells.
#ifndef ORDIX_TOPLIST_H
#define ORDIX_TOPLIST_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "radixsort.h"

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
// ascending SNP order, so "lower index" is "offered earlier".
//
// |J*| is ranked as an integer key: the bits of a non-negative double grow
// with its value (+0 for -0), so they are shifted up by 2 to leave 1 for
// NaN, below every number, and 0 below that for "nothing is refused yet".
inline std::uint64_t rankKey(double jStar) {
    if (std::isnan(jStar)) return 1;
    const double m = std::fabs(jStar);
    std::uint64_t bits;
    std::memcpy(&bits, &m, sizeof bits);
    return bits + 2;
}

// One listed SNP while a top list is collected and sorted.
struct TopEntry {
    // left unset: buffers are sized once per call and written before read
    TopEntry() {}
    TopEntry(std::uint64_t key, double index, double jStar, double raw, double p = 0,
             std::int32_t law = 0, double effect = 0)
        : key(key), index(index), jStar(jStar), raw(raw), p(p), effect(effect), law(law) {}
    std::uint64_t key;  // rankKey(jStar)
    double index;
    double jStar;
    double raw;
    double p;          // the pair's p-value, when the list keeps them
    double effect;     // the pair's concordance (2J - M) / M, when it keeps them
    std::int32_t law;  // and the law of the p-value
};

inline TopEntry topEntry(double jStar, double raw, double index, double p = 0,
                         std::int32_t law = 0, double effect = 0) {
    return TopEntry{rankKey(jStar), index, jStar, raw, p, law, effect};
}

// the ranking of two entries
inline bool entryAhead(const TopEntry& a, const TopEntry& b) {
    return a.key != b.key ? a.key > b.key : a.index < b.index;
}

// A thread's storage for the top lists of the columns it scans at once,
// reused from column chunk to column chunk.
struct TopScratch {
    std::vector<std::vector<TopEntry>> buffers;  // one per list, up to 2 x capacity
    std::vector<std::uint64_t> keys;             // selection scratch, up to 2 x capacity
    RadixScratch sort;                           // up to 2 x capacity
};

// The bounded, ranked list of one response column's best SNPs. Offers are
// appended to a buffer in offer (SNP) order; once it holds twice the list's
// capacity it is cut back to the capacity's best, and the last of them
// becomes the cutoff, so that most later offers are refused with a single
// integer comparison. The buffer stays in SNP order, so finish() ranks it
// with a stable sort on the key alone and writes it best first into the
// column's cells of the three result matrices; rows past the list's length
// keep the zeros they were created with. Memory: at most 2 x capacity
// entries, and no more than the SNPs offered.
template <class Record>
class TopList {
public:
    TopList() = default;
    // `offers` bounds the SNPs this list will be offered (the buffer is
    // sized for it once); buffer `slot` of `scratch` is this list's.
    TopList(long capacity, long offers, TopScratch& scratch, int slot, double* standardized,
            double* raw, double* index)
        : capacity(capacity), scratch(&scratch), buffer(&scratch.buffers[slot]),
          jStar(standardized), raw(raw), index(index) {
        if (capacity == 0) cutoff = UINT64_MAX;
        const long room = std::max(1L, std::min(2 * capacity, offers));
        if (static_cast<long>(buffer->size()) < room) buffer->resize(room);
        entries = buffer->data();
        end = std::min(static_cast<long>(buffer->size()), 2 * capacity);
    }

    // With keepPValues() (the list has p-value cells), pValue() gives the
    // pair's p-value and law, and with keepEffects() effect() its effect
    // size; both are called only for offers the list takes in.
    template <class PValue, class Effect>
    void offer(const Record& record, PValue pValue, Effect effect) {
        const double js = record.getJStar();
        const std::uint64_t key = rankKey(js);
        // a later SNP of the cutoff's magnitude ranks behind it
        if (key <= cutoff) return;
        if (size == end) makeRoom();
        TopEntry e{key, static_cast<double>(record.getGSnipID()), js, record.getNonEqCount()};
        if (pCells) {
            const auto pv = pValue();
            e.p = pv.p;
            e.law = static_cast<std::int32_t>(pv.law);
        }
        if (effectCells) e.effect = effect();
        entries[size++] = e;
    }
    // where the list's p-values and laws go (rows as the other cells), or
    // null: no p-values
    void keepPValues(double* p, std::int32_t* law) {
        pCells = p;
        lawCells = law;
    }
    // where the list's effect sizes go, or null: none
    void keepEffects(double* effect) { effectCells = effect; }

    // SNPs listed so far (after finish(), the list's length)
    long length() const { return std::min(size, capacity); }

    // Ranks the whole buffer and writes its best: sorting the entries past
    // the capacity costs less than cutting them off first.
    void finish() {
        const long listed = std::min(size, capacity);
        if (size < 64) {
            std::stable_sort(entries, entries + size,
                             [](const TopEntry& a, const TopEntry& b) { return a.key > b.key; });
            for (long i = 0; i < listed; ++i) write(i, entries[i]);
        } else {
            const RankSlot* ranked = rank();
            for (long i = 0; i < listed; ++i) write(i, entries[ranked[i].at]);
        }
        size = listed;
    }

private:
    void makeRoom() {
        if (size >= 2 * capacity) {
            cut();
            return;
        }
        // more offers than the list was sized for
        buffer->resize(std::min(2 * capacity, 2 * size));
        entries = buffer->data();
        end = static_cast<long>(buffer->size());
    }

    // keeps the capacity's best entries, in SNP order; the ties at the
    // last kept key go to the earliest SNPs
    void cut() {
        std::vector<std::uint64_t>& keys = scratch->keys;
        keys.resize(size);
        for (long i = 0; i < size; ++i) keys[i] = entries[i].key;
        std::nth_element(keys.begin(), keys.begin() + (capacity - 1), keys.end(),
                         [](std::uint64_t a, std::uint64_t b) { return a > b; });
        const std::uint64_t last = keys[capacity - 1];
        long above = 0;
        for (long i = 0; i < capacity - 1; ++i) above += keys[i] > last;
        long ties = capacity - above;
        long kept = 0;
        for (long i = 0; i < size; ++i) {
            const std::uint64_t k = entries[i].key;
            if (k > last || (k == last && ties-- > 0)) entries[kept++] = entries[i];
        }
        size = kept;
        cutoff = last;
    }

    void write(long row, const TopEntry& e) {
        jStar[row] = e.jStar;
        raw[row] = e.raw;
        index[row] = e.index;
        if (pCells) pCells[row] = e.p;
        if (lawCells) lawCells[row] = e.law;
        if (effectCells) effectCells[row] = e.effect;
    }

    // A stable sort of the keys, largest first (ascending complements): the
    // entries are in SNP order, so equal keys keep the lower index first.
    // Returns the ranked keys with their entries' positions.
    const RankSlot* rank() {
        RadixScratch& sort = scratch->sort;
        sort.reserve(size);
        RankSlot* a = sort.slots[0].data();
        for (long i = 0; i < size; ++i) a[i] = RankSlot{~entries[i].key, static_cast<std::uint32_t>(i)};
        return radixSort<11>(a, sort.slots[1].data(), static_cast<std::size_t>(size), sort.counts);
    }

    long capacity = 0;
    long size = 0;
    long end = 0;
    std::uint64_t cutoff = 0;
    TopScratch* scratch = nullptr;
    std::vector<TopEntry>* buffer = nullptr;
    TopEntry* entries = nullptr;
    double* jStar = nullptr;
    double* raw = nullptr;
    double* index = nullptr;
    double* pCells = nullptr;
    std::int32_t* lawCells = nullptr;
    double* effectCells = nullptr;
};

#endif
