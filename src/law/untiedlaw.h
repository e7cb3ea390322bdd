// The exact null law of J for untied samples, given the group sizes: every
// ordering of the responses is equally likely, so J is the sum over the
// groups (in any fixed order) of the Mann-Whitney count of each group
// against the groups before it, and those counts are independent. Its
// generating function is the q-multinomial coefficient, the product of
// q-binomials. Plain C++, no R.
#ifndef ORDIX_UNTIEDLAW_H
#define ORDIX_UNTIEDLAW_H

#include <functional>
#include <vector>

#include "nulllaw.h"

// Point probabilities of the Mann-Whitney count U = 0 .. m n of two untied
// samples of sizes m and n, by the recursion on the largest value (it is in
// the second sample with probability n / (m + n), beating all m of the
// first, else in the first, beating none):
//   p(u; i, j) = j/(i+j) p(u - i; i, j - 1) + i/(i+j) p(u; i - 1, j),
// in probabilities, so nothing overflows. About m^2 n^2 / 4 operations and
// min(m,n)^2 max(m,n) / 2 doubles.
std::vector<double> mannWhitneyLaw(int m, int n);

// The same recursion run for every i up to mMax (at most (m + n) / 2), which
// also gives the laws of the other pairs of sizes with the same total:
// keep(i, j, law) receives the law of (i, j) for every i + j = m + n with
// min(m, n) <= i <= mMax, i <= j, bit for bit as mannWhitneyLaw(i, j) gives
// it (column i of the recursion never reads a column above it). Costs about
// mMax^2 max(m, n)^2 / 4 operations.
void mannWhitneyLaws(int m, int n, int mMax,
                     const std::function<void(int, int, std::vector<double>&&)>& keep);

// Operations the untied law of these sizes takes (for the caps).
double untiedLawCost(std::vector<int> sizes);

// The law of J for the group sizes (empty groups ignored; the order of the
// groups does not matter), Mann-Whitney laws convolved in ascending order
// of size. mw(m, n) gives the Mann-Whitney law (so that a caller may cache
// it).
template <class MannWhitney>
NullLaw untiedLaw(std::vector<int> sizes, MannWhitney mw);

// the convolution of two point laws by direct sums of non-negative terms
std::vector<double> convolveLaws(const std::vector<double>& a, const std::vector<double>& b);

#include <algorithm>

template <class MannWhitney>
NullLaw untiedLaw(std::vector<int> sizes, MannWhitney mw) {
    sizes.erase(std::remove(sizes.begin(), sizes.end(), 0), sizes.end());
    std::sort(sizes.begin(), sizes.end());
    std::vector<double> p(1, 1.0);
    long before = sizes.empty() ? 0 : sizes[0];
    for (std::size_t g = 1; g < sizes.size(); ++g) {
        const int k = sizes[g];
        const int small = static_cast<int>(std::min<long>(k, before));
        const int large = static_cast<int>(std::max<long>(k, before));
        p = convolveLaws(p, *mw(small, large));
        before += k;
    }
    NullLaw law;
    law.setFromPoints(p, 0, 1);
    return law;
}

#endif
