/*
 * Hands out null laws through two levels of cache: a small ring of recent laws in the caller's
 * LawScratch, then the cache behind lawCache(); a law is computed and stored when both miss. Both
 * lookups build their key in w.key with the kind of law in front, so different kinds can share the
 * caches. The last two functions raise the errors for exact laws beyond the limit.
 */
#include "pairlaw.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "untiedlaw.h"

namespace {

constexpr std::int64_t kMannWhitneyKey = 0, kUntiedKey = 1, kConditionalKey = 2;

LawPtr frontFind(LawScratch& w, const LawKey& key) {
    for (int i = 0; i < LawScratch::kFront; ++i)
        if (w.frontLaw[i] && w.frontKey[i] == key) return w.frontLaw[i];
    return LawPtr();
}

// Overwrites the slots in turn, so the entry kept longest ago goes first, even if it was found
// recently.
void frontKeep(LawScratch& w, const LawKey& key, const LawPtr& law) {
    w.frontKey[w.frontNext] = key;
    w.frontLaw[w.frontNext] = law;
    w.frontNext = (w.frontNext + 1) % LawScratch::kFront;
}

PointsPtr mannWhitneyCached(int m, int n) {
    // Ordering the two sizes lets (7, 3) and (3, 7) share the key {0, 3, 7}.
    LawKey key{kMannWhitneyKey, std::min(m, n), std::max(m, n)};
    LawCache& cache = lawCache();
    if (PointsPtr hit = cache.findPoints(key)) return hit;
    PointsPtr made = std::make_shared<const std::vector<double>>(mannWhitneyLaw(m, n));
    return cache.storePoints(key, made);
}

}  // namespace

LawPtr untiedLawCached(const std::vector<int>& sizes, LawScratch& w) {
    LawKey& key = w.key;
    key.assign(1, kUntiedKey);
    for (int s : sizes)
        if (s > 0) key.push_back(s);
    // The kind in front stays out of the sort; sizes 5, 0, 3 and 3, 5 both give {1, 3, 5}.
    std::sort(key.begin() + 1, key.end());
    if (LawPtr hit = frontFind(w, key)) return hit;
    LawCache& cache = lawCache();
    LawPtr law = cache.findLaw(key);
    if (!law) {
        law = std::make_shared<const NullLaw>(
            untiedLaw(sizes, [](int m, int n) { return mannWhitneyCached(m, n); }));
        law = cache.storeLaw(key, law);
    }
    frontKeep(w, key, law);
    return law;
}

LawPtr conditionalLawCached(const TiePattern& pattern, const LawBudget& budget, LawScratch& w) {
    LawKey& key = w.key;
    key.assign(1, kConditionalKey);
    // The group count marks where the sizes end: without it, groups 3, 2 with run (1, 4) would
    // share a key with groups 3, 2, 1, 4 and no runs.
    key.push_back(static_cast<std::int64_t>(pattern.groups.size()));
    for (int s : pattern.groups) key.push_back(s);
    for (const auto& r : pattern.blockRuns) {
        key.push_back(r.first);
        key.push_back(r.second);
    }
    if (LawPtr hit = frontFind(w, key)) return hit;
    LawCache& cache = lawCache();
    LawPtr law = cache.findLaw(key);
    if (!law) {
        std::shared_ptr<NullLaw> made = std::make_shared<NullLaw>();
        // A null result means the budget was refused, and nothing is cached. The budget is not in
        // the key, so a cached law is returned whatever the budget.
        if (!conditionalLaw(pattern, budget, *made)) return LawPtr();
        law = cache.storeLaw(key, made);
    }
    frontKeep(w, key, law);
    return law;
}

void checkUntiedCost(const std::vector<int>& sizes, long long kept) {
    const double cost = untiedLawCost(sizes);
    if (cost <= kAlwaysUntiedCost) return;
    const long groups = std::count_if(sizes.begin(), sizes.end(), [](int s) { return s > 0; });
    std::ostringstream msg;
    msg << "`exact = TRUE`: the exact law of a pair with " << kept << " untied samples in "
        << groups << " groups would take about " << cost << " operations, more than the limit of "
        << kAlwaysUntiedCost
        << "; use `exact = NULL` (exact laws only where they are cheap) or `exact = FALSE`";
    throw std::runtime_error(msg.str());
}

void refuseConditional(const TiePattern& pattern) {
    long blocks = 0;
    // Runs (1, 4) and (3, 2) count as 6 blocks.
    for (const auto& r : pattern.blockRuns) blocks += r.second;
    std::ostringstream msg;
    msg << "`exact = TRUE`: the exact law given the ties of a pair with " << pattern.samples()
        << " samples in " << pattern.groups.size() << " groups and " << blocks
        << " distinct response values needs more than " << kAlwaysBudget.operations
        << " operations or " << kAlwaysBudget.cells * 8 / 1048576
        << " MB; use `exact = NULL` (exact laws only where they are cheap) or `exact = FALSE`";
    throw std::runtime_error(msg.str());
}
