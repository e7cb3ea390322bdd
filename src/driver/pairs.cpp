#include "pairs.h"

#include <algorithm>

#include "lanebuilds.h"
#include "statistic.h"

namespace {

// All kept responses in one tie block: sum t(t - 1) over the blocks is
// n(n - 1) exactly then (integers, exact in doubles below 2^26 samples,
// and t(t - 1) summed over smaller blocks is always less).
ORDIX_LANES_INLINE bool noSpread(long long kept, const TieSums& ties) {
    return ties.t3 == static_cast<double>(kept) * static_cast<double>(kept - 1);
}

// Every lane's facts as a SNP of at most three levels (0, 1, 2) has them,
// from the 0/1/2 kernel's counts: one pass over the lanes without a branch
// per lane; lanes of other SNPs are written again by their own kernels.
// The counts and the result never overlap (__restrict lets the loops below
// be vector loops).
ORDIX_LANES_INLINE void narrowLanesBody(const TileCounts& __restrict tc, TileResult& __restrict out) {
    // the lanes' arrays first (vector loops), then the facts kept by lane
    std::int32_t most = 0;
    for (int j = 0; j < kTile; ++j) {
        const std::int32_t kept = tc.kept[j], n0 = tc.level0[j], n01 = tc.level01[j];
        out.kept[j] = kept;
        out.testable[j] = (n0 > 0) + (n01 > n0) + (kept > n01) >= 2;
        out.nGroups[j] = 3;
        most = std::max(most, kept);
    }
    // below 2^26 samples the between-group pairs and every product and sum
    // that make them are integers below 2^53, formed exactly in doubles (a
    // fused multiply-add of such integers is exact too)
    if (most < (1 << 26)) {
        for (int j = 0; j < kTile; ++j) {
            const double a = tc.level0[j], b = tc.level01[j] - tc.level0[j],
                         c = tc.kept[j] - tc.level01[j];
            out.between[j] = a * b + (a + b) * c;
        }
    } else {
        for (int j = 0; j < kTile; ++j) {
            const std::int64_t a = tc.level0[j], b = tc.level01[j] - tc.level0[j],
                               c = tc.kept[j] - tc.level01[j];
            out.between[j] = static_cast<double>(a * b + (a + b) * c);
        }
    }
    // noSpread(), its products formed from the 32-bit counts
#pragma omp simd
    for (int j = 0; j < kTile; ++j) {
        const double kept = tc.kept[j];
        out.spread[j] = !(tc.ties[j].t3 == kept * (kept - 1));
        out.tied[j] = tc.ties[j].t1 > 0;
    }
    for (int j = 0; j < kTile; ++j) {
        out.levelSize[0][j] = tc.level0[j];
        out.levelSize[1][j] = tc.level01[j] - tc.level0[j];
        out.levelSize[2][j] = tc.kept[j] - tc.level01[j];
    }
    static_assert(kTile == 32, "a tile's lanes are the bits of one 32-bit mask");
    out.sizesByLevel = ~std::uint32_t{0};
}

void narrowLanesDefault(const TileCounts& tc, TileResult& out) { narrowLanesBody(tc, out); }
#ifdef ORDIX_LANE_BUILDS
ORDIX_LANES_AVX2 void narrowLanesAvx2(const TileCounts& tc, TileResult& out) {
    narrowLanesBody(tc, out);
}
ORDIX_LANES_AVX512 void narrowLanesAvx512(const TileCounts& tc, TileResult& out) {
    narrowLanesBody(tc, out);
}
#endif

void narrowLanes(const TileCounts& tc, TileResult& out) {
    // indexed by LaneBuild
#ifdef ORDIX_LANE_BUILDS
    static void (*const builds[])(const TileCounts&, TileResult&) = {
        narrowLanesDefault, narrowLanesAvx2, narrowLanesAvx512};
#else
    static void (*const builds[])(const TileCounts&, TileResult&) = {
        narrowLanesDefault, narrowLanesDefault, narrowLanesDefault};
#endif
    builds[static_cast<int>(laneBuild())](tc, out);
}

}  // namespace

