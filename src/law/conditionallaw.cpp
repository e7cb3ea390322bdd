#include "conditionallaw.h"

#include <algorithm>
#include <cmath>

#include "flushdenormals.h"

int TiePattern::samples() const {
    int n = 0;
    for (const auto& r : blockRuns) n += r.first * r.second;
    return n;
}

void TiePattern::addBlock(int size) {
    if (!blockRuns.empty() && blockRuns.back().first == size) ++blockRuns.back().second;
    else blockRuns.emplace_back(size, 1);
}

namespace {

// One state's distribution of 2J over [lo, lo + p.size()).
struct StateLaw {
    std::int64_t lo = 0;
    std::int64_t hi = -1;  // range being built, for the next block
    std::vector<double> p;
};

// The groups as the program sees them: the largest L, whose count follows
// from the others, and the minor groups that make up a state.
struct Groups {
    const std::vector<int>& n;
    int L;
    std::vector<int> minor;
    std::vector<std::int64_t> stride;  // mixed radix of the states
};

// Calls f(aq, aL) for every composition of a block of size t that fits the
// samples left after counts c: the minor groups' counts aq (an odometer over
// all but the last, whose range follows from the rest) and the largest
// group's aL.
template <class F>
void forEachComposition(const Groups& gr, int t, const std::vector<int>& c, std::vector<int>& aq,
                        F f) {
    const int r = static_cast<int>(gr.minor.size());
    const int leftL = gr.n[gr.L] - c[gr.L];
    if (r == 0) {
        if (t <= leftL) f(aq, t);
        return;
    }
    std::fill(aq.begin(), aq.end(), 0);
    const int lastGroup = gr.minor[r - 1];
    const int lastLimit = std::min(t, gr.n[lastGroup] - c[lastGroup]);
    while (true) {
        int others = 0;
        for (int q = 0; q + 1 < r; ++q) others += aq[q];
        // aL = t - others - last must lie in [0, leftL]
        const int lo = std::max(0, t - others - leftL);
        const int hi = std::min(lastLimit, t - others);
        for (int last = lo; last <= hi; ++last) {
            aq[r - 1] = last;
            f(aq, t - others - last);
        }
        aq[r - 1] = 0;
        int q = 0;
        while (q + 1 < r) {
            const int g = gr.minor[q];
            if (++aq[q] <= std::min(t, gr.n[g] - c[g])) break;
            aq[q++] = 0;
        }
        if (q + 1 >= r) break;
    }
}

// The state counts (all groups) of state idx after `used` samples; false
// when the largest group's count does not fit.
bool decodeState(const Groups& gr, std::int64_t idx, int used, std::vector<int>& c) {
    int minorUsed = 0;
    for (std::size_t q = 0; q < gr.minor.size(); ++q) {
        const int g = gr.minor[q];
        c[g] = static_cast<int>((idx / gr.stride[q]) % (gr.n[g] + 1));
        minorUsed += c[g];
    }
    c[gr.L] = used - minorUsed;
    return c[gr.L] >= 0 && c[gr.L] <= gr.n[gr.L];
}

// what a block with counts a adds to 2J after counts c, and the next state
std::int64_t blockShift(const std::vector<int>& c, const std::vector<int>& a) {
    std::int64_t shift = 0, belowC = 0, belowA = 0;
    for (std::size_t g = 0; g < c.size(); ++g) {
        shift += 2 * a[g] * belowC + a[g] * belowA;
        belowC += c[g];
        belowA += a[g];
    }
    return shift;
}

// The number of compositions forEachComposition() visits: count vectors a
// with sum t and a_g <= left[g], by inclusion and exclusion over the groups
// that overflow (for a few groups; -1 for more).
double compositionCount(const Groups& gr, int t, const std::vector<int>& c) {
    const int k = static_cast<int>(gr.n.size());
    if (k > 5) return -1;
    double count = 0;
    for (int subset = 0; subset < (1 << k); ++subset) {
        long rest = t;
        int sign = 1;
        for (int g = 0; g < k; ++g)
            if (subset >> g & 1) {
                rest -= gr.n[g] - c[g] + 1;
                sign = -sign;
            }
        if (rest < 0) continue;
        // C(rest + k - 1, k - 1)
        double ways = 1;
        for (int i = 1; i < k; ++i) ways = ways * static_cast<double>(rest + i) / i;
        count += sign * ways;
    }
    return count;
}

// The program over the blocks in the given order from the empty state:
// weight(c, counts, aL, used, t) gives the probability of a block's counts
// after state counts c. Leaves the distributions of the last block's states
// in `cur`; false past the budget (found by a dry run on the ranges alone).
template <class Weight>
bool runProgram(const Groups& gr, const std::vector<int>& blocks, const LawBudget& budget,
                Weight weight, std::vector<StateLaw>& cur) {
    const int k = static_cast<int>(gr.n.size());
    const int r = static_cast<int>(gr.minor.size());
    const std::int64_t states = gr.stride[r];
    if (static_cast<double>(states) > budget.cells) return false;
    std::vector<int> c(k), a(k), aq(r);
    auto fullCounts = [&](const std::vector<int>& counts, int aL) {
        for (int q = 0; q < r; ++q) a[gr.minor[q]] = counts[q];
        a[gr.L] = aL;
    };
    auto target = [&](std::int64_t idx, const std::vector<int>& counts) {
        for (int q = 0; q < r; ++q) idx += counts[q] * gr.stride[q];
        return idx;
    };
    // a dry run with the states' ranges only gives the work and memory of
    // the whole program, so a law past the budget costs little to refuse
    {
        std::vector<std::int64_t> lo(states, 0), hi(states, -1), nlo(states), nhi(states);
        lo[0] = hi[0] = 0;
        double work = 0;
        int used = 0;
        for (const int t : blocks) {
            // the block's work counted first, so that a law past the budget
            // is refused before its compositions are walked
            double blockWork = 0;
            for (std::int64_t idx = 0; idx < states && blockWork >= 0; ++idx) {
                if (hi[idx] < lo[idx] || !decodeState(gr, idx, used, c)) continue;
                const double ways = compositionCount(gr, t, c);
                blockWork = ways < 0 ? -1 : blockWork + ways * static_cast<double>(hi[idx] - lo[idx] + 1);
            }
            if (work + blockWork > budget.operations) return false;
            std::fill(nhi.begin(), nhi.end(), -1);
            for (std::int64_t idx = 0; idx < states; ++idx) {
                if (hi[idx] < lo[idx] || !decodeState(gr, idx, used, c)) continue;
                const std::int64_t len = hi[idx] - lo[idx] + 1;
                forEachComposition(gr, t, c, aq, [&](const std::vector<int>& counts, int aL) {
                    fullCounts(counts, aL);
                    const std::int64_t to = target(idx, counts), from = lo[idx] + blockShift(c, a);
                    if (nhi[to] < nlo[to]) { nlo[to] = from; nhi[to] = from + len - 1; }
                    else { nlo[to] = std::min(nlo[to], from); nhi[to] = std::max(nhi[to], from + len - 1); }
                    work += static_cast<double>(len);
                });
                if (work > budget.operations) return false;
            }
            double cells = 0;
            for (std::int64_t idx = 0; idx < states; ++idx)
                if (nhi[idx] >= nlo[idx]) cells += static_cast<double>(nhi[idx] - nlo[idx] + 1);
            if (cells > budget.cells) return false;
            lo.swap(nlo);
            hi.swap(nhi);
            used += t;
        }
    }
    cur.assign(states, StateLaw());
    std::vector<StateLaw> next(states);
    cur[0].p.assign(1, 1.0);
    int used = 0;
    for (const int t : blocks) {
        // pass 0 finds each next state's range, pass 1 moves the mass
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1)
                for (StateLaw& s : next) {
                    if (s.hi < s.lo) { s.p.clear(); continue; }
                    s.p.assign(static_cast<std::size_t>(s.hi - s.lo + 1), 0.0);
                }
            for (std::int64_t idx = 0; idx < states; ++idx) {
                const StateLaw& from = cur[idx];
                if (from.p.empty() || !decodeState(gr, idx, used, c)) continue;
                forEachComposition(gr, t, c, aq, [&](const std::vector<int>& counts, int aL) {
                    fullCounts(counts, aL);
                    StateLaw& dest = next[target(idx, counts)];
                    const std::int64_t lo = from.lo + blockShift(c, a);
                    const std::int64_t hi = lo + static_cast<std::int64_t>(from.p.size()) - 1;
                    if (pass == 0) {
                        if (dest.hi < dest.lo) { dest.lo = lo; dest.hi = hi; }
                        else { dest.lo = std::min(dest.lo, lo); dest.hi = std::max(dest.hi, hi); }
                        return;
                    }
                    const double w = weight(c, a, used, t);
                    double* out = dest.p.data() + (lo - dest.lo);
                    const std::size_t len = from.p.size();
                    for (std::size_t u = 0; u < len; ++u) out[u] += w * from.p[u];
                });
            }
        }
        cur.swap(next);
        for (StateLaw& s : next) {
            s.p.clear();
            s.lo = 0;
            s.hi = -1;
        }
        used += t;
    }
    return true;
}

