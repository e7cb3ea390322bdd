/*
 * Computes the exact distribution of 2J for groups of fixed sizes whose responses come in blocks
 * of ties, by moving probability block by block over a table of states. A state says how many
 * samples of each group the blocks so far have taken, and holds the distribution of 2J reached
 * with those counts. For each block a first pass sizes the next layer of states and a second fills
 * it, after which the layers swap. After the last block one state holds the whole law, which goes
 * to the caller's NullLaw. A call that would pass the budget returns false instead.
 */
#include "conditionallaw.h"

#include <algorithm>
#include <cmath>

#include "flushdenormals.h"

int TiePattern::samples() const {
    int n = 0;
    for (const auto& r : blockRuns) n += r.first * r.second;
    return n;
}

// Equal sizes merge only when adjacent, so the order of the blocks survives: 1, 1, 3, 1 is kept as
// (1,2), (3,1), (1,1).
void TiePattern::addBlock(int size) {
    if (!blockRuns.empty() && blockRuns.back().first == size) ++blockRuns.back().second;
    else blockRuns.emplace_back(size, 1);
}

namespace {

// One state's distribution of 2J over [lo, lo + p.size()).
struct StateLaw {
    std::int64_t lo = 0;
    // hi < lo marks a state that no move has reached.
    std::int64_t hi = -1;  // range being built, for the next block
    // p[i] is the probability of being in this state with 2J = lo + i, so a layer's entries sum to
    // 1 over all its states, not within each.
    std::vector<double> p;
};

}  // namespace

