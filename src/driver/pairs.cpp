/*
 * Computes all pairs of one SNP tile with one response column. The plan, made once per tile, tells
 * which batch kernels to run; these count whole tiles into the scratch, and a loop over the lanes
 * then turns the counts into group sizes, between-group pairs and flags. SNPs with more levels
 * than the batch kernels take are counted one at a time inside that loop.
 */
#include "pairs.h"

#include <algorithm>

#include "statistic.h"

namespace {

// All kept responses in one tie block: sum t(t - 1) over the blocks is
// n(n - 1) exactly then (integers, exact in doubles below 2^26 samples,
// and t(t - 1) summed over smaller blocks is always less).
bool noSpread(long long kept, const TieSums& ties) {
    // Five kept samples in one block give 20 on both sides, while blocks of 3 and 2 give 6 + 2 =
    // 8. With 0 or 1 kept both sides are zero, which also counts as no spread.
    return ties.t3 == static_cast<double>(kept) * static_cast<double>(kept - 1);
}

}  // namespace

TilePlan planTile(const SnpLevels& lv, int t) {
    TilePlan p;
    p.firstSnp = t * kTile;
    p.lanes = std::min(kTile, lv.nSnps - p.firstSnp);
    p.anyNarrow = false;
    p.manyLevels = 0;
    for (int j = 0; j < p.lanes; ++j) {
        const int levels = lv.levelCount[p.firstSnp + j];
        // SNPs above kManyLevels leave the plan untouched, since they are counted lane by lane.
        if (levels <= kTileLevels) p.anyNarrow = true;
        else if (levels <= kManyLevels) p.manyLevels = std::max(p.manyLevels, levels);
    }
    return p;
}

void tilePairs(const SnpLevels& lv, int t, const TilePlan& plan, const ColumnOrder& col,
               PairScratch& w, TileResult& out) {
    static_assert(kTile == kStatisticLanes, "one call of the lane statistic per tile");
    if (plan.anyNarrow) {
        // the statistic of every lane at once; lanes of the other kernels
        // are overwritten below
        const TileCounts& tc = w.counts;
        countTile(lv.tile(t), col, lv, plan.firstSnp, w.counts);
        trendStatisticLanes(tc.kept, tc.level0, tc.level01, tc.ties, tc.greater,
                            tc.tied, out.jStar, out.j);
    }
    if (plan.manyLevels > 0) countTileMany(lv.tile(t), col, plan.manyLevels, w.manyWork, w.many);
    for (int j = 0; j < plan.lanes; ++j) {
        const int s = plan.firstSnp + j;
        const int levels = lv.levelCount[s];
        if (levels <= kTileLevels) {
            const TileCounts& tc = w.counts;
            out.kept[j] = tc.kept[j];
            // level0 and level01 are cumulative, so a group is non-empty where the count rises: 5,
            // 5, 9 means sizes 5, 0, 4 and two groups.
            const int k = (tc.level0[j] > 0) + (tc.level01[j] > tc.level0[j]) +
                          (tc.kept[j] > tc.level01[j]);
            out.testable[j] = k >= 2;
            const long long n0 = tc.level0[j], n1 = tc.level01[j] - n0, n2 = tc.kept[j] - tc.level01[j];
            out.between[j] = static_cast<double>(n0 * n1 + (n0 + n1) * n2);
            out.spread[j] = !noSpread(tc.kept[j], tc.ties[j]);
            out.tied[j] = tc.ties[j].t1 > 0;
            out.nGroups[j] = 3;
            out.groupSize[j][0] = tc.level0[j];
            out.groupSize[j][1] = tc.level01[j] - tc.level0[j];
            out.groupSize[j][2] = tc.kept[j] - tc.level01[j];
            continue;
        }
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
            // below[g] is cumulative over the levels, so neighbouring rows differ by the size of
            // level g.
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
            // These sizes live in scratch that the next such lane reuses, so they must be consumed
            // within this iteration.
            sizes = w.fenwick.count.data();
            nGroups = levels;
        }
        out.kept[j] = static_cast<std::int32_t>(kept);
        int k = 0;
        for (int g = 0; g < nGroups && k < 2; ++g) k += sizes[g] > 0;
        out.testable[j] = k >= 2;
        long long squares = 0;
        // Widened before multiplying, as a group of 50000 squares to 2.5e9, past a 32-bit int.
        // Groups of 2, 3 and 4 give 29, and (81 - 29) / 2 = 26 pairs, the same as 2*3 + 5*4 in the
        // narrow branch.
        for (int g = 0; g < nGroups; ++g) squares += static_cast<long long>(sizes[g]) * sizes[g];
        out.between[j] = static_cast<double>((kept * kept - squares) / 2);
        out.spread[j] = !noSpread(kept, *ties);
        out.tied[j] = ties->t1 > 0;
        // Zero keeps the copy below within the fixed row of kManyLevels sizes.
        out.nGroups[j] = levels <= kManyLevels ? levels : 0;
        for (int g = 0; g < out.nGroups[j]; ++g) out.groupSize[j][g] = sizes[g];
        // J and J* are not set here for an untestable lane, so testable has to be checked before
        // they are used.
        if (!out.testable[j]) continue;
        const TrendStatistic st = trendStatistic(kept, sizes, nGroups, *ties, greater, tied);
        out.jStar[j] = st.jStar;
        out.j[j] = st.j;
    }
}
