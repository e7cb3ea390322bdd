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
// The same for a pair that keeps all of the column's samples, whose group
// sizes (level order) are at hand: the column's blocks, kept in w.
void wholeColumnPattern(const std::int32_t* sizes, int nGroups, const ColumnOrder& col,
                        LawScratch& w, TiePattern& out);

// What the p-value of lane j needs from the tile result and its response
// column (whose midrank moments are the pair's when it keeps all of the
// column's samples).
inline PairFacts laneFacts(const TileResult& res, int j, const ColumnOrder& col) {
    const bool whole = res.kept[j] == static_cast<std::int32_t>(col.order.size());
    return PairFacts{res.kept[j], res.j[j], res.tied[j],
                     res.nGroups[j] > 0 ? laneGroupSizes(res, j) : nullptr, res.nGroups[j],
                     whole ? &col.scores : nullptr};
}

// The p-value and law of lane j of a tile of SNPs starting at firstSnp;
// normalP() gives the normal p-value of its J*.
template <class NormalP>
PairPValue lanePValue(ExactMode mode, TailSide side, const SnpLevels& lv, int firstSnp,
                      const ColumnOrder& col, const TileResult& res, int j, NormalP normalP,
                      LawScratch& w) {
    if (mode == ExactMode::Never) return PairPValue{normalP(), LawUsed::Normal};
    const PairFacts facts = laneFacts(res, j, col);
    return pairPValue(mode, side, facts, normalP,
                      [&](TiePattern& tp) {
                          if (facts.scores && facts.sizes)
                              wholeColumnPattern(facts.sizes, facts.nGroups, col, w, tp);
                          else
                              buildTiePattern(lv, firstSnp + j, col, tp);
                      },
                      w);
}

#endif
