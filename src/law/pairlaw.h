// Which null law gives a pair's p-value, and the p-value itself: the normal
// approximation of J*, the exact law of untied samples, or the exact law
// given the pair's ties. Decided from the pair's own kept samples only.
// Plain C++, no R.
#ifndef ORDIX_PAIRLAW_H
#define ORDIX_PAIRLAW_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "conditionallaw.h"
#include "lawcache.h"
#include "nulllaw.h"
#include "pairshape.h"
#include "untiedcut.h"
#include "untiedlaw.h"

// The `exact` argument: FALSE, NULL (the default rule) or TRUE.
enum class ExactMode { Never = 0, Auto = 1, Always = 2 };

// The law a p-value came from, as reported per pair.
enum class LawUsed : std::int32_t { Normal = 0, Exact = 1, Conditional = 2, Split = 3 };

// The default rule (ExactMode::Auto) decides from the pair's shape alone
// (its group sizes and the tie blocks of its kept responses), never from its
// statistic, so that the p-values of pairs with one null law are monotone
// in J:
//  - an untied pair of at most kUntiedExactSamples kept samples takes the
//    exact untied law;
//  - any other pair whose shape says the normal law is accurate
//    (normalShape(), pairshape.h) keeps it, with no law looked up;
//  - the others take their exact law when it is cheap: untied within
//    kAutoUntiedCost (a rare variant: a group of a few samples); given the
//    ties, split at a big edge block within kAutoOuterBudget
//    (edgeBlockPValue), past it the split with normal outer samples
//    (edgeSplitNormalPValue), and without a big edge block the whole
//    program within kAutoBudget;
//  - a pair whose law is past those keeps the normal approximation.
// ExactMode::Always gives every pair an exact law (untied or given its
// ties) and refuses a law past kAlwaysBudget / kAlwaysUntiedCost.
constexpr int kUntiedExactSamples = 100;
constexpr double kAutoUntiedCost = 5e7;
// A threshold scan by the default rule forms the p-value of a pair that may
// take another law only when its normal p-value is below this (or the
// threshold), unless screenedByNormal() says no: a screen, which assumes
// that law's p-value is not below the threshold when the normal one is at
// least 0.05 (where the normal law errs, outside rare variants, it gives
// too small p-values).
constexpr double kLawScreen = 0.05;

constexpr LawBudget kAutoBudget{2e7, 1048576.0};      // about 20 ms, 8 MB
constexpr LawBudget kAlwaysBudget{1e10, 33554432.0};  // about 10 s, 256 MB
constexpr double kAlwaysUntiedCost = 1e10;
// The law of the samples outside a big edge block is shared by every SNP of
// a response (see OuterLaw), so it may cost more.
constexpr LawBudget kAutoOuterBudget{3e7, 262144.0};  // about 30 ms, 2 MB

// A thread's own working storage: a direct-mapped table of the laws it used
// (looked up before the shared cache, which takes a lock; laws of at most
// kFrontLaw bytes, kFrontBytes in all, so its memory stays bounded), the
// ranges of J that need no untied law in a threshold scan (untiedcut.h), the
// tie pattern and key being built.
struct LawScratch {
    static constexpr int kFront = 4096;
    static constexpr std::size_t kFrontLaw = 262144;
    static constexpr std::size_t kFrontBytes = 32 << 20;
    std::vector<LawKey> frontKey = std::vector<LawKey>(kFront);
    std::vector<LawPtr> frontLaw = std::vector<LawPtr>(kFront);
    std::size_t frontHeld = 0;
    LawPtr current;  // holds the last law handed out when the table does not
    UntiedCuts cuts;
    TiePattern pattern;
    LawKey key;
    std::vector<int> sizes;
    std::vector<double> logFact;  // log(i!), grown as needed
    std::vector<double> splitZ, splitWeight, splitTail;  // edgeSplitNormalPValue()
    // the tie blocks of the last response column asked for whole (see
    // ColumnOrder::id), and the outer laws last used, by key
    std::uint64_t runsOf = 0;
    std::vector<std::pair<int, int>> columnRuns;
    static constexpr int kOuterFront = 64;
    std::vector<LawKey> outerKey = std::vector<LawKey>(kOuterFront);
    std::vector<OuterPtr> outerLaw = std::vector<OuterPtr>(kOuterFront);
#ifdef ORDIX_FAULT_HOOK
    int testBusy = 0;  // see untiedLawHeld()
#endif
};

