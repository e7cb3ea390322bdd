// Response order: one response column sorted once, shared by all its pairs.
#ifndef ORDIX_ORDER_H
#define ORDIX_ORDER_H

#include <cstdint>
#include <vector>

#include "pairshape.h"
#include "radixsort.h"

// One response column: rows with a response, by ascending value, the tie
// blocks (runs of >= 2 equal values, as [start, end) positions in `order`)
// and the rows without a response.
struct ColumnOrder {
    std::vector<int> order;
    std::vector<int> tieStart;
    std::vector<int> tieEnd;
    std::vector<int> missingRows;
    ScoreMoments scores;  // of the midranks of the rows with a response
    std::uint64_t id = 0;  // distinct for every build, so that what is derived from it may be kept
    void build(const double* y, int nSamples, RadixScratch& sort);
};

// An id no build has given, for an order made otherwise (a shuffle's).
std::uint64_t freshOrderId();

#endif
