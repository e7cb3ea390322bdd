// The Benjamini-Hochberg adjustment of src/driver/fdr.h: the p-values that take
// part gathered (by their bits, p >= 0, so those order as the values do),
// sorted by a least-significant-digit radix sort whose passes share the keys
// out in contiguous ranges (each range counted and scattered by its own
// thread: the same stable order as one thread's), then the running minimum
// from the largest p down, over ranges whose minima are carried from range
// to range.
#include "fdr.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "hugepages.h"
#include "omp_compat.h"
#include "radixsort.h"
#include "threads.h"

namespace {

constexpr int kBits = 11;
constexpr int kBins = 1 << kBits;
constexpr std::uint64_t kMask = kBins - 1;
// Below this many p-values one thread does it all (starting the team costs
// more than it gives).
constexpr std::size_t kThreadItems = 1 << 16;

// Range t of `size` items split in `parts`.
inline std::size_t cut(std::size_t size, int parts, int t) {
    return static_cast<std::size_t>(static_cast<double>(size) * t / parts);
}

// The double a key of orderedCodeBits(codeBits(p)) stands for, p >= 0.
inline double keyValue(std::uint64_t key) {
    const std::uint64_t bits = key & ~(std::uint64_t{1} << 63);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Sorts the m slots of a (b as room) by key as radixSort() of
// src/sys/radixsort.h does (the differing bits only, at most the 32 highest in
// passes, the runs equal there put in order by a stable sort), on `team`
// threads; returns a or b, whichever holds the result.
RankSlot* sortSlots(RankSlot* a, RankSlot* b, std::size_t m, int team) {
    if (m < 2) return a;
    std::vector<std::uint64_t> differParts(team, 0);
#pragma omp parallel num_threads(team)
    {
        const int t = omp_get_thread_num(), size = omp_get_num_threads();
        std::uint64_t d = 0;
        const std::uint64_t k0 = a[0].key;
        for (std::size_t i = cut(m, size, t); i < cut(m, size, t + 1); ++i) d |= a[i].key ^ k0;
        differParts[t] = d;
    }
    std::uint64_t differ = 0;
    for (std::uint64_t d : differParts) differ |= d;
    if (differ == 0) return a;
    const RadixPasses passes = radixPasses(differ, kBits);
    const int passLow = passes.passLow, digits = passes.digits;
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(team) * kBins);
    RankSlot* from = a;
    RankSlot* to = b;
    for (int d = 0; d < digits; ++d) {
        const int shift = passLow + kBits * d;
        bool moved = false;
#pragma omp parallel num_threads(team)
        {
            const int t = omp_get_thread_num(), size = omp_get_num_threads();
            std::uint32_t* c = counts.data() + static_cast<std::size_t>(t) * kBins;
            std::fill(c, c + kBins, 0u);
            const std::size_t i0 = cut(m, size, t), i1 = cut(m, size, t + 1);
            for (std::size_t i = i0; i < i1; ++i) ++c[(from[i].key >> shift) & kMask];
#pragma omp barrier
#pragma omp single
            {
                // a digit that every key shares moves nothing; otherwise,
                // bin by bin with the thread ranges in order, each thread's
                // start in every bin
                moved = true;
                for (int v = 0; v < kBins && moved; ++v) {
                    std::size_t total = 0;
                    for (int s = 0; s < size; ++s) total += counts[static_cast<std::size_t>(s) * kBins + v];
                    if (total == m) moved = false;
                }
                std::uint32_t sum = 0;
                for (int v = 0; v < kBins && moved; ++v)
                    for (int s = 0; s < size; ++s) {
                        std::uint32_t& n = counts[static_cast<std::size_t>(s) * kBins + v];
                        const std::uint32_t here = n;
                        n = sum;
                        sum += here;
                    }
            }
            if (moved)
                for (std::size_t i = i0; i < i1; ++i) to[c[(from[i].key >> shift) & kMask]++] = from[i];
        }
        if (moved) std::swap(from, to);
    }
    if (passLow == passes.low) return from;
    // runs equal in the passes' bits, put in order by their low bits; each
    // thread takes the runs that start in its range
#pragma omp parallel num_threads(team)
    {
        const int t = omp_get_thread_num(), size = omp_get_num_threads();
        const auto runStart = [&](std::size_t i) {
            while (i > 0 && i < m && from[i].key >> passLow == from[i - 1].key >> passLow) ++i;
            return std::min(i, m);
        };
        orderLowBits(from, runStart(cut(m, size, t)), runStart(cut(m, size, t + 1)), m, passLow);
    }
    return from;
}

}  // namespace

