// A stable LSD radix sort of 64-bit keys that carry a 32-bit position, in
// 11-bit digits; digits that every key shares (high exponent bits, mostly,
// when the keys are doubles' bit patterns) cost one look and are skipped.
#ifndef ORDIX_RADIX_H
#define ORDIX_RADIX_H

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

struct RadixSlot {
    RadixSlot() {}
    RadixSlot(std::uint64_t key, std::uint32_t at) : key(key), at(at) {}
    std::uint64_t key;
    std::uint32_t at;
};

// The slots to sort go to slots[0]; both are sized by reserve().
struct RadixScratch {
    std::vector<RadixSlot> slots[2];
    std::vector<std::uint32_t> counts;
    void reserve(long size) {
        if (static_cast<long>(slots[0].size()) < size) {
            slots[0].resize(size);
            slots[1].resize(size);
        }
    }
};

// Sorts slots[0][0 .. size) by ascending key, equal keys in their order;
// returns the sorted slots, in slots[0] or slots[1]. The radix passes cover
// the high 32 bits only (three digits instead of six); a run of keys equal
// there, few and short for keys that are doubles (values within a relative
// 1e-6 of each other) unless they are equal outright, is then put in order
// by its low bits, stably.
inline const RadixSlot* radixSort(RadixScratch& s, long size) {
    constexpr int kBits = 11, kLow = 32, kDigits = 3, kBins = 1 << kBits;
    constexpr std::uint64_t kMask = kBins - 1;
    RadixSlot* from = s.slots[0].data();
    RadixSlot* to = s.slots[1].data();
    if (size == 0) return from;
    s.counts.assign(static_cast<std::size_t>(kDigits) * kBins, 0);
    std::uint32_t* counts = s.counts.data();
    for (long i = 0; i < size; ++i) {
        const std::uint64_t k = from[i].key >> kLow;
        for (int d = 0; d < kDigits; ++d) ++counts[d * kBins + ((k >> (kBits * d)) & kMask)];
    }
    for (int d = 0; d < kDigits; ++d) {
        std::uint32_t* c = counts + d * kBins;
        const int shift = kLow + kBits * d;
        if (c[(from[0].key >> shift) & kMask] == static_cast<std::uint32_t>(size)) continue;
        std::uint32_t sum = 0;
        for (int v = 0; v < kBins; ++v) {
            const std::uint32_t n = c[v];
            c[v] = sum;
            sum += n;
        }
        for (long i = 0; i < size; ++i) to[c[(from[i].key >> shift) & kMask]++] = from[i];
        std::swap(from, to);
    }
    // runs equal in the high bits, by their low bits; runs of one key only
    // are left as they are
    const auto byKey = [](const RadixSlot& a, const RadixSlot& b) { return a.key < b.key; };
    for (long i = 0; i < size;) {
        const std::uint64_t high = from[i].key >> kLow;
        long e = i + 1;
        bool sorted = true;
        for (; e < size && from[e].key >> kLow == high; ++e) sorted &= from[e - 1].key <= from[e].key;
        if (!sorted) std::stable_sort(from + i, from + e, byKey);
        i = e;
    }
    return from;
}

#endif