std::vector<double> logFactorials(int n) {
    std::vector<double> f(n + 1, 0.0);
    for (int i = 1; i <= n; ++i) f[i] = f[i - 1] + std::log(static_cast<double>(i));
    return f;
}

// A count of states that no budget admits: the strides saturate there, for
// the product of many groups' sizes (a SNP of hundreds of dosage levels)
// overflows 64 bits, and a wrapped count would pass the budget's test.
constexpr std::int64_t kStatesPastAnyBudget = std::int64_t(1) << 62;

Groups makeGroups(const std::vector<int>& n, int L) {
    Groups gr{n, L, {}, {}};
    for (int g = 0; g < static_cast<int>(n.size()); ++g)
        if (g != L) gr.minor.push_back(g);
    gr.stride.assign(gr.minor.size() + 1, 1);
    for (std::size_t q = 0; q < gr.minor.size(); ++q) {
        const std::int64_t radix = n[gr.minor[q]] + 1;
        gr.stride[q + 1] = gr.stride[q] > kStatesPastAnyBudget / radix ? kStatesPastAnyBudget
                                                                        : gr.stride[q] * radix;
    }
    return gr;
}

}  // namespace

bool conditionalLaw(const TiePattern& pattern, const LawBudget& budget, NullLaw& law) {
    FlushDenormals flush;
    const std::vector<int>& n = pattern.groups;
    const int k = static_cast<int>(n.size());
    const int total = pattern.samples();
    std::vector<int> blocks;
    blocks.reserve(pattern.blockRuns.size());
    for (const auto& r : pattern.blockRuns)
        for (int i = 0; i < r.second; ++i) blocks.push_back(r.first);
    std::int64_t sumSq = 0;
    for (int g = 0; g < k; ++g) sumSq += static_cast<std::int64_t>(n[g]) * n[g];
    const std::int64_t twoM = static_cast<std::int64_t>(total) * total - sumSq;
    const std::size_t largestBlock =
        std::max_element(blocks.begin(), blocks.end()) - blocks.begin();
    const bool reversed = largestBlock < blocks.size() / 2;
    if (reversed) std::reverse(blocks.begin(), blocks.end());

    const Groups gr = makeGroups(n, static_cast<int>(std::max_element(n.begin(), n.end()) - n.begin()));
    const std::vector<double> logFact = logFactorials(total);
    auto logChoose = [&](int x, int y) { return logFact[x] - logFact[y] - logFact[x - y]; };
    // the multivariate hypergeometric probability of a block's counts
    auto weight = [&](const std::vector<int>& c, const std::vector<int>& a, int used, int t) {
        double lp = -logChoose(total - used, t);
        for (int g = 0; g < k; ++g) lp += logChoose(n[g] - c[g], a[g]);
        return std::exp(lp);
    };
    std::vector<StateLaw> cur;
    if (!runProgram(gr, blocks, budget, weight, cur)) return false;
    const StateLaw& end = cur[gr.stride.back() - 1];
    if (!reversed) {
        law.setFromPoints(end.p, end.lo, 2);
    } else {
        // 2J = 2M - 2J' for the reversed order
        std::vector<double> flipped(end.p.rbegin(), end.p.rend());
        const std::int64_t first = twoM - (end.lo + static_cast<std::int64_t>(end.p.size()) - 1);
        law.setFromPoints(flipped, first, 2);
    }
    return true;
}