bool bhAdjust(const double* p, FdrUse use, std::size_t len, double n, double naValue,
              double* q, int threadCount) {
    const int team = len < kThreadItems ? 1 : usableThreads(threadCount);
    // the p-values taking part, counted and then gathered by ranges
    std::vector<std::size_t> taken(team + 1, 0);
#pragma omp parallel num_threads(team)
    {
        const int t = omp_get_thread_num(), size = omp_get_num_threads();
        std::size_t k = 0;
        for (std::size_t i = cut(len, size, t); i < cut(len, size, t + 1); ++i) {
            if (!use.takes(i)) {
                q[i] = naValue;
            } else if (std::isnan(p[i])) {
                q[i] = p[i];
            } else {
                ++k;
            }
        }
        taken[t + 1] = k;
    }
    for (int t = 0; t < team; ++t) taken[t + 1] += taken[t];
    const std::size_t m = taken[team];
    const double tests = std::isnan(n) ? static_cast<double>(m) : n;
    if (tests < static_cast<double>(m)) return false;
    if (m > std::numeric_limits<std::uint32_t>::max()) return false;
    std::vector<RankSlot> a(m), b(m);
    adviseHugePages(a.data(), m * sizeof(RankSlot));
    adviseHugePages(b.data(), m * sizeof(RankSlot));
#pragma omp parallel num_threads(team)
    {
        const int t = omp_get_thread_num(), size = omp_get_num_threads();
        std::size_t k = taken[t];
        for (std::size_t i = cut(len, size, t); i < cut(len, size, t + 1); ++i) {
            if (!use.takes(i) || std::isnan(p[i])) continue;
            if (tests <= 1) q[i] = p[i];
            a[k++] = RankSlot(orderedCodeBits(codeBits(p[i])), static_cast<std::uint32_t>(i));
        }
    }
    if (tests <= 1) return true;
    const RankSlot* sorted = sortSlots(a.data(), b.data(), m, team);
    // the running minimum from rank m down: each thread's range of ranks
    // (the highest range first) its own minimum, then again from the
    // minimum of the ranges above it
    std::vector<double> rangeLow(team + 1, std::numeric_limits<double>::infinity());
    const auto value = [&](std::size_t r) {
        // a non-negative p is its key's bits (no read at a random place)
        const std::uint64_t key = sorted[r].key;
        const double pr = key >> 63 ? keyValue(key) : p[sorted[r].at];
        return tests / static_cast<double>(r + 1) * pr;
    };
#pragma omp parallel num_threads(team)
    {
        const int t = omp_get_thread_num(), size = omp_get_num_threads();
        const std::size_t r0 = cut(m, size, t), r1 = cut(m, size, t + 1);
        double low = std::numeric_limits<double>::infinity();
        for (std::size_t r = r1; r-- > r0;) {
            const double v = value(r);
            low = low < v ? low : v;
        }
        rangeLow[t] = low;
#pragma omp barrier
        double carry = std::numeric_limits<double>::infinity();
        for (int s = size - 1; s > t; --s) carry = carry < rangeLow[s] ? carry : rangeLow[s];
        low = carry;
        for (std::size_t r = r1; r-- > r0;) {
            const double v = value(r);
            low = low < v ? low : v;
            q[sorted[r].at] = std::min(1.0, low);
        }
    }
    return true;
}
