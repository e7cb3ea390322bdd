#include "pairlaw.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "normal.h"
#include "untiedlaw.h"

namespace {

constexpr std::int64_t kMannWhitneyKey = 0, kUntiedKey = 1, kConditionalKey = 2, kOuterKey = 3,
                       kSweepKey = 4, kProductKey = 5, kUntiedProductKey = 6;

std::size_t frontSlot(const LawKey& key) { return LawKeyHash()(key) % LawScratch::kFront; }

const LawPtr* frontFind(LawScratch& w, const LawKey& key) {
    const std::size_t at = frontSlot(key);
    if (w.frontLaw[at] && w.frontKey[at] == key) return &w.frontLaw[at];
    return nullptr;
}

// keeps the law in the thread's table (or as its current law) and hands it out
const LawPtr& frontKeep(LawScratch& w, const LawKey& key, const LawPtr& law) {
    w.current = law;
    const std::size_t bytes = law->bytes();
    if (bytes > LawScratch::kFrontLaw) return w.current;
    const std::size_t at = frontSlot(key);
    const std::size_t out = w.frontLaw[at] ? w.frontLaw[at]->bytes() : 0;
    if (w.frontHeld - out + bytes > LawScratch::kFrontBytes) return w.current;
    w.frontHeld += bytes - out;
    w.frontKey[at] = key;
    w.frontLaw[at] = law;
    return w.current;
}

// Groups of similar size: the largest group against the rest of a pair,
// whose law every multiset with that largest group and total shares
// (untiedcut.h). One run of the recursion gives the laws of all such pairs
// of sizes (m <= n) with this total, from a quarter of it up to half, for
// about twice the cost of one; the run is claimed too, so that threads
// wanting two of these laws at once make it once.
int sweepFrom(int total) { return (total + 3) / 4; }
bool madeBySweep(int m, int n) { return m >= sweepFrom(m + n) && m + n >= 16; }

// The Mann-Whitney law of sizes m and n from the cache, made here when
// missing; with wait false null when another thread is making it (or the
// run that makes it), so that the caller does something else meanwhile.
PointsPtr mannWhitneyCached(int m, int n, bool wait) {
    if (m > n) std::swap(m, n);
    LawKey key{kMannWhitneyKey, m, n};
    LawCache& cache = lawCache();
    bool claimed;
    if (PointsPtr hit = cache.claimPoints(key, claimed, wait)) return hit;
    if (!claimed) return nullptr;
    LawCache::Claim claim(cache, key, claimed);
    const int total = m + n, from = sweepFrom(total);
    if (madeBySweep(m, n)) {
        LawKey runKey{kSweepKey, total};
        bool runClaimed;
        const bool ran = static_cast<bool>(cache.claimPoints(runKey, runClaimed, wait));
        if (!ran && !runClaimed) return nullptr;
        LawCache::Claim run(cache, runKey, runClaimed);
        // another thread's run may have stored this law in the caller's claim
        if (ran) {
            if (PointsPtr hit = cache.findPoints(key)) {
                claim.kept();
                return hit;
            }
        } else {
            PointsPtr mine;
            mannWhitneyLaws(from, total - from, total / 2,
                            [&](int i, int j, std::vector<double>&& law) {
                                PointsPtr made =
                                    std::make_shared<const std::vector<double>>(std::move(law));
                                LawKey other{kMannWhitneyKey, i, j};
                                if (i == m) mine = made;
                                else if (!cache.findPoints(other)) cache.storePoints(other, made);
                            });
            cache.storePoints(runKey, std::make_shared<const std::vector<double>>(1, 1.0));
            run.kept();
            PointsPtr kept = cache.storePoints(key, mine);
            claim.kept();
            return kept;
        }
    }
    PointsPtr mine = std::make_shared<const std::vector<double>>(mannWhitneyLaw(m, n));
    PointsPtr kept = cache.storePoints(key, mine);
    claim.kept();
    return kept;
}

// The untied law of these sizes through the thread's table and the cache;
// with wait false null when it, or a Mann-Whitney law it is made from, is
// being made by another thread (test builds: every other time, so that the
// callers' other paths are taken whatever the timing).
// The Mann-Whitney law of a small first sample by its generating function.
PointsPtr mannWhitneyProductCached(int m, int n) {
    if (m > n) std::swap(m, n);
    LawKey key{kProductKey, m, n};
    LawCache& cache = lawCache();
    bool claimed;
    if (PointsPtr hit = cache.claimPoints(key, claimed, true)) return hit;
    LawCache::Claim claim(cache, key, claimed);
    PointsPtr kept =
        cache.storePoints(key, std::make_shared<const std::vector<double>>(mannWhitneyProduct(m, n)));
    claim.kept();
    return kept;
}

const LawPtr& untiedLawHeld(const std::vector<int>& sizes, LawScratch& w, bool wait,
                            bool product = false) {
#ifdef ORDIX_FAULT_HOOK
    if (!wait && (w.testBusy ^= 1) != 0) {
        w.current.reset();
        return w.current;
    }
#endif
    LawKey& key = w.key;
    key.assign(1, product ? kUntiedProductKey : kUntiedKey);
    for (int s : sizes)
        if (s > 0) key.push_back(s);
    std::sort(key.begin() + 1, key.end());
    if (const LawPtr* hit = frontFind(w, key)) return *hit;
    LawCache& cache = lawCache();
    bool claimed;
    LawPtr law = cache.claimLaw(key, claimed, wait);
    if (!law) {
        w.current.reset();
        if (!claimed) return w.current;
        LawCache::Claim claim(cache, key, claimed);
        // the Mann-Whitney laws untiedLaw() convolves, in its order (sizes
        // ascending), asked for first: a busy one gives the claim up
        std::vector<PointsPtr> parts;
        std::int64_t before = key.size() > 1 ? key[1] : 0;
        for (std::size_t g = 2; g < key.size(); ++g) {
            const int small = static_cast<int>(std::min(key[g], before));
            const int large = static_cast<int>(std::max(key[g], before));
            parts.push_back(product && small <= kProductSamples
                                ? mannWhitneyProductCached(small, large)
                                : mannWhitneyCached(small, large, wait));
            if (!parts.back()) return w.current;
            before += key[g];
        }
        std::size_t next = 0;
        law = std::make_shared<const NullLaw>(
            untiedLaw(sizes, [&](int, int) { return parts[next++]; }));
        law = cache.storeLaw(key, law);
        claim.kept();
    }
    return frontKeep(w, key, law);
}

}  // namespace