bool outerLaw(const std::vector<int>& caps, int L, const std::vector<int>& outerBlocks,
              const LawBudget& budget, OuterLaw& out) {
    FlushDenormals flush;
    const int groups = static_cast<int>(caps.size());
    int u = 0;
    for (int t : outerBlocks) u += t;
    out.groups = groups;
    out.samples = u;
    out.L = L;
    // labels drawn independently and uniformly: given the counts m, every
    // arrangement of the samples is equally likely, as under the shuffle
    if (u * std::log10(static_cast<double>(groups)) > 250) return false;
    std::vector<int> n(caps);
    n[L] = u;
    const Groups gr = makeGroups(n, L);
    out.minor = gr.minor;
    out.caps = n;
    const std::vector<double> logFact = logFactorials(u);
    const double logK = std::log(static_cast<double>(groups));
    auto weight = [&](const std::vector<int>&, const std::vector<int>& a, int, int t) {
        double lp = logFact[t] - t * logK;
        for (int g = 0; g < groups; ++g) lp -= logFact[a[g]];
        return std::exp(lp);
    };
    std::vector<StateLaw> cur;
    if (!runProgram(gr, outerBlocks, budget, weight, cur)) return false;
    out.stride = gr.stride;
    out.laws.assign(cur.size(), NullLaw());
    std::vector<int> c(groups);
    for (std::size_t idx = 0; idx < cur.size(); ++idx) {
        if (cur[idx].p.empty() || !decodeState(gr, static_cast<std::int64_t>(idx), u, c)) continue;
        // the distribution given m: divided by its mass
        double mass = 0;
        for (double v : cur[idx].p) mass += v;
        std::vector<double> p(cur[idx].p);
        for (double& v : p) v /= mass;
        out.laws[idx].setFromPoints(p, cur[idx].lo, 2);
    }
    out.feasible = true;
    return true;
}

