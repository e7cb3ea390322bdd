// Benjamini-Hochberg adjusted p-values over a scan's tests, formed with the
// operations of stats::p.adjust(p, "BH", n) in their order, so that every
// value is the same double: with the p-values sorted decreasingly and i the
// rank counted from the smallest (m down to 1), q = min(1, running minimum
// of (n / i) * p). Equal p-values get the same q whatever their order
// among themselves (the running minimum reaches the last of them first), so
// any sort gives the same result. Plain C++, no R.
#ifndef ORDIX_FDR_H
#define ORDIX_FDR_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "radixsort.h"

// q[k] for the m p-values p[k] (no NaN among them) of n >= m tests; n <= 1
// leaves every p as it is. The p-values are sorted by their bits (p >= 0,
// so those order as the values do).
inline void bhAdjust(const double* p, std::size_t m, double n, double* q, RadixScratch& s) {
    if (n <= 1) {
        std::copy(p, p + m, q);
        return;
    }
    s.reserve(m);
    for (std::size_t k = 0; k < m; ++k)
        s.slots[0][k] = RankSlot(orderedCodeBits(codeBits(p[k])), static_cast<std::uint32_t>(k));
    const RankSlot* sorted = radixSort<11>(s.slots[0].data(), s.slots[1].data(), m, s.counts);
    double low = std::numeric_limits<double>::infinity();
    for (std::size_t r = m; r-- > 0;) {
        const std::uint32_t at = sorted[r].at;
        const double v = n / static_cast<double>(r + 1) * p[at];
        low = low < v ? low : v;
        q[at] = std::min(1.0, low);
    }
}

#endif