// What the pair's p-value needs from the kernels. `sizes` may be null
// (a SNP with many levels): the tie pattern gives them then.
struct PairFacts {
    long long kept;
    double j;          // J, a multiple of 1/2
    bool tied;         // some kept samples share a response value
    const std::int32_t* sizes;
    int nGroups;
    // the moments of its responses' midranks when at hand without the tie
    // pattern (all of a column's samples), else null
    const ScoreMoments* scores = nullptr;
};

// Whether the default rule surely gives the pair the normal law, from what
// is at hand without its tie pattern: false when that is not known.
inline bool autoNormalSure(const PairFacts& f, TailSide side) {
    if (!f.tied && f.kept <= kUntiedExactSamples) return false;
    if (!f.sizes || (f.tied && !f.scores)) return false;
    ScoreMoments a;
    if (f.tied) a = *f.scores;
    else a.untied(static_cast<double>(f.kept));
    return normalShape(shapeCumulants(f.sizes, f.nGroups, a), side == TailSide::TwoSided);
}
// Whether a threshold scan may judge the pair by its normal p-value against
// kLawScreen: not for a pair with only a few samples outside its largest
// group whose shape is platykurtic (a rare variant), where the normal
// p-value is larger than the exact one, by up to N / 2 for one carrier.
inline bool screenedByNormal(const PairFacts& f) {
    if (!f.sizes || (f.tied && !f.scores)) return true;
    std::int32_t largest = 0;
    for (int g = 0; g < f.nGroups; ++g) largest = std::max(largest, f.sizes[g]);
    if (f.kept - largest >= 80) return true;
    ScoreMoments a;
    if (f.tied) a = *f.scores;
    else a.untied(static_cast<double>(f.kept));
    return shapeCumulants(f.sizes, f.nGroups, a).excessKurtosis >= -kNormalKurtosis;
}
// The same as a scan asks it: sure for every pair with exact = FALSE, never
// with exact = TRUE.
inline bool normalLawSure(ExactMode mode, const PairFacts& f, TailSide side) {
    return mode == ExactMode::Never || (mode == ExactMode::Auto && autoNormalSure(f, side));
}

// The moments of the midranks of a tie pattern's samples, added in the
// order ColumnOrder adds a column's (the same doubles for the same blocks).
ScoreMoments patternScores(const TiePattern& pattern);

struct PairPValue {
    double p;
    LawUsed law;
};

// The law of untied samples in these groups (with product true its
// Mann-Whitney laws of small samples by mannWhitneyProduct()), and the law
// given a tie pattern (null when past the budget), through the thread's
// table and the shared cache; valid until the next call with w (a hit in
// the thread's table touches no shared reference count).
const NullLaw* untiedLawCached(const std::vector<int>& sizes, LawScratch& w, bool product = false);
// The untied law, held by the caller; with wait false null when another
// thread is making it or a law it is made from.
LawPtr untiedLawShared(const std::vector<int>& sizes, LawScratch& w, bool wait = true);
// null past the budget (a refusal is kept as a law is, so that the other
// pairs of the pattern do not try again)
const NullLaw* conditionalLawCached(const TiePattern& pattern, const LawBudget& budget,
                                    LawScratch& w);

// What a threshold scan by the default rule knows of an untied pair of at
// most kUntiedExactSamples kept samples (f.tied false) before its law:
// Above, its p-value under its exact law is surely at least `threshold`
// (the ranges of untiedcut.h for its multiset of group sizes), so it needs
// no law; Maybe, it may be kept (or its sizes are not at hand or too many to
// pack), so its p-value is to be formed; Later, only with wait false: what
// decides it (a range, or the law itself) needs a law another thread is
// making, so the pair is to be asked again, with wait true, once the thread
// has scanned on. `lane` is the pair's lane in its tile. When range 1 of
// the pair's multiset is at hand it is also stored in lo and hi (unless
// null), so that a caller who knows other pairs share the multiset may
// test them against it alone: J in [lo, hi] is Above.
enum class CutVerdict { Above, Maybe, Later };
CutVerdict untiedCut(const PairFacts& f, TailSide side, double threshold, int lane,
                     LawScratch& w, bool wait, double* lo = nullptr, double* hi = nullptr);
// The same, waiting for any law it needs: true for Above.
inline bool untiedSurelyAbove(const PairFacts& f, TailSide side, double threshold, int lane,
                              LawScratch& w) {
    return untiedCut(f, side, threshold, lane, w, true) == CutVerdict::Above;
}

