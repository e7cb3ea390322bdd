// Distinct genotype codes of a SNP column, counted up to a cap with a small
// open-addressing hash set: a cheap estimate of what a column will cost the
// pair kernels, taken before the scan converts it.
#ifndef ORDIX_CODECOUNT_H
#define ORDIX_CODECOUNT_H

#include <cstdint>
#include <cstring>

#include "codetable.h"
#include "missing.h"

// kCodeCap distinct codes are counted at most; the set has four times as
// many slots, so probes stay short.
constexpr int kCodeCap = 256;

inline int distinctCodes(const double* x, std::int64_t n) {
    constexpr int slots = 4 * kCodeCap;
    std::uint64_t value[slots];
    bool used[slots];
    std::memset(used, 0, sizeof used);
    int count = 0;
    for (std::int64_t i = 0; i < n && count < kCodeCap; ++i) {
        if (isMissing(x[i])) continue;
        const std::uint64_t bits = codeBits(x[i]);  // -0 and 0 are one code
        int s = static_cast<int>(codeHash(bits) >> 54);  // top 10 bits: 0 .. slots - 1
        while (used[s] && value[s] != bits) s = (s + 1) & (slots - 1);
        if (!used[s]) {
            used[s] = true;
            value[s] = bits;
            ++count;
        }
    }
    return count;
}

#endif
