// The scan drivers: every response column against every SNP, serial or on
// OpenMP threads. Plain C++ on pointers and sizes, no R: the R boundary only
// fixes the pointers.
#ifndef ORDIX_SCAN_H
#define ORDIX_SCAN_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "lanelaw.h"
#include "levels.h"
#include "order.h"
#include "pairs.h"
#include "normal.h"
#include "toplist.h"

// Direction of the trend a p-value is for.
enum class Alternative { TwoSided = 0, Increasing = 1, Decreasing = 2 };

// p-value of a standard normal J* for the alternative, as
// 2 * pnorm(-|z|), pnorm(z, lower.tail = FALSE) and pnorm(z) give it in R.
inline double trendPValue(double z, Alternative alt) {
    switch (alt) {
    case Alternative::Increasing: return normal::pnorm(z, false, false);
    case Alternative::Decreasing: return normal::pnorm(z, true, false);
    default: return 2 * normal::pnorm(-std::fabs(z), true, false);
    }
}

// Response columns that share one pass over the tiles.
constexpr int kColumnChunk = 32;

// Everything a column scan reads and writes, fixed before any thread starts.
// Strides are 64-bit so that cell offsets never overflow. The fields after
// naValue are used by the one-pass scan only; zero-initialized they give the
// registered routines' behaviour.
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
    double* raw;           // outRows x nResponses, or null: J not kept (all pairs)
    double* index;         // indexRows x nResponses
    std::int64_t indexRows;
    double naValue;  // R's NA_real_, stored for pairs with fewer than two groups

    double* pValue = nullptr;  // outRows x nResponses, or null: no p-values
    Alternative alternative = Alternative::TwoSided;
    bool hitsOnly = false;     // keep the pairs with p below pThreshold, no cells
    double pThreshold = 0.0;
    // which null laws give the p-values (see pairlaw.h), and per cell the
    // law that gave each (as pValue), or null
    ExactMode exact = ExactMode::Never;
    std::int32_t* law = nullptr;
    // a pair whose kept responses are all equal has no test (the registered
    // routines give it a NaN J* and list it)
    bool needSpread = false;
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

// A pair kept by a threshold scan (0-based column and SNP).
struct Hit {
    int column;
    int snp;
    int kept;
    double j;
    double jStar;
    double p;
    std::int32_t law;
};

// What one thread gives beside the cells it writes: its hits, its count of
// pairs with a p-value per response column, and, when threads share the
// SNPs of a column, its own top list of each column (lists of length
// listLength, in cells of outRows per column).
struct ThreadOutput {
    std::vector<Hit> hits;
    std::vector<double> tests;
    std::vector<double> topJStar, topRaw, topIndex, topP;
    std::vector<std::int32_t> topLaw;
    std::vector<long> listLength;
};

// A thread's working storage, sized before its first column. The kernels'
// scratch is on the heap: worker threads may have small stacks.
struct ScanScratch {
    std::vector<ColumnOrder> columns;
    RadixScratch sort;
    std::unique_ptr<PairScratch> pairs;
    std::unique_ptr<TileResult> tile;
    TopScratch top;
    LawScratch laws;
    void allocate(const SnpLevels& lv) {
        columns.resize(kColumnChunk);
        for (ColumnOrder& c : columns) {
            c.order.reserve(lv.nSamples);
            c.tieStart.reserve(lv.nSamples / 2 + 1);
            c.tieEnd.reserve(lv.nSamples / 2 + 1);
            c.missingRows.reserve(lv.nSamples);
        }
        sort.reserve(lv.nSamples);
        pairs.reset(new PairScratch());
        pairs->allocate(lv);
        tile.reset(new TileResult());
        top.buffers.resize(kColumnChunk);
    }
};

