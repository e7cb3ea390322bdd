// Response order: one response column sorted once, shared by all its pairs.
#ifndef ORDIX_ORDER_H
#define ORDIX_ORDER_H

#include <vector>

#include "radixsort.h"

// One response column: rows with a response, by ascending value, the tie
// blocks (runs of >= 2 equal values, as [start, end) positions in `order`)
// and the rows without a response.
struct ColumnOrder {
    std::vector<int> order;
    std::vector<int> tieStart;
    std::vector<int> tieEnd;
    std::vector<int> missingRows;
    void build(const double* y, int nSamples, RadixScratch& sort);
};

#endif