namespace {

double tailAt(const NullLaw& law, std::int64_t x, bool upper) {
    const std::int64_t at = x - law.first;
    const std::int64_t n = static_cast<std::int64_t>(law.lower.size());
    if (upper) return at <= 0 ? 1.0 : at >= n ? 0.0 : law.upper[at];
    return at < 0 ? 0.0 : at >= n - 1 ? 1.0 : law.lower[at];
}

}  // namespace

void edgeBlockTails(const OuterLaw& outer, const std::vector<int>& n, int blockSize,
                    bool blockFirst, std::int64_t twoJ, const std::vector<double>& logFact,
                    double& upper, double& lower) {
    const int k = outer.groups, u = outer.samples, total = u + blockSize;
    auto logChoose = [&](int x, int y) { return logFact[x] - logFact[y] - logFact[x - y]; };
    const double logAll = logChoose(total, u);
    upper = lower = 0;
    std::vector<int> m(k);
    const std::int64_t states = static_cast<std::int64_t>(outer.laws.size());
    for (std::int64_t idx = 0; idx < states; ++idx) {
        const NullLaw& law = outer.laws[idx];
        if (law.lower.empty()) continue;
        int minor = 0;
        bool fits = true;
        for (std::size_t q = 0; q < outer.minor.size(); ++q) {
            const int g = outer.minor[q];
            m[g] = static_cast<int>((idx / outer.stride[q]) % (outer.caps[g] + 1));
            minor += m[g];
        }
        m[outer.L] = u - minor;
        for (int g = 0; g < k; ++g) fits = fits && m[g] >= 0 && m[g] <= n[g];
        if (!fits) continue;
        const EdgeCounts e = edgeCounts(n, m, blockFirst, logAll, logFact);
        const double w = std::exp(e.logWeight);
        upper += w * tailAt(law, twoJ - e.shift, true);
        lower += w * tailAt(law, twoJ - e.shift, false);
    }
    upper = std::min(1.0, upper);
    lower = std::min(1.0, lower);
}