// Response columns [cBegin, cEnd) against the SNPs of tiles [tBegin, tEnd).
// Columns are taken in chunks that share each tile while it is in cache;
// within a column the SNPs are still visited, and offered, in ascending
// order. Writes only the cells of these columns and SNPs. With ownLists the
// top lists go to out's own cells (threads then share a column's SNPs),
// otherwise straight to the column's result cells.
template <class Record>
void scanColumns(const ScanData& d, const SnpLevels& lv, int cBegin, int cEnd, int tBegin,
                 int tEnd, ScanScratch& w, ThreadOutput& out, bool ownLists) {
    std::vector<TopList<Record>> lists(kColumnChunk);
    TileResult& res = *w.tile;
    const long offers = std::min<long>(d.nSnps, static_cast<long>(tEnd - tBegin) * kTile);
    for (int c0 = cBegin; c0 < cEnd; c0 += kColumnChunk) {
        const int nc = std::min(kColumnChunk, cEnd - c0);
        for (int i = 0; i < nc; ++i) {
            const std::int64_t c = c0 + i;
            w.columns[i].build(d.response + c * d.responseRows, d.nSamples, w.sort);
            if (!d.topOnly) continue;
            if (ownLists) {
                lists[i] = TopList<Record>(d.outRows, offers, w.top, i,
                                           out.topJStar.data() + c * d.outRows,
                                           out.topRaw.data() + c * d.outRows,
                                           out.topIndex.data() + c * d.outRows);
                if (d.pValue)
                    lists[i].keepPValues(out.topP.data() + c * d.outRows,
                                         out.topLaw.data() + c * d.outRows);
            } else {
                lists[i] = TopList<Record>(d.outRows, offers, w.top, i,
                                           d.standardized + c * d.outRows, d.raw + c * d.outRows,
                                           d.index + c * d.indexRows);
                if (d.pValue)
                    lists[i].keepPValues(d.pValue + c * d.outRows,
                                         d.law ? d.law + c * d.outRows : nullptr);
            }
        }
        for (int t = tBegin; t < tEnd; ++t) {
            const TilePlan plan = planTile(lv, t);
            for (int i = 0; i < nc; ++i) {
                const int c = c0 + i;
                tilePairs(lv, t, plan, w.columns[i], *w.pairs, res);
                const std::int64_t cellBase = static_cast<std::int64_t>(c) * d.outRows;
                double tested = 0;
                // the lane's p-value and the law that gives it (pairlaw.h)
                auto pValue = [&](int j) {
                    const double js = res.jStar[j];
                    return lanePValue(d.exact, static_cast<TailSide>(d.alternative), lv,
                                      plan.firstSnp, w.columns[i], res, j,
                                      [&] { return trendPValue(js, d.alternative); }, w.laws);
                };
                for (int j = 0; j < plan.lanes; ++j) {
                    const int s = plan.firstSnp + j;
                    const bool ok = res.testable[j] && (res.spread[j] || !d.needSpread);
                    tested += ok && !std::isnan(res.jStar[j]);
                    if (d.hitsOnly) {
                        if (!ok || std::isnan(res.jStar[j])) continue;
                        const PairPValue pv = pValue(j);
                        if (pv.p < d.pThreshold)
                            out.hits.push_back(Hit{c, s, res.kept[j], res.j[j], res.jStar[j], pv.p,
                                                   static_cast<std::int32_t>(pv.law)});
                    } else if (d.topOnly) {
                        if (ok)
                            lists[i].offer(Record(res.jStar[j], res.j[j], s), [&] {
                                return std::isnan(res.jStar[j])
                                           ? PairPValue{d.naValue, LawUsed::Normal}
                                           : pValue(j);
                            });
                    } else {
                        const double js = ok ? res.jStar[j] : d.naValue;
                        d.standardized[cellBase + s] = js;
                        if (d.raw) d.raw[cellBase + s] = ok ? res.j[j] : d.naValue;
                        if (d.pValue) {
                            const bool has = ok && !std::isnan(js);
                            const PairPValue pv =
                                has ? pValue(j) : PairPValue{d.naValue, LawUsed::Normal};
                            d.pValue[cellBase + s] = pv.p;
                            if (d.law) d.law[cellBase + s] = static_cast<std::int32_t>(pv.law);
                        }
                    }
                }
                if (!out.tests.empty()) out.tests[c] += tested;
            }
        }
        if (d.topOnly)
            for (int i = 0; i < nc; ++i) {
                lists[i].finish();
                if (ownLists) out.listLength[c0 + i] = lists[i].length();
                else if (!out.listLength.empty()) out.listLength[c0 + i] = lists[i].length();
            }
    }
}

// The parallel engine's own name for the ranked record.
using JTscoreMP = JTscore;

// Whole scans of every response column into the cells d points at. The
// parallel one spreads the columns over at most threadCount OpenMP threads
// and raises, on the calling thread, the first failure met inside them. It
// sets the process-wide OpenMP default to its thread count, once per call,
// as the registered routine "ordix_ordixmp" always has; the one-pass scan
// below passes its count to its own parallel region instead.
void scanSerial(const ScanData& d);
void scanParallel(const ScanData& d, int threadCount);

// Everything the one-pass scan gives beside the cells of d: the hits of a
// threshold scan ordered by SNP, then response column; per response column
// the pairs with a p-value and, in top mode, the SNPs listed.
struct ScanSummary {
    std::vector<Hit> hits;
    std::vector<double> tests;
    std::vector<long> listed;
};

// The one-pass scan on at most threadCount threads, passed to the parallel
// region itself (the process-wide OpenMP default is left alone). With fewer
// response columns than threads the threads share each column's SNP tiles.
// Top mode also fills d.pValue (and d.law) for the listed SNPs.
ScanSummary scanOnePass(const ScanData& d, int threadCount);

// After fork() only the calling thread exists in the child, and OpenMP
// runtimes that kept a thread pool in the parent hang in it: children scan
// on one thread. markForkedChild() is installed as a pthread_atfork child
// handler by the R boundary.
void markForkedChild();
bool inForkedChild();

#endif
