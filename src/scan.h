// The scan drivers: every response column against every SNP, serial or on
// OpenMP threads. Plain C++ on pointers and sizes, no R: the R boundary only
// fixes the pointers.
#ifndef ORDIX_SCAN_H
#define ORDIX_SCAN_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "levels.h"
#include "order.h"
#include "pairs.h"
#include "toplist.h"

// Response columns that share one pass over the tiles.
constexpr int kColumnChunk = 32;

// Everything a column scan reads and writes, fixed before any thread starts.
// Strides are 64-bit so that cell offsets never overflow.
struct ScanData {
    const double* response;
    std::int64_t responseRows;
    const double* genotype;
    std::int64_t genotypeRows;
    int nSamples;
    int nResponses;
    int nSnps;
    bool topOnly;
    long outRows;
    double* standardized;  // outRows x nResponses
    double* raw;           // outRows x nResponses
    double* index;         // indexRows x nResponses
    std::int64_t indexRows;
    double naValue;  // R's NA_real_, stored for pairs with fewer than two groups
};


#ifdef ORDIX_FAULT_HOOK
// Test builds only: a response column whose first cell holds the first value
// fails as if its scratch memory could not be allocated; the second throws
// something outside the standard exception hierarchy.
constexpr double faultHookAlloc = -1.0e300;
constexpr double faultHookForeign = -2.0e300;
inline void injectFault(const ScanData& d, int c) {
    if (d.nSamples == 0) return;
    const double first = d.response[static_cast<std::int64_t>(c) * d.responseRows];
    if (first == faultHookAlloc) throw std::bad_alloc();
    if (first == faultHookForeign) throw 42;
}
#else
inline void injectFault(const ScanData&, int) {}
#endif

// A thread's working storage, sized before its first column. The kernels'
// scratch is on the heap: worker threads may have small stacks.
struct ScanScratch {
    std::vector<ColumnOrder> columns;
    std::vector<std::pair<double, int>> sortBuf;
    std::unique_ptr<PairScratch> pairs;
    std::unique_ptr<TileResult> tile;
    std::vector<TopEntry> topSort;
    void allocate(const SnpLevels& lv) {
        columns.resize(kColumnChunk);
        for (ColumnOrder& c : columns) {
            c.order.reserve(lv.nSamples);
            c.tieStart.reserve(lv.nSamples / 2 + 1);
            c.tieEnd.reserve(lv.nSamples / 2 + 1);
            c.missingRows.reserve(lv.nSamples);
        }
        sortBuf.reserve(lv.nSamples);
        pairs.reset(new PairScratch());
        pairs->allocate(lv);
        tile.reset(new TileResult());
    }
};

// Response columns [cBegin, cEnd) against every SNP. Columns are taken in
// chunks that share each tile while it is in cache; within a column the
// SNPs are still visited, and offered, in ascending order. Writes only the
// cells of these columns.
template <class Record>
void scanColumns(const ScanData& d, const SnpLevels& lv, int cBegin, int cEnd, ScanScratch& w) {
    std::vector<TopList<Record>> lists(kColumnChunk);
    TileResult& res = *w.tile;
    for (int c0 = cBegin; c0 < cEnd; c0 += kColumnChunk) {
        const int nc = std::min(kColumnChunk, cEnd - c0);
        for (int i = 0; i < nc; ++i) {
            const std::int64_t c = c0 + i;
            w.columns[i].build(d.response + c * d.responseRows, d.nSamples, w.sortBuf);
            if (d.topOnly)
                lists[i] = TopList<Record>(d.outRows, d.standardized + c * d.outRows,
                                           d.raw + c * d.outRows, d.index + c * d.indexRows);
        }
        for (int t = 0; t < lv.nTiles; ++t) {
            const TilePlan plan = planTile(lv, t);
            for (int i = 0; i < nc; ++i) {
                tilePairs(lv, t, plan, w.columns[i], *w.pairs, res);
                const std::int64_t cellBase = static_cast<std::int64_t>(c0 + i) * d.outRows;
                for (int j = 0; j < plan.lanes; ++j) {
                    const int s = plan.firstSnp + j;
                    if (d.topOnly) {
                        if (res.testable[j]) lists[i].offer(Record(res.jStar[j], res.j[j], s));
                    } else if (res.testable[j]) {
                        d.standardized[cellBase + s] = res.jStar[j];
                        d.raw[cellBase + s] = res.j[j];
                    } else {
                        d.standardized[cellBase + s] = d.naValue;
                        d.raw[cellBase + s] = d.naValue;
                    }
                }
            }
        }
        if (d.topOnly)
            for (int i = 0; i < nc; ++i) lists[i].finish(w.topSort);
    }
}

// Whole scans of every response column into the cells d points at. The
// parallel one spreads the columns over at most threadCount OpenMP threads
// and raises, on the calling thread, the first failure met inside them.
void scanSerial(const ScanData& d);
void scanParallel(const ScanData& d, int threadCount);

#endif
