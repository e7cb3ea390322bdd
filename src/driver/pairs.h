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
// more levels than kManyLevels, whose sizes come from its tie pattern).
struct TileResult {
    double jStar[kTile];
    double j[kTile];
    double between[kTile];  // sample pairs in different genotype groups

    std::int32_t kept[kTile];
    bool testable[kTile];
    bool spread[kTile];
    bool tied[kTile];
    std::int32_t nGroups[kTile];
    std::int32_t groupSize[kTile][kManyLevels];
};

// Lane j's effect size, (2J - M) / M with M its between-group sample pairs:
// the concordant minus the discordant pairs over all of them, in [-1, 1].
inline double pairEffect(const TileResult& res, int j) {
    return (2 * res.j[j] - res.between[j]) / res.between[j];
}

void tilePairs(const SnpLevels& lv, int t, const TilePlan& plan, const ColumnOrder& col,
               PairScratch& w, TileResult& out);

#endif
