// Every pair of one tile of SNPs with one response column: the kernels that
// the tile's SNPs need, then the statistic of each lane.
#ifndef ORDIX_PAIRS_H
#define ORDIX_PAIRS_H

#include <cstdint>

#include "kernels.h"
#include "levels.h"
#include "order.h"

// What a tile needs, the same for every response column: its SNPs and which
// kernels their level counts call for.
struct TilePlan {
    int firstSnp;
    int lanes;        // SNPs in the tile (the last tile may be short)
    bool anyNarrow;   // some SNP has at most kTileLevels levels
    bool allNarrow;   // every SNP has
    int manyLevels;   // most levels of a SNP for the many-level kernel, or 0
};
TilePlan planTile(const SnpLevels& lv, int t);

// A thread's kernel working storage, sized before its first column.
struct PairScratch {
    FenwickScratch fenwick;
    TileCounts counts;
    TileCounts many;
    ManyLevelWork manyWork;
    BucketWork bucket;
    void allocate(const SnpLevels& lv) {
        fenwick.allocate(lv.maxLevels, lv.nSamples);
        if (lv.nSamples > kPackedTileSamples) counts.packed.assign(static_cast<std::size_t>(lv.nSamples), 0);
    }
};

// The pairs of one tile, per lane: J*, J, the between-group sample pairs,
// the samples used, and whether the pair has a test at all (at least two
// genotype groups among them), and whether its kept responses spread at all
// (not all equal: decided from the integer tie counts).
// For the exact laws: whether the kept responses have ties, and the group
// sizes in level order where the kernel has them (nGroups 0: a SNP with
// more levels than kManyLevels, whose sizes come from its tie pattern), read
// through laneGroupSizes().
struct TileResult {
    double jStar[kTile];
    double j[kTile];
    double between[kTile];  // sample pairs in different genotype groups

    std::int32_t kept[kTile];
    bool testable[kTile];
    bool spread[kTile];
    bool tied[kTile];
    std::int32_t nGroups[kTile];
    // few pairs need their sizes (those an exact law may decide): a 0/1/2
    // lane's are kept by level, a vector store, and copied into its row of
    // sizeRows only when asked for; bit j of `sizesByLevel` marks lane j's
    // row as not yet written
    std::int32_t levelSize[3][kTile];
    mutable std::uint32_t sizesByLevel;
    // read through laneGroupSizes() alone, which writes a pending row first
    mutable std::int32_t sizeRows[kTile][kManyLevels];
};

// Lane j's nGroups[j] group sizes.
inline const std::int32_t* laneGroupSizes(const TileResult& res, int j) {
    if (res.sizesByLevel >> j & 1) {
        for (int g = 0; g < 3; ++g) res.sizeRows[j][g] = res.levelSize[g][j];
        res.sizesByLevel &= ~(std::uint32_t{1} << j);
    }
    return res.sizeRows[j];
}

// Lane j's effect size, (2J - M) / M with M its between-group sample pairs:
// the concordant minus the discordant pairs over all of them, in [-1, 1].
inline double pairEffect(const TileResult& res, int j) {
    return (2 * res.j[j] - res.between[j]) / res.between[j];
}

void tilePairs(const SnpLevels& lv, int t, const TilePlan& plan, const ColumnOrder& col,
               PairScratch& w, TileResult& out);

#endif
