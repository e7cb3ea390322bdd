// A stable LSD radix sort of 64-bit keys that carry a 32-bit position, for
// the sorts whose keys are integers (ranked |J*|, responses and genotype
// codes as ordered bit patterns).
#ifndef ORDIX_RADIXSORT_H
#define ORDIX_RADIXSORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

// The bits a value (a genotype code, a response) is hashed and compared by:
// -0.0 becomes 0.0, so values equal as doubles have equal bits. Never given
// a NaN (missing values stay out).
inline std::uint64_t codeBits(double v) {
    constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // -0.0 is the sign bit alone; cleared without a branch, since zeros
    // are common among other codes and in no predictable rows
    return bits ^ (static_cast<std::uint64_t>(bits == kSign) << 63);
}

// A value's bits (from codeBits()) as an unsigned integer in the order of
// the doubles, a key for the sort below: the sign bit set on non-negative
// values, every bit flipped on negative ones.
inline std::uint64_t orderedCodeBits(std::uint64_t bits) {
    return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// A key and the position of the item it stands for, as the sort moves them.
struct RankSlot {
    RankSlot() {}
    RankSlot(std::uint64_t key, std::uint32_t at) : key(key), at(at) {}
    std::uint64_t key;
    std::uint32_t at;
};

// The passes of a sort whose keys differ in the bits `differ` (not 0): the
// lowest and highest such bit, and the digits of kBits bits from `passLow`
// that cover at most the kRadixPassBits highest of them.
struct RadixPasses {
    int low;
    int passLow;
    int digits;
};
constexpr int kRadixPassBits = 32;
inline RadixPasses radixPasses(std::uint64_t differ, int kBits) {
    int low = 0, high = 63;
    while (!(differ >> low & 1)) ++low;
    while (!(differ >> high & 1)) --high;
    const int passLow = std::max(low, high - (kRadixPassBits - 1));
    return RadixPasses{low, passLow, (high - passLow + kBits) / kBits};
}

// After the passes over the bits from passLow up: the runs of keys equal in
// those bits that start in [i, end) (i the start of one; a run may reach
// past end, up to size) put in order by their low bits, stably; runs already
// in order, equal keys among them, are left alone. Runs are short: a stable
// insertion sort up to 32 slots, no buffer.
inline void orderLowBits(RankSlot* from, std::size_t i, std::size_t end, std::size_t size,
                         int passLow) {
    const auto byKey = [](const RankSlot& x, const RankSlot& y) { return x.key < y.key; };
    while (i < end) {
        const std::uint64_t passBits = from[i].key >> passLow;
        std::size_t e = i + 1;
        bool inOrder = true;
        for (; e < size && from[e].key >> passLow == passBits; ++e)
            inOrder &= from[e - 1].key <= from[e].key;
        if (!inOrder) {
            if (e - i > 32) {
                std::stable_sort(from + i, from + e, byKey);
            } else {
                for (std::size_t x = i + 1; x < e; ++x) {
                    const RankSlot v = from[x];
                    std::size_t y = x;
                    for (; y > i && v.key < from[y - 1].key; --y) from[y] = from[y - 1];
                    from[y] = v;
                }
            }
        }
        i = e;
    }
}

// Sorts the `size` slots of `a` by ascending key, equal keys in their order
// in `a`, in digits of kBits bits; `b` has room for as many and `counts` is
// scratch. Returns a or b, whichever holds the result.
// - Only the bits in which some keys differ are sorted on (the high exponent
//   bits of similar values, the low zero bits of short decimals drop out),
//   and a digit that every key still shares costs one look.
// - The passes cover at most the 32 highest of those bits. Keys equal there
//   (doubles within a relative 1e-6 of each other that are not equal
//   outright: few, in short runs) are then put in order by their low bits
//   (orderLowBits()).
// Wide digits mean fewer passes for many keys, narrow ones fewer counters to
// clear and add up for a few hundred.
template <int kBits>
const RankSlot* radixSort(RankSlot* a, RankSlot* b, std::size_t size,
                          std::vector<std::uint32_t>& counts) {
    constexpr int kBins = 1 << kBits;
    constexpr std::uint64_t kMask = kBins - 1;
    if (size == 0) return a;
    std::uint64_t differ = 0;
    for (std::size_t i = 1; i < size; ++i) differ |= a[i].key ^ a[0].key;
    if (differ == 0) return a;
    const RadixPasses passes = radixPasses(differ, kBits);
    const int passLow = passes.passLow, digits = passes.digits;
    counts.assign(static_cast<std::size_t>(digits) * kBins, 0);
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t k = a[i].key >> passLow;
        for (int d = 0; d < digits; ++d) ++counts[d * kBins + ((k >> (kBits * d)) & kMask)];
    }
    RankSlot* from = a;
    RankSlot* to = b;
    for (int d = 0; d < digits; ++d) {
        std::uint32_t* c = counts.data() + d * kBins;
        const int shift = passLow + kBits * d;
        if (c[(from[0].key >> shift) & kMask] == static_cast<std::uint32_t>(size)) continue;
        std::uint32_t sum = 0;
        for (int v = 0; v < kBins; ++v) {
            const std::uint32_t n = c[v];
            c[v] = sum;
            sum += n;
        }
        for (std::size_t i = 0; i < size; ++i) to[c[(from[i].key >> shift) & kMask]++] = from[i];
        std::swap(from, to);
    }
    if (passLow != passes.low) orderLowBits(from, 0, size, size, passLow);
    return from;
}

// Two slot arrays and the digit counters, kept from sort to sort.
struct RadixScratch {
    std::vector<RankSlot> slots[2];
    std::vector<std::uint32_t> counts;
    void reserve(std::size_t size) {
        if (slots[0].size() < size) {
            slots[0].resize(size);
            slots[1].resize(size);
        }
    }
};

#endif
