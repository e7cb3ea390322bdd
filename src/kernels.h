// The pair kernels. J - E is half of Kendall's S between response and
// genotype level, so a pair needs only one walk over the response's sorted
// order with running counts per level:
//   greater = sum over kept samples of the earlier-block samples (strictly
//             smaller response) in a lower level,
//   tied    = pairs in one tie block and in different levels,
// plus the level counts (group sizes) and the tie block sizes, all exact
// integers.
#ifndef ORDIX_KERNELS_H
#define ORDIX_KERNELS_H

#include <cstdint>
#include <vector>

#include "levels.h"
#include "order.h"
#include "statistic.h"

// Pair counts of one tile of SNPs against one response column, per lane.
struct TileCounts {
    std::int64_t greater[kTile];
    std::int64_t tied[kTile];
    std::int32_t level0[kTile];   // kept samples at level 0
    std::int32_t level01[kTile];  // kept samples at level 0 or 1
    std::int32_t kept[kTile];
    TieSums ties[kTile];
    std::int32_t below[kManyLevels + 1][kTile];  // many-level kernel: kept below each level
};

// Tile kernel for SNPs whose levels are all below kTileLevels; other lanes
// get meaningless counts.
void countTile(const std::int8_t* tile, const ColumnOrder& col, const SnpLevels& lv,
               int firstSnp, TileCounts& out);

// Tile kernel for SNPs with at most nLevels (<= kManyLevels) levels; other
// lanes get meaningless counts. Group sizes are differences of out.below.
void countTileMany(const std::int8_t* tile, const ColumnOrder& col, int nLevels,
                   TileCounts& out);

// Working storage of the Fenwick kernel, sized once per thread.
struct FenwickScratch {
    std::vector<std::int32_t> tree;        // counts of earlier blocks, by level
    std::vector<int> count;                // group sizes so far
    std::vector<int> blockCount;           // counts of the current block
    std::vector<int> blockLevels;          // levels met in the current block
    void allocate(int maxLevels, int nSamples);
};

struct PairCounts {
    long long greater;
    long long tied;
    long long kept;
    TieSums ties;
};

// Any number of levels, O(N log k) with a Fenwick tree; the group sizes are
// left in w.count[0 .. lv.levelCount[s]).
PairCounts countByLevels(const SnpLevels& lv, int s, const ColumnOrder& col, FenwickScratch& w);

#endif