TilePlan planTile(const SnpLevels& lv, int t) {
    TilePlan p;
    p.firstSnp = t * kTile;
    p.lanes = std::min(kTile, lv.nSnps - p.firstSnp);
    p.anyNarrow = false;
    p.allNarrow = true;
    p.manyLevels = 0;
    for (int j = 0; j < p.lanes; ++j) {
        const int levels = lv.levelCount[p.firstSnp + j];
        if (levels <= kTileLevels) p.anyNarrow = true;
        else p.allNarrow = false;
        if (levels > kTileLevels && levels <= kManyLevels)
            p.manyLevels = std::max(p.manyLevels, levels);
    }
    return p;
}

void tilePairs(const SnpLevels& lv, int t, const TilePlan& plan, const ColumnOrder& col,
               PairScratch& w, TileResult& out) {
    static_assert(kTile == kStatisticLanes, "one call of the lane statistic per tile");
    out.sizesByLevel = 0;
    if (plan.anyNarrow) {
        // the statistic of every lane at once; lanes of the other kernels
        // are overwritten below
        const TileCounts& tc = w.counts;
        countTile(lv.tile(t), col, lv, plan.firstSnp, w.counts);
        trendStatisticLanes(tc.kept, tc.level0, tc.level01, tc.ties, tc.greater,
                            tc.tied, out.jStar, out.j);
        narrowLanes(tc, out);
        if (plan.allNarrow) return;
    }
    if (plan.manyLevels > 0) countTileMany(lv.tile(t), col, plan.manyLevels, w.manyWork, w.many);
    for (int j = 0; j < plan.lanes; ++j) {
        const int s = plan.firstSnp + j;
        const int levels = lv.levelCount[s];
        if (levels <= kTileLevels) continue;
        long long kept, greater, tied;
        const TieSums* ties;
        const int* sizes;
        int nGroups;
        int narrowSizes[kManyLevels];
        PairCounts wideCounts;
        if (levels <= kManyLevels) {
            const TileCounts& tc = w.many;
            kept = tc.kept[j];
            greater = tc.greater[j];
            tied = tc.tied[j];
            ties = &tc.ties[j];
            for (int g = 0; g < levels; ++g) narrowSizes[g] = tc.below[g + 1][j] - tc.below[g][j];
            sizes = narrowSizes;
            nGroups = levels;
        } else {
            wideCounts = levels <= kBucketedLevels
                             ? countBucketed(lv, s, col, w.bucket, w.fenwick.count.data())
                             : countByLevels(lv, s, col, w.fenwick);
            kept = wideCounts.kept;
            greater = wideCounts.greater;
            tied = wideCounts.tied;
            ties = &wideCounts.ties;
            sizes = w.fenwick.count.data();
            nGroups = levels;
        }
        out.kept[j] = static_cast<std::int32_t>(kept);
        int k = 0;
        for (int g = 0; g < nGroups && k < 2; ++g) k += sizes[g] > 0;
        out.testable[j] = k >= 2;
        long long squares = 0;
        for (int g = 0; g < nGroups; ++g) squares += static_cast<long long>(sizes[g]) * sizes[g];
        out.between[j] = static_cast<double>((kept * kept - squares) / 2);
        out.spread[j] = !noSpread(kept, *ties);
        out.tied[j] = ties->t1 > 0;
        out.nGroups[j] = levels <= kManyLevels ? levels : 0;
        for (int g = 0; g < out.nGroups[j]; ++g) out.sizeRows[j][g] = sizes[g];
        out.sizesByLevel &= ~(std::uint32_t{1} << j);
        if (!out.testable[j]) continue;
        const TrendStatistic st = trendStatistic(kept, sizes, nGroups, *ties, greater, tied);
        out.jStar[j] = st.jStar;
        out.j[j] = st.j;
    }
}
