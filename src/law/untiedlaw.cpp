#include "untiedlaw.h"

#include <algorithm>
#include <functional>

#include "flushdenormals.h"

void mannWhitneyLaws(int m, int n, int mMax,
                     const std::function<void(int, int, std::vector<double>&&)>& keep) {
    FlushDenormals flush;
    if (m > n) std::swap(m, n);  // U and mn - U have one law
    const int total = m + n;
    mMax = std::max(m, std::min(mMax, total / 2));
    // column i holds p(.; i, j) for the current j, all in one block (column i
    // at off[i], room for i n + 1 values); i ascending reads the new column
    // i - 1 and updates column i in place
    std::vector<std::size_t> off(mMax + 2, 0);
    for (int i = 0; i <= mMax; ++i) off[i + 1] = off[i] + static_cast<std::size_t>(i) * n + 1;
    std::vector<double> cols(off[mMax + 1], 0.0);
    for (int i = 0; i <= mMax; ++i) cols[off[i]] = 1.0;
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= mMax; ++i) {
            const double wShift = static_cast<double>(j) / (i + j);
            const double wStay = static_cast<double>(i) / (i + j);
            double* col = cols.data() + off[i];            // length i (j - 1) + 1 -> i j + 1
            const double* below = cols.data() + off[i - 1];  // length (i - 1) j + 1
            const long len = static_cast<long>(i) * j + 1;
            const long belowLen = static_cast<long>(i - 1) * j + 1;  // >= i
            // new[u] = wShift old[u - i] (u >= i) + wStay below[u] (u < belowLen),
            // from the top down in runs of at most i entries, each reading
            // only old entries below itself
            for (long top = len; top > i;) {
                const long lo = std::max<long>(top - i, i);
                double* __restrict dst = col + lo;
                const double* __restrict src = col + lo - i;
                const double* __restrict add = below + lo;
                const long count = top - lo, split = std::min(std::max(belowLen - lo, 0L), count);
#pragma omp simd
                for (long k = 0; k < split; ++k) dst[k] = wShift * src[k] + wStay * add[k];
#pragma omp simd
                for (long k = split; k < count; ++k) dst[k] = wShift * src[k];
                top = lo;
            }
            for (long u = 0; u < i; ++u) col[u] = wStay * below[u];
        }
        const int i = total - j;
        if (i >= m && i <= mMax && i <= j)
            keep(i, j, std::vector<double>(cols.begin() + off[i],
                                           cols.begin() + off[i] + static_cast<std::size_t>(i) * j + 1));
    }
    // n = 0: the point mass at 0
    if (n == 0) keep(0, 0, std::vector<double>(1, 1.0));
}

std::vector<double> mannWhitneyLaw(int m, int n) {
    std::vector<double> out;
    mannWhitneyLaws(m, n, 0, [&](int, int, std::vector<double>&& law) { out = std::move(law); });
    return out;
}

double untiedLawCost(std::vector<int> sizes) {
    sizes.erase(std::remove(sizes.begin(), sizes.end(), 0), sizes.end());
    std::sort(sizes.begin(), sizes.end());
    double cost = 0, length = 1, before = sizes.empty() ? 0 : sizes[0];
    for (std::size_t g = 1; g < sizes.size(); ++g) {
        const double k = sizes[g];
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
        double* __restrict o = out.data() + i;
        const double* __restrict bk = b.data();
        const std::size_t nb = b.size();
#pragma omp simd
        for (std::size_t k = 0; k < nb; ++k) o[k] += ai * bk[k];
    }
    return out;
}