const NullLaw* untiedLawCached(const std::vector<int>& sizes, LawScratch& w, bool product) {
    return untiedLawHeld(sizes, w, true, product).get();
}

LawPtr untiedLawShared(const std::vector<int>& sizes, LawScratch& w, bool wait) {
    return untiedLawHeld(sizes, w, wait);
}

const NullLaw* conditionalLawCached(const TiePattern& pattern, const LawBudget& budget,
                                    LawScratch& w) {
    LawKey& key = w.key;
    key.assign(1, kConditionalKey);
    key.push_back(static_cast<std::int64_t>(pattern.groups.size()));
    for (int s : pattern.groups) key.push_back(s);
    for (const auto& r : pattern.blockRuns) {
        key.push_back(r.first);
        key.push_back(r.second);
    }
    key.push_back(static_cast<std::int64_t>(budget.operations));
    key.push_back(static_cast<std::int64_t>(budget.cells));
    const LawPtr* hit = frontFind(w, key);
    LawPtr law = hit ? *hit : lawCache().findLaw(key);
    if (!law) {
        // a law past the budget is kept as an empty one
        std::shared_ptr<NullLaw> made = std::make_shared<NullLaw>();
        if (!conditionalLaw(pattern, budget, *made)) *made = NullLaw();
        law = lawCache().storeLaw(key, made);
    }
    const NullLaw* kept = hit ? law.get() : frontKeep(w, key, law).get();
    return kept->lower.empty() ? nullptr : kept;
}

