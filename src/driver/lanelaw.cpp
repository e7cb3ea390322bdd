/*
 * Turns a sorted response column and the genotype groups into a TiePattern, the group sizes plus
 * the run of tie blocks. One routine walks the samples and drops those without a level at the SNP;
 * the other takes ready group sizes and counts every ordered sample, so its blocks depend on the
 * column alone and stay cached in the scratch.
 */
#include "lanelaw.h"

void buildTiePattern(const SnpLevels& lv, int s, const ColumnOrder& col, TiePattern& out) {
    const bool wide = !lv.wide[s].empty();
    const std::int8_t* tile = lv.tile(s / kTile) + s % kTile;
    auto levelOf = [&](int row) -> int {
        return wide ? lv.wide[s][row] : tileLevel(tile[static_cast<std::size_t>(row) * kTile]);
    };
    std::vector<int>& groups = out.groups;
    groups.assign(lv.levelCount[s], 0);
    out.blockRuns.clear();
    const int m = static_cast<int>(col.order.size());
    std::size_t b = 0;  // next tie block
    for (int i = 0; i < m;) {
        int end = i + 1;
        // One cursor is enough because tie blocks are stored in ascending order of position; a
        // position that starts no block stands alone.
        if (b < col.tieStart.size() && col.tieStart[b] == i) end = col.tieEnd[b++];
        int kept = 0;
        for (; i < end; ++i) {
            const int level = levelOf(col.order[i]);
            if (level < 0) continue;
            ++groups[level];
            ++kept;
        }
        // A block of 4 with one sample lacking a level counts as 3, and one left empty adds
        // nothing.
        if (kept > 0) out.addBlock(kept);
    }
    groups.erase(std::remove(groups.begin(), groups.end(), 0), groups.end());
}

void wholeColumnPattern(const std::int32_t* sizes, int nGroups, const ColumnOrder& col,
                        LawScratch& w, TiePattern& out) {
    out.groups.clear();
    for (int g = 0; g < nGroups; ++g)
        if (sizes[g] > 0) out.groups.push_back(sizes[g]);
    if (w.runsOf != col.id) {
        TiePattern blocks;
        const int m = static_cast<int>(col.order.size());
        int at = 0;
        // The extra pass at b == size adds the untied samples after the last block.
        for (std::size_t b = 0; b <= col.tieStart.size(); ++b) {
            const int singlesEnd = b < col.tieStart.size() ? col.tieStart[b] : m;
            for (; at < singlesEnd; ++at) blocks.addBlock(1);
            if (b == col.tieStart.size()) break;
            blocks.addBlock(col.tieEnd[b] - col.tieStart[b]);
            at = col.tieEnd[b];
        }
        w.columnRuns.swap(blocks.blockRuns);
        w.runsOf = col.id;
    }
    out.blockRuns = w.columnRuns;
}
