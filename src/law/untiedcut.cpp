#include "untiedcut.h"

#include <algorithm>
#include <limits>

#include "pairlaw.h"

namespace {

// P(X >= x) of an untied law (grid 0 .. n - 1), exactly 1 and 0 outside its
// support
double upperAt(const NullLaw& law, std::int64_t x) {
    const std::int64_t n = static_cast<std::int64_t>(law.upper.size());
    return x <= 0 ? 1.0 : x >= n ? 0.0 : law.upper[x];
}

// max_a P(A >= a) P(B >= j - a); a null A is the point mass at 0. It falls
// as j grows (the tails do, and so do products and maxima of non-negative
// doubles), which the search relies on.
double upperBound(const NullLaw* a, const NullLaw& b, std::int64_t j) {
    if (!a) return upperAt(b, j);
    double best = 0;
    const std::int64_t n = static_cast<std::int64_t>(a->upper.size());
    for (std::int64_t x = 0; x < n; ++x) best = std::max(best, a->upper[x] * upperAt(b, j - x));
    return best;
}

// The sizes of key's groups without the largest, ascending, and the
// largest; returns the number of groups.
int splitLargest(std::uint64_t key, std::vector<int>& sizes, int& largest) {
    sizes.clear();
    for (; key; key >>= 8)
        if (key & 0xff) sizes.push_back(static_cast<int>(key & 0xff));
    const int k = static_cast<int>(sizes.size());
    std::sort(sizes.begin(), sizes.end());
    largest = k ? sizes.back() : 0;
    if (k) sizes.pop_back();
    return k;
}

}  // namespace

bool untiedSureRange(std::uint64_t key, int range, TailSide side, double threshold,
                     LawScratch& w, std::int32_t& lo, std::int32_t& hi, bool wait) {
    lo = 1;
    hi = 0;
    std::vector<int> sizes;
    int largest;
    const int k = splitLargest(key, sizes, largest);
    if (!(threshold >= kCutMinThreshold && threshold <= 1) || k < 2) return true;
    // range 2 of two groups is range 1
    if (range == 2 && k == 2) return true;
    const double c = (side == TailSide::TwoSided ? threshold / 2 : threshold) * (1 + 1e-6);
    std::int64_t rest = 0, squares = 0;
    for (int s : sizes) {
        rest += s;
        squares += static_cast<std::int64_t>(s) * s;
    }
    const std::int64_t pairsA = (rest * rest - squares) / 2;  // A's largest value
    // B (the largest group against the rest) and, for range 2, A (the other
    // groups), held here: the thread's table may drop them at the next lookup
    LawPtr a, b;
    b = untiedLawShared(std::vector<int>{static_cast<int>(rest), largest}, w, wait);
    if (range == 2 && b) a = untiedLawShared(sizes, w, wait);
    if (!b || (range == 2 && !a)) return false;
    const std::int64_t top = pairsA + static_cast<std::int64_t>(b->upper.size()) - 1;  // M
    // range 1: P(B >= j - a0) / 2, exact halving (k = 2: A is 0 and B is J)
    const std::int64_t a0 = pairsA / 2;
    const double half = k == 2 ? 1.0 : 0.5;
    const auto bound = [&](std::int64_t j) {
        return range == 1 ? half * upperAt(*b, j - a0) : upperBound(a.get(), *b, j);
    };
    // the largest j whose bound is at least c: the bound is c or more at
    // `in`, below c at `out` (beyond the support it is 0)
    if (!(bound(0) >= c)) return true;
    std::int64_t in = 0, out = top + 1;
    while (out - in > 1) {
        const std::int64_t mid = in + (out - in) / 2;
        (bound(mid) >= c ? in : out) = mid;
    }
    // the lower tail at j is sure from M - in on
    const std::int32_t none = std::numeric_limits<std::int32_t>::max();
    lo = side == TailSide::Upper ? -none : static_cast<std::int32_t>(top - in);
    hi = side == TailSide::Lower ? none : static_cast<std::int32_t>(in);
    return true;
}

UntiedCuts::Slot* UntiedCuts::fill(std::uint64_t key, LawScratch& w, bool wait) {
    Slot made;
    if (!wait && quiet > 0) {
        --quiet;
        return nullptr;
    }
    if (!untiedSureRange(key, 1, side, threshold, w, made.lo, made.hi, wait)) {
        quiet = kQuietMisses;
        return nullptr;
    }
    made.key = key;
    const bool full = 2 * (used + 1) > slots.size();
    if (full) {
        // grown (or, at the largest size, emptied), then placed afresh
        std::vector<Slot> old;
        old.swap(slots);
        const bool grow = old.size() < kMaxSlots;
        clear(grow ? 2 * old.size() : old.size());
        const std::size_t mask = slots.size() - 1;
        if (grow)
            for (const Slot& s : old) {
                if (s.key == 0) continue;
                std::size_t to = static_cast<std::size_t>((s.key * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
                while (slots[to].key != 0) to = (to + 1) & mask;
                slots[to] = s;
                ++used;
            }
    }
    const std::size_t mask = slots.size() - 1;
    std::size_t at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
    while (slots[at].key != 0) at = (at + 1) & mask;
    slots[at] = made;
    ++used;
    return &slots[at];
}

void UntiedCuts::clear(std::size_t size) {
    slots.assign(size, Slot());
    used = 0;
}