ScoreMoments patternScores(const TiePattern& pattern) {
    ScoreMoments a;
    a.untied(pattern.samples());
    double first = 1;
    for (const auto& r : pattern.blockRuns) {
        if (r.first == 1) {
            first += r.second;
            continue;
        }
        for (int b = 0; b < r.second; ++b, first += r.first) a.addBlock(first, r.first);
    }
    return a;
}

CutVerdict untiedCut(const PairFacts& f, TailSide side, double threshold, int lane,
                     LawScratch& w, bool wait, double* lo, double* hi) {
    std::uint64_t key;
    if (!f.sizes || !packGroupSizes(f.sizes, f.nGroups, key)) return CutVerdict::Maybe;
    UntiedCuts& cuts = w.cuts;
    cuts.prepare(threshold, side);
    UntiedCuts::Last& last = cuts.last[lane & (UntiedCuts::kLanes - 1)];
    const bool inLast = last.key == key && f.j >= last.lo && f.j <= last.hi;
    UntiedCuts::Slot* range = inLast ? nullptr : cuts.find(key, w, wait);
    if (!inLast) {
        if (!range) return CutVerdict::Later;
        last.key = key;
        last.lo = range->lo;
        last.hi = range->hi;
    }
    if (lo) *lo = last.lo;
    if (hi) *hi = last.hi;
    if (inLast || (f.j >= range->lo && f.j <= range->hi)) return CutVerdict::Above;
    if (!range->second) {
        if (!untiedSureRange(key, 2, side, threshold, w, range->lo2, range->hi2, wait))
            return CutVerdict::Later;
        range->second = true;
    }
    if (f.j >= range->lo2 && f.j <= range->hi2) return CutVerdict::Above;
    if (!wait) {
        // the law the pair's p-value reads, made now unless it is busy
        w.sizes.assign(f.sizes, f.sizes + f.nGroups);
        if (!untiedLawHeld(w.sizes, w, false)) return CutVerdict::Later;
    }
    return CutVerdict::Maybe;
}

namespace {

// The block at the bottom (first) or top of the response's order that holds
// at least half of the pattern's samples, but not all; false when none does.
bool edgeBlockOf(const TiePattern& pattern, bool& first, int& edge) {
    const auto& runs = pattern.blockRuns;
    if (runs.empty() || pattern.groups.size() < 2) return false;
    const int total = pattern.samples();
    const int front = runs.front().first, back = runs.back().first;
    first = front >= back;
    edge = first ? front : back;
    return 2 * edge >= total && edge < total;
}

// Blocks of run i outside the edge block.
int outerCount(const std::vector<std::pair<int, int>>& runs, std::size_t i, bool first) {
    return runs[i].second - ((first && i == 0) || (!first && i + 1 == runs.size()) ? 1 : 0);
}

// log(i!) in w up to i = total
const std::vector<double>& logFactorials(LawScratch& w, int total) {
    std::vector<double>& lf = w.logFact;
    if (static_cast<int>(lf.size()) < total + 1) {
        const std::size_t from = lf.empty() ? 1 : lf.size();
        if (lf.empty()) lf.push_back(0.0);
        lf.resize(total + 1);
        for (std::size_t i = from; i < lf.size(); ++i)
            lf[i] = lf[i - 1] + std::log(static_cast<double>(i));
    }
    return lf;
}

}  // namespace

