// The p-value step of one lane of a tile: the pair's facts from the kernels'
// tile result, and its tie pattern built on demand from the response's order
// and the SNP's levels (one walk over the kept samples).
#ifndef ORDIX_LANELAW_H
#define ORDIX_LANELAW_H

#include "levels.h"
#include "order.h"
#include "pairlaw.h"
#include "pairs.h"

// Group sizes in level order (empty levels left out) and the tie blocks of
// the samples of column `col` that have a level at SNP s.
void buildTiePattern(const SnpLevels& lv, int s, const ColumnOrder& col, TiePattern& out);

// What the p-value of lane j needs from the tile result.
inline PairFacts laneFacts(const TileResult& res, int j) {
    return PairFacts{res.kept[j], res.j[j], res.tied[j],
                     res.nGroups[j] > 0 ? res.groupSize[j] : nullptr, res.nGroups[j]};
}

// The p-value and law of lane j of a tile of SNPs starting at firstSnp;
// normalP() gives the normal p-value of its J*.
template <class NormalP>
PairPValue lanePValue(ExactMode mode, TailSide side, const SnpLevels& lv, int firstSnp,
                      const ColumnOrder& col, const TileResult& res, int j, NormalP normalP,
                      LawScratch& w) {
    if (mode == ExactMode::Never) return PairPValue{normalP(), LawUsed::Normal};
    const PairFacts facts = laneFacts(res, j);
    return pairPValue(mode, side, facts, normalP,
                      [&](TiePattern& tp) { buildTiePattern(lv, firstSnp + j, col, tp); }, w);
}

#endif
