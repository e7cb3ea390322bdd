// Which null law gives a pair's p-value, and the p-value itself: the normal
// approximation of J*, the exact law of untied samples, or the exact law
// given the pair's ties. Decided from the pair's own kept samples only.
// Plain C++, no R.
#ifndef ORDIX_PAIRLAW_H
#define ORDIX_PAIRLAW_H

#include <cstdint>
#include <vector>

#include "conditionallaw.h"
#include "lawcache.h"
#include "nulllaw.h"
#include "untiedcut.h"

// The `exact` argument: FALSE, NULL (the default rule) or TRUE.
enum class ExactMode { Never = 0, Auto = 1, Always = 2 };

// The law a p-value came from, as reported per pair.
enum class LawUsed : std::int32_t { Normal = 0, Exact = 1, Conditional = 2 };

// The default rule (ExactMode::Auto):
//  - a pair without ties among its kept samples and at most
//    kUntiedExactSamples of them takes the exact untied law;
//  - a pair with ties whose normal p-value is below kConditionalGate takes
//    the exact law given its ties when that law is cheap (that is where the
//    normal law fails: a small minor group, or few tie blocks such as a
//    response that is mostly zeros): split at a big edge block within
//    kAutoOuterBudget (edgeBlockPValue), else the whole program within
//    kAutoBudget;
//  - every other pair keeps the normal approximation.
// ExactMode::Always gives every pair an exact law (untied or given its
// ties) and refuses a law past kAlwaysBudget / kAlwaysUntiedCost.
constexpr int kUntiedExactSamples = 100;
constexpr double kConditionalGate = 1e-3;

// Whether the rule keeps the normal law for an untied pair of `kept`
// samples, and for a tied pair whose normal p-value is pNormal: the one
// statement of the rule's gates, which the scans also ask before they form
// a pair's facts.
inline bool untiedKeepsNormal(ExactMode mode, int kept) {
    return mode == ExactMode::Never || (mode == ExactMode::Auto && kept > kUntiedExactSamples);
}
inline bool tiedKeepsNormal(ExactMode mode, double pNormal) {
    return mode == ExactMode::Never || (mode == ExactMode::Auto && !(pNormal < kConditionalGate));
}
constexpr LawBudget kAutoBudget{2e7, 1048576.0};      // about 20 ms, 8 MB
constexpr LawBudget kAlwaysBudget{1e10, 33554432.0};  // about 10 s, 256 MB
constexpr double kAlwaysUntiedCost = 1e10;
// The law of the samples outside a big edge block is shared by every SNP of
// a response (see OuterLaw), so it may cost more.
constexpr LawBudget kAutoOuterBudget{1e8, 262144.0};  // about 0.1 s, 2 MB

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
};

struct PairPValue {
    double p;
    LawUsed law;
};

// The law of untied samples in these groups, and the law given a tie pattern
// (null when past the budget), through the thread's table and the shared
// cache; valid until the next call with w (a hit in the thread's table
// touches no shared reference count).
const NullLaw* untiedLawCached(const std::vector<int>& sizes, LawScratch& w);
// The untied law, held by the caller; with wait false null when another
// thread is making it or a law it is made from.
LawPtr untiedLawShared(const std::vector<int>& sizes, LawScratch& w, bool wait = true);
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
    if (mode == ExactMode::Never) return PairPValue{normalP(), LawUsed::Normal};
    if (!f.tied) {
        if (untiedKeepsNormal(mode, f.kept)) return PairPValue{normalP(), LawUsed::Normal};
        std::vector<int>& sizes = w.sizes;
        if (f.sizes) {
            sizes.assign(f.sizes, f.sizes + f.nGroups);
        } else {
            pattern(w.pattern);
            sizes = w.pattern.groups;
        }
        if (mode == ExactMode::Always) checkUntiedCost(sizes, f.kept);
        const NullLaw* law = untiedLawCached(sizes, w);
        return PairPValue{lawPValue(*law, f.j, side), LawUsed::Exact};
    }
    double pn = 0;
    if (mode == ExactMode::Auto) {
        pn = normalP();
        if (tiedKeepsNormal(mode, pn)) return PairPValue{pn, LawUsed::Normal};
    }
    pattern(w.pattern);
    double edgeP;
    bool hasEdge = false;
    if (edgeBlockPValue(w.pattern, f.j, side,
                        mode == ExactMode::Auto ? kAutoOuterBudget : kAlwaysBudget, w, edgeP,
                        hasEdge))
        return PairPValue{edgeP, LawUsed::Conditional};
    // with a big edge block the whole program has at least the states of
    // the split one: past its budget, the pair keeps the normal law
    const NullLaw* law = mode == ExactMode::Auto && hasEdge
                           ? nullptr
                           : conditionalLawCached(
                                 w.pattern, mode == ExactMode::Auto ? kAutoBudget : kAlwaysBudget, w);
    if (!law) {
        if (mode == ExactMode::Auto) return PairPValue{pn, LawUsed::Normal};
        refuseConditional(w.pattern);
    }
    return PairPValue{lawPValue(*law, f.j, side), LawUsed::Conditional};
}

#endif