bool edgeBlockPValue(const TiePattern& pattern, double j, TailSide side, const LawBudget& budget,
                     LawScratch& w, double& p, bool& hasEdge) {
    bool first;
    int edge;
    hasEdge = edgeBlockOf(pattern, first, edge);
    if (!hasEdge) return false;
    const auto& runs = pattern.blockRuns;
    const int k = static_cast<int>(pattern.groups.size());
    const int total = pattern.samples();
    // the other blocks, in ascending order of the response, and the caps
    const std::vector<int>& n = pattern.groups;
    const int u = total - edge;
    const int L = static_cast<int>(std::max_element(n.begin(), n.end()) - n.begin());
    // caps rounded up to a power of two: one law serves SNPs of nearby sizes
    std::vector<int> caps(k);
    for (int g = 0; g < k; ++g) {
        int cap = 1;
        while (cap < n[g]) cap *= 2;
        caps[g] = g == L ? u : std::min(cap, u);
    }
    LawKey& key = w.key;
    key.assign(1, kOuterKey);
    key.push_back(L);
    for (int cap : caps) key.push_back(cap);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const int count = outerCount(runs, i, first);
        if (count == 0) continue;
        key.push_back(runs[i].first);
        key.push_back(count);
    }
    key.push_back(static_cast<std::int64_t>(budget.operations));
    // most SNPs of a response share one outer law: the thread's own table
    // first, which takes no lock
    const std::size_t slot = LawKeyHash()(key) % LawScratch::kOuterFront;
    OuterPtr law = w.outerLaw[slot] && w.outerKey[slot] == key ? w.outerLaw[slot] : nullptr;
    if (!law) {
        LawCache& cache = lawCache();
        law = cache.findOuter(key);
        if (!law) {
            std::vector<int> outer;
            for (std::size_t i = 0; i < runs.size(); ++i)
                outer.insert(outer.end(), outerCount(runs, i, first), runs[i].first);
            std::shared_ptr<OuterLaw> made = std::make_shared<OuterLaw>();
            outerLaw(caps, L, outer, budget, *made);  // infeasible ones are kept too
            if (!made->feasible) made->laws.clear();
            law = cache.storeOuter(key, made);
        }
        if (law->bytes() <= LawScratch::kFrontLaw) {
            w.outerKey[slot] = key;
            w.outerLaw[slot] = law;
        }
    }
    if (!law->feasible) return false;
    const std::vector<double>& lf = logFactorials(w, total);
    double upper, lower;
    edgeBlockTails(*law, pattern.groups, edge, first, std::llround(2 * j), lf, upper, lower);
    p = side == TailSide::Upper ? upper
        : side == TailSide::Lower ? lower
                                   : std::min(1.0, 2 * std::min(upper, lower));
    return true;
}

