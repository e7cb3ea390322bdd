// A null law of the Jonckheere-Terpstra statistic J as its two tails, and
// the p-value read from them. Plain C++, no R.
#ifndef ORDIX_NULLLAW_H
#define ORDIX_NULLLAW_H

#include <cstdint>
#include <vector>

// The law of J over the grid J = (first + i) / scale, i = 0 .. size - 1
// (scale 1 for untied samples, 2 when ties add halves): lower[i] =
// P(J <= value i), upper[i] = P(J >= value i). Each tail is summed from its
// own end, so a tail far out keeps its relative accuracy; probabilities are
// scaled at every step of the computation and never overflow (values below
// the smallest double, about 1e-308, are 0).
struct NullLaw {
    int scale = 1;
    std::int64_t first = 0;
    std::vector<double> lower;
    std::vector<double> upper;
    std::size_t bytes() const { return sizeof(NullLaw) + 16 * lower.size(); }
    // fills both tails from point probabilities over the grid
    void setFromPoints(const std::vector<double>& p, std::int64_t firstValue, int gridScale);
};

// Which tail a p-value is for, numbered as the scan's alternatives.
enum class TailSide { TwoSided = 0, Upper = 1, Lower = 2 };

// p-value of the observed J (on the law's grid) with the plain tails:
// "increasing" P(J >= j), "decreasing" P(J <= j), two-sided twice the
// smaller of the two, at most 1 (the convention of clinfun's exact test).
// The plain tail is conservative for a discrete law: the type I error never
// exceeds alpha.
double lawPValue(const NullLaw& law, double j, TailSide side);

#endif
