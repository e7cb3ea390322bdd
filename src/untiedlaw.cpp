/*
 * Builds the exact null law of the Mann-Whitney U without ties, as a vector whose entry u is the
 * probability of U = u. Another function convolves two such vectors into the law of a sum, and a
 * cost estimate gauges the work of doing this group by group.
 */
#include "untiedlaw.h"

#include <algorithm>

#include "flushdenormals.h"

std::vector<double> mannWhitneyLaw(int m, int n) {
    FlushDenormals flush;
    if (m > n) std::swap(m, n);  // U and mn - U have one law
    // col[i] is p(.; i, j) for the current j; i ascending reads the new
    // col[i - 1] and the old col[i]
    std::vector<std::vector<double>> col(m + 1, std::vector<double>(1, 1.0));
    std::vector<double> next;
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= m; ++i) {
            const double wShift = static_cast<double>(j) / (i + j);
            const double wStay = static_cast<double>(i) / (i + j);
            const std::vector<double>& old = col[i];      // length i (j - 1) + 1
            const std::vector<double>& below = col[i - 1];  // length (i - 1) j + 1
            next.assign(static_cast<std::size_t>(i) * j + 1, 0.0);
            // If the largest value is in the group of j, it exceeds all i others and adds i to U;
            // otherwise it adds nothing. For i = j = 1 both weights are 0.5, giving {0.5, 0.5}.
            for (std::size_t u = 0; u < old.size(); ++u) next[u + i] = wShift * old[u];
            for (std::size_t u = 0; u < below.size(); ++u) next[u] += wStay * below[u];
            col[i].swap(next);
        }
    }
    return col[m];
}

double untiedLawCost(std::vector<int> sizes) {
    sizes.erase(std::remove(sizes.begin(), sizes.end(), 0), sizes.end());
    std::sort(sizes.begin(), sizes.end());
    double cost = 0, length = 1, before = sizes.empty() ? 0 : sizes[0];
    for (std::size_t g = 1; g < sizes.size(); ++g) {
        const double k = sizes[g];
        // Length of the law of this group against all smaller ones pooled: sizes 2 and 3 give 7
        // entries and a cost of 49 / 4 + 7 = 19.25.
        const double mw = k * before + 1;
        cost += mw * mw / 4 + length * mw;
        length += mw - 1;
        before += k;
    }
    return cost;
}

std::vector<double> convolveLaws(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.empty() || b.empty()) return std::vector<double>();
    FlushDenormals flush;
    std::vector<double> out(a.size() + b.size() - 1, 0.0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double ai = a[i];
        if (ai == 0.0) continue;
        double* o = out.data() + i;
        for (std::size_t k = 0; k < b.size(); ++k) o[k] += ai * b[k];
    }
    return out;
}
