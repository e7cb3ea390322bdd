/*
 * Sums point probabilities into two cumulative tails and reads p-values off them by grid index.
 */
#include "nulllaw.h"

#include <algorithm>
#include <cmath>

void NullLaw::setFromPoints(const std::vector<double>& p, std::int64_t firstValue,
                            int gridScale) {
    scale = gridScale;
    first = firstValue;
    const std::size_t n = p.size();
    lower.assign(n, 0.0);
    upper.assign(n, 0.0);
    double acc = 0.0;
    // The cap touches the stored value, not the running sum. Points 0.25, 0.5, 0.25 give lower
    // 0.25, 0.75, 1.
    for (std::size_t i = 0; i < n; ++i) lower[i] = std::min(1.0, acc += p[i]);
    acc = 0.0;
    for (std::size_t i = n; i-- > 0;) upper[i] = std::min(1.0, acc += p[i]);
}

double lawPValue(const NullLaw& law, double j, TailSide side) {
    const std::int64_t at = std::llround(j * law.scale) - law.first;
    const std::int64_t n = static_cast<std::int64_t>(law.lower.size());
    // outside the support one tail is 0 and the other 1
    const double lo = at < 0 ? 0.0 : at >= n ? 1.0 : law.lower[at];
    const double up = at < 0 ? 1.0 : at >= n ? 0.0 : law.upper[at];
    switch (side) {
    case TailSide::Upper: return up;
    case TailSide::Lower: return lo;
    // Both tails include the observed point, so doubling can pass 1: tails of 0.75 give 1.5, cut
    // to 1.
    default: return std::min(1.0, 2 * std::min(lo, up));
    }
}