bool edgeSplitNormalPValue(const TiePattern& pattern, double j, TailSide side, LawScratch& w,
                           double& p) {
    bool first;
    int edge;
    if (!edgeBlockOf(pattern, first, edge)) return false;
    const auto& runs = pattern.blockRuns;
    const std::vector<int>& n = pattern.groups;
    const int k = static_cast<int>(n.size());
    const int total = pattern.samples();
    const int u = total - edge;
    // the outer blocks' tie sums, as the variance of J takes them
    double t1 = 0, t2 = 0, t3 = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const double count = outerCount(runs, i, first), t = runs[i].first;
        t1 += count * t * (t - 1) * (2 * t + 5);
        t2 += count * t * (t - 1) * (t - 2);
        t3 += count * t * (t - 1);
    }
    const std::vector<double>& lf = logFactorials(w, total);
    const int L = static_cast<int>(std::max_element(n.begin(), n.end()) - n.begin());
    // each minor group's count outside the block over the range that holds
    // all but a negligible share of its hypergeometric law
    std::vector<int> lo(k, 0), hi(k, 0), m(k, 0);
    for (int g = 0; g < k; ++g) {
        if (g == L) continue;
        const double f = static_cast<double>(n[g]) / total;
        const double mean = u * f, sd = std::sqrt(u * f * (1 - f) * (total - u) / (total - 1.0));
        lo[g] = std::max({0, u - (total - n[g]), static_cast<int>(std::floor(mean - 7 * sd - 2))});
        hi[g] = std::min({n[g], u, static_cast<int>(std::ceil(mean + 7 * sd + 5))});
        m[g] = lo[g];
    }
    // the sum runs over every combination of those counts: a SNP of many
    // small groups (a dosage of dozens of distinct values) has more than any
    // budget allows, and keeps the normal law
    double combinations = 1;
    for (int g = 0; g < k; ++g)
        if (g != L) combinations *= hi[g] - lo[g] + 1;
    if (combinations * k > kAutoOuterBudget.operations) return false;
    const double u1 = u, twoJ = std::llround(2 * j);
    const double logAll = lf[total] - lf[u] - lf[total - u];
    // only the tail a p-value reads: a two-sided one reads the tail on the
    // side of the mean that J lies on
    double sumSq = 0;
    for (int g = 0; g < k; ++g) sumSq += static_cast<double>(n[g]) * n[g];
    const bool wantUpper = side == TailSide::Upper ||
                           (side == TailSide::TwoSided &&
                            twoJ >= (static_cast<double>(total) * total - sumSq) / 2);
    double tail = 0;
    // the states' standardized values and weights, their normal tails
    // formed together (lane by lane) at the end
    std::vector<double>& zs = w.splitZ;
    std::vector<double>& ws = w.splitWeight;
    zs.clear();
    ws.clear();
    while (true) {
        int minor = 0;
        for (int g = 0; g < k; ++g)
            if (g != L) minor += m[g];
        m[L] = u - minor;
        if (m[L] >= 0 && m[L] <= n[L]) {
            const EdgeCounts e = edgeCounts(n, m, first, logAll, lf);
            const std::int64_t shift = e.shift;
            double sq = 0, s1 = 0, s2 = 0, s3 = 0;
            for (int g = 0; g < k; ++g) {
                const double c = m[g];
                sq += c * c;
                s1 += c * (c - 1) * (2 * c + 5);
                s2 += c * (c - 1) * (c - 2);
                s3 += c * (c - 1);
            }
            const double weight = std::exp(e.logWeight);
            // the outer samples' J given the counts: mean half their
            // between-group pairs, the tie-corrected variance
            const double mean2 = (u1 * u1 - sq) / 2;  // E[2J], the between-group pairs
            double var = (u1 * (u1 - 1) * (2 * u1 + 5) - s1 - t1) / 72;
            if (u > 2) var += s2 * t2 / (36 * u1 * (u1 - 1) * (u1 - 2));
            if (u > 1) var += s3 * t3 / (8 * u1 * (u1 - 1));
            const double x = twoJ - static_cast<double>(shift);  // the outer samples' 2J
            if (var <= 0) {
                tail += weight * ((wantUpper ? x <= mean2 : x >= mean2) ? 1.0 : 0.0);
            } else {
                const double z = (x - mean2) / (2 * std::sqrt(var));
                zs.push_back(wantUpper ? -z : z);
                ws.push_back(weight);
            }
        }
        int g = 0;
        for (; g < k; ++g) {
            if (g == L) continue;
            if (++m[g] <= hi[g]) break;
            m[g] = lo[g];
        }
        if (g == k) break;
    }
    std::vector<double>& tails = w.splitTail;
    tails.resize(zs.size());
    normal::lowerTails(zs.data(), tails.data(), static_cast<int>(zs.size()));
    for (std::size_t i = 0; i < zs.size(); ++i) tail += ws[i] * tails[i];
    p = std::min(1.0, side == TailSide::TwoSided ? 2 * tail : tail);
    return true;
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
    for (const auto& r : pattern.blockRuns) blocks += r.second;
    std::ostringstream msg;
    msg << "`exact = TRUE`: the exact law given the ties of a pair with " << pattern.samples()
        << " samples in " << pattern.groups.size() << " groups and " << blocks
        << " distinct response values needs more than " << kAlwaysBudget.operations
        << " operations or " << kAlwaysBudget.cells * 8 / 1048576
        << " MB; use `exact = NULL` (exact laws only where they are cheap) or `exact = FALSE`";
    throw std::runtime_error(msg.str());
}