// The p-value given the ties by the split at a big edge block (one holding
// at least half the samples, first or last in the response's order);
// false when the pattern has none or its outer law is past the budget.
bool edgeBlockPValue(const TiePattern& pattern, double j, TailSide side, const LawBudget& budget,
                     LawScratch& w, double& p, bool& hasEdge);

// The same split with the samples outside the block given their counts m
// taken as normal (mean and tie-corrected variance of their own J), for a
// pattern whose outer law is past the budget: the count of each group's
// samples outside the block, the main departure from the normal law of a
// sparse response, stays exact. False when the pattern has no big edge
// block, or the counts to sum over are past kAutoOuterBudget.
bool edgeSplitNormalPValue(const TiePattern& pattern, double j, TailSide side, LawScratch& w,
                           double& p);

// Refusals of ExactMode::Always (std::runtime_error naming the pair's size).
void checkUntiedCost(const std::vector<int>& sizes, long long kept);
[[noreturn]] void refuseConditional(const TiePattern& pattern);

// The p-value of one pair. normalP() gives the normal p-value, pattern(tp)
// fills the pair's tie pattern (group sizes in level order and tie blocks);
// both are called only when needed. Throws std::runtime_error when
// ExactMode::Always meets a law past its budget.
template <class NormalP, class Pattern>
PairPValue pairPValue(ExactMode mode, TailSide side, const PairFacts& f, NormalP normalP,
                      Pattern pattern, LawScratch& w) {
    if (normalLawSure(mode, f, side)) return PairPValue{normalP(), LawUsed::Normal};
    const bool automatic = mode == ExactMode::Auto;
    bool patterned = false;
    std::vector<int>& sizes = w.sizes;
    if (f.sizes) {
        sizes.assign(f.sizes, f.sizes + f.nGroups);
    } else {
        pattern(w.pattern);
        patterned = true;
        sizes = w.pattern.groups;
    }
    // what autoNormalSure() could not tell without the pattern
    if (automatic && (f.tied || f.kept > kUntiedExactSamples) && (!f.sizes || (f.tied && !f.scores))) {
        if (f.tied && !patterned) {
            pattern(w.pattern);
            patterned = true;
        }
        ScoreMoments a;
        if (f.tied) a = f.scores ? *f.scores : patternScores(w.pattern);
        else a.untied(static_cast<double>(f.kept));
        std::vector<std::int32_t> n(sizes.begin(), sizes.end());
        if (normalShape(shapeCumulants(n.data(), static_cast<int>(n.size()), a),
                        side == TailSide::TwoSided))
            return PairPValue{normalP(), LawUsed::Normal};
    }
    if (!f.tied) {
        // the default rule's laws of more samples are those of a rare
        // variant, whose small groups' Mann-Whitney laws come from their
        // generating functions
        const bool product = automatic && f.kept > kUntiedExactSamples;
        if (mode == ExactMode::Always) checkUntiedCost(sizes, f.kept);
        else if (product && untiedLawCost(sizes, true) > kAutoUntiedCost)
            return PairPValue{normalP(), LawUsed::Normal};
        const NullLaw* law = untiedLawCached(sizes, w, product);
        return PairPValue{lawPValue(*law, f.j, side), LawUsed::Exact};
    }
    if (!patterned) pattern(w.pattern);
    double edgeP;
    bool hasEdge = false;
    if (edgeBlockPValue(w.pattern, f.j, side, automatic ? kAutoOuterBudget : kAlwaysBudget, w,
                        edgeP, hasEdge))
        return PairPValue{edgeP, LawUsed::Conditional};
    // with a big edge block the whole program has at least the states of
    // the split one: past its budget, the split with the outer samples
    // taken as normal
    if (automatic && hasEdge && edgeSplitNormalPValue(w.pattern, f.j, side, w, edgeP))
        return PairPValue{edgeP, LawUsed::Split};
    const NullLaw* law =
        automatic && hasEdge
            ? nullptr
            : conditionalLawCached(w.pattern, automatic ? kAutoBudget : kAlwaysBudget, w);
    if (!law) {
        if (automatic) return PairPValue{normalP(), LawUsed::Normal};
        refuseConditional(w.pattern);
    }
    return PairPValue{lawPValue(*law, f.j, side), LawUsed::Conditional};
}

#endif
