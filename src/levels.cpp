// Genotype codes to level numbers, tile by tile.
#include "levels.h"

#include <algorithm>
#include <limits>

#include "missing.h"

void SnpLevels::allocate(int samples, int snps) {
    nSamples = samples;
    nSnps = snps;
    nTiles = (snps + kTile - 1) / kTile;
    tiles.reset(new std::int8_t[static_cast<std::size_t>(nTiles) * samples * kTile]);
    levelCount.assign(snps, 0);
    present.assign(snps, 0);
    wide.assign(snps, std::vector<std::int32_t>());
}

void convertTile(const double* genotype, std::int64_t genotypeRows, SnpLevels& lv, int t,
                 std::vector<double>& scratch) {
    const int n = lv.nSamples;
    std::int8_t* tile = lv.tiles.get() + static_cast<std::size_t>(t) * n * kTile;
    for (int j = 0; j < kTile; ++j) {
        const int s = t * kTile + j;
        if (s >= lv.nSnps) {  // lanes past the last SNP are missing
            for (int r = 0; r < n; ++r) tile[static_cast<std::size_t>(r) * kTile + j] = kMissingLevel;
            continue;
        }
        const double* g = genotype + static_cast<std::int64_t>(s) * genotypeRows;
        int present = 0, top = -1, r = 0;

        // common case: the codes are 0, 1 and 2 themselves (-0.0 is 0);
        // branch-free, since genotypes are as good as random
        int other = 0;
        for (; r < n; ++r) {
            const double v = g[r];
            const int missing = isMissing(v), is0 = v == 0, is1 = v == 1, is2 = v == 2;
            other |= 1 - (missing | is0 | is1 | is2);
            const int level = is1 + 2 * is2 - missing;
            tile[static_cast<std::size_t>(r) * kTile + j] = static_cast<std::int8_t>(level);
            present += 1 - missing;
            top = std::max(top, level);
        }
        if (!other) {
            lv.levelCount[s] = top + 1;
            lv.present[s] = present;
            continue;
        }

        // any codes: rank among the distinct codes, equal as doubles compare
        scratch.clear();
        for (r = 0; r < n; ++r)
            if (!isMissing(g[r])) scratch.push_back(g[r]);
        std::sort(scratch.begin(), scratch.end());
        scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
        const int distinct = static_cast<int>(scratch.size());
        std::vector<std::int32_t>* wide = nullptr;
        if (distinct > std::numeric_limits<std::int8_t>::max()) {
            wide = &lv.wide[s];
            wide->assign(n, kMissingLevel);
        }
        present = 0;
        for (r = 0; r < n; ++r) {
            if (isMissing(g[r])) {
                tile[static_cast<std::size_t>(r) * kTile + j] = kMissingLevel;
                continue;
            }
            const int level = static_cast<int>(
                std::lower_bound(scratch.begin(), scratch.end(), g[r]) - scratch.begin());
            if (wide) (*wide)[r] = level;
            tile[static_cast<std::size_t>(r) * kTile + j] =
                wide ? kMissingLevel : static_cast<std::int8_t>(level);
            ++present;
        }
        lv.levelCount[s] = distinct;
        lv.present[s] = present;
    }
}