// The group sizes must sum to pattern.samples(), or the last state is not the full one. law is
// written only at the end, so a false return leaves it as it was.
bool conditionalLaw(const TiePattern& pattern, const LawBudget& budget, NullLaw& law) {
    FlushDenormals flush;
    const std::vector<int>& n = pattern.groups;
    const int k = static_cast<int>(n.size());
    const int total = pattern.samples();
    std::vector<int> blocks;
    blocks.reserve(pattern.blockRuns.size());
    for (const auto& r : pattern.blockRuns)
        for (int i = 0; i < r.second; ++i) blocks.push_back(r.first);
    // 2M: twice the between-group pairs
    std::int64_t twoM = 0, sumSq = 0;
    for (int g = 0; g < k; ++g) sumSq += static_cast<std::int64_t>(n[g]) * n[g];
    // Groups of 2 and 3: 25 - 13 = 12, twice their 6 pairs.
    twoM = static_cast<std::int64_t>(total) * total - sumSq;
    const std::size_t largestBlock =
        std::max_element(blocks.begin(), blocks.end()) - blocks.begin();
    // A largest block in the first half is moved to the second by running the blocks backwards;
    // the result is mirrored at the end.
    const bool reversed = largestBlock < blocks.size() / 2;
    if (reversed) std::reverse(blocks.begin(), blocks.end());

    // The largest group gets no digit in the state, as its count follows from the samples used:
    // sizes 2, 3 and 10 need 3 * 4 = 12 states, not 132.
    const int L = static_cast<int>(std::max_element(n.begin(), n.end()) - n.begin());
    std::vector<int> minor;  // group numbers of the states' counts
    for (int g = 0; g < k; ++g)
        if (g != L) minor.push_back(g);
    const int r = static_cast<int>(minor.size());
    std::vector<std::int64_t> stride(r + 1, 1);
    // Mixed-radix index: minor groups of 2 and 3 have strides 1 and 3, so counts (1, 2) are state
    // 7.
    for (int q = 0; q < r; ++q) stride[q + 1] = stride[q] * (n[minor[q]] + 1);
    const std::int64_t states = stride[r];
    if (static_cast<double>(states) > budget.cells) return false;

    // Logs, since 171! is already beyond a double.
    std::vector<double> logFact(total + 1, 0.0);
    for (int i = 1; i <= total; ++i) logFact[i] = logFact[i - 1] + std::log(static_cast<double>(i));
    auto logChoose = [&](int a, int b) { return logFact[a] - logFact[b] - logFact[a - b]; };

    std::vector<StateLaw> cur(states), next(states);
    cur[0].p.assign(1, 1.0);
    double operations = 0;
    std::vector<int> c(k), a(k), aq(r), limit(r);
    int used = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const int t = blocks[b];
        const double logAll = logChoose(total - used, t);
        double planned = 0;
        for (int pass = 0; pass < 2; ++pass) {
            // pass 0 finds each next state's range and the block's work, pass 1
            // moves the mass; a block past the budget is refused before its work
            if (pass == 1) {
                if (operations + planned > budget.operations) return false;
                double cells = 0;
                for (StateLaw& s : next) {
                    // An empty p makes the next block skip this state.
                    if (s.hi < s.lo) { s.p.clear(); continue; }
                    s.p.assign(static_cast<std::size_t>(s.hi - s.lo + 1), 0.0);
                    cells += static_cast<double>(s.p.size());
                }
                if (cells > budget.cells) return false;
            }
            for (std::int64_t idx = 0; idx < states; ++idx) {
                const StateLaw& from = cur[idx];
                if (from.p.empty()) continue;
                int minorUsed = 0;
                for (int q = 0; q < r; ++q) {
                    const int cq = static_cast<int>((idx / stride[q]) % (n[minor[q]] + 1));
                    c[minor[q]] = cq;
                    minorUsed += cq;
                }
                c[L] = used - minorUsed;
                if (c[L] < 0 || c[L] > n[L]) continue;
                // every composition of the block over the minor groups
                std::fill(aq.begin(), aq.end(), 0);
                for (int q = 0; q < r; ++q) limit[q] = std::min(t, n[minor[q]] - c[minor[q]]);
                while (true) {
                    int sumA = 0;
                    for (int q = 0; q < r; ++q) sumA += aq[q];
                    const int aL = t - sumA;
                    if (aL >= 0 && aL <= n[L] - c[L]) {
                        for (int q = 0; q < r; ++q) a[minor[q]] = aq[q];
                        a[L] = aL;
                        // Twice the pairs with a lower group's earlier sample, plus one for each
                        // tie within the block: c = (1, 0) and a = (1, 1) give 2 + 1 = 3.
                        std::int64_t shift = 0, belowC = 0, belowA = 0;
                        for (int g = 0; g < k; ++g) {
                            shift += 2 * a[g] * belowC + a[g] * belowA;
                            belowC += c[g];
                            belowA += a[g];
                        }
                        std::int64_t to = idx;
                        // No digit carries, as limit keeps each count within its group's size.
                        for (int q = 0; q < r; ++q) to += aq[q] * stride[q];
                        StateLaw& dest = next[to];
                        const std::int64_t lo = from.lo + shift;
                        const std::int64_t hi = lo + static_cast<std::int64_t>(from.p.size()) - 1;
                        if (pass == 0) {
                            planned += static_cast<double>(from.p.size());
                            if (dest.hi < dest.lo) { dest.lo = lo; dest.hi = hi; }
                            else { dest.lo = std::min(dest.lo, lo); dest.hi = std::max(dest.hi, hi); }
                        } else {
                            double lp = logChoose(n[L] - c[L], aL) - logAll;
                            for (int q = 0; q < r; ++q)
                                lp += logChoose(n[minor[q]] - c[minor[q]], aq[q]);
                            // The chance that the block splits this way among the samples left:
                            // from groups 2 and 1, a block of one takes the smaller group with
                            // 1/3.
                            const double w = std::exp(lp);
                            double* out = dest.p.data() + (lo - dest.lo);
                            const std::size_t len = from.p.size();
                            for (std::size_t u = 0; u < len; ++u) out[u] += w * from.p[u];
                            operations += static_cast<double>(len);
                            if (operations > budget.operations) return false;
                        }
                    }
                    // next composition (odometer, each count up to its limit)
                    int q = 0;
                    while (q < r && ++aq[q] > limit[q]) aq[q++] = 0;
                    if (q == r) break;
                }
            }
        }
        cur.swap(next);
        // The old layer must be emptied, or its ranges would widen those pass 0 finds for the next
        // block.
        for (StateLaw& s : next) {
            s.p.clear();
            s.lo = 0;
            s.hi = -1;
        }
        used += t;
    }
    // Every minor count is at its group's size here, the highest index.
    const StateLaw& end = cur[states - 1];
    if (!reversed) {
        law.setFromPoints(end.p, end.lo, 2);
    } else {
        // 2J = 2M - 2J' for the reversed order
        std::vector<double> flipped(end.p.rbegin(), end.p.rend());
        // The largest 2J' becomes the smallest 2J: with 2M = 12 and 2J' over 0..5, the flipped
        // points start at 7.
        const std::int64_t first = twoM - (end.lo + static_cast<std::int64_t>(end.p.size()) - 1);
        law.setFromPoints(flipped, first, 2);
    }
    return true;
}
