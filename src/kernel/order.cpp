// One response column in ascending order, with its tie blocks.
#include "order.h"

#include <algorithm>

#include "missing.h"

namespace {

// Below this many responses a comparison sort costs less than the radix
// sort's digit tables.
constexpr long kRadixFrom = 256;

}  // namespace

void ColumnOrder::build(const double* y, int nSamples, RadixScratch& sort) {
    missingRows.clear();
    sort.reserve(nSamples);
    RankSlot* slots = sort.slots[0].data();
    long m = 0;
    for (int r = 0; r < nSamples; ++r) {
        if (isMissing(y[r])) missingRows.push_back(r);
        else slots[m++] = RankSlot(orderedCodeBits(codeBits(y[r])), static_cast<std::uint32_t>(r));
    }
    // the order inside a run of equal values is irrelevant
    const RankSlot* sorted = slots;
    if (m < kRadixFrom)
        std::sort(slots, slots + m, [](const RankSlot& a, const RankSlot& b) { return a.key < b.key; });
    else
        sorted = radixSort<11>(slots, sort.slots[1].data(), static_cast<std::size_t>(m), sort.counts);
    order.clear();
    tieStart.clear();
    tieEnd.clear();
    order.reserve(static_cast<std::size_t>(m));
    for (long i = 0; i < m;) {
        long e = i + 1;
        while (e < m && sorted[e].key == sorted[i].key) ++e;
        if (e - i > 1) {
            tieStart.push_back(static_cast<int>(i));
            tieEnd.push_back(static_cast<int>(e));
        }
        for (; i < e; ++i) order.push_back(static_cast<int>(sorted[i].at));
    }
}
