// One response column in ascending order, with its tie blocks.
#include "order.h"

#include <algorithm>

#include "missing.h"

void ColumnOrder::build(const double* y, int nSamples,
                        std::vector<std::pair<double, int>>& sortBuf) {
    sortBuf.clear();
    missingRows.clear();
    for (int r = 0; r < nSamples; ++r) {
        if (isMissing(y[r])) missingRows.push_back(r);
        else sortBuf.emplace_back(y[r], r);
    }
    // the order inside a run of equal values is irrelevant
    std::sort(sortBuf.begin(), sortBuf.end(),
              [](const std::pair<double, int>& a, const std::pair<double, int>& b) {
                  return a.first < b.first;
              });
    order.clear();
    tieStart.clear();
    tieEnd.clear();
    const int m = static_cast<int>(sortBuf.size());
    for (int i = 0; i < m;) {
        int e = i + 1;
        while (e < m && sortBuf[e].first == sortBuf[i].first) ++e;
        if (e - i > 1) {
            tieStart.push_back(i);
            tieEnd.push_back(e);
        }
        for (; i < e; ++i) order.push_back(sortBuf[i].second);
    }
}
