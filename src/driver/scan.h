// The scan drivers: every response column against every SNP, serial or on
// OpenMP threads. Plain C++ on pointers and sizes, no R: the R boundary only
// fixes the pointers.
#ifndef ORDIX_SCAN_H
#define ORDIX_SCAN_H

#include <algorithm>
#include <atomic>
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
#include "threads.h"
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

// trendPValue() of z[0], ..., z[n - 1] into p, the same doubles, the tails
// formed over the lanes together (normal::lowerTails): pnorm(z, lower.tail =
// FALSE) is pnorm(-z) to the bit, since every step of the algorithm is
// symmetric in the sign of z.
inline void trendPValues(const double* z, double* p, int n, Alternative alt) {
    constexpr int kChunk = 32;
    double w[kChunk];
    for (int base = 0; base < n; base += kChunk) {
        const int m = std::min(kChunk, n - base);
        for (int i = 0; i < m; ++i) {
            const double v = z[base + i];
            w[i] = alt == Alternative::Increasing ? -v
                 : alt == Alternative::Decreasing ? v : -std::fabs(v);
        }
        normal::lowerTails(w, p + base, m);
        if (alt == Alternative::TwoSided)
            for (int i = 0; i < m; ++i) p[base + i] *= 2;
    }
}

// How far a J* lies toward the alternative: |z|, z or -z. The p-value of
// trendPValue() falls as it grows.
inline double extremeness(double z, Alternative alt) {
    return alt == Alternative::Increasing ? z : alt == Alternative::Decreasing ? -z : std::fabs(z);
}

// The extremeness at or below which no pair has p < threshold, found once
// per scan: the largest extremeness found with p >= threshold, less a margin
// far wider than any rounding of the tail, so that pairs beyond it are
// compared by their p-values and the pairs kept are exactly those with
// p < threshold. -Inf when every pair may be kept.
double keepCutoff(double threshold, Alternative alt);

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
    double keepAbove = -HUGE_VAL;  // see keepCutoff(); pairs at or below get no tail
    // the same for tied pairs under the default exact rule, which may
    // give a pair below the conditional law's gate an exact p-value
    double keepAboveTied = -HUGE_VAL;

    // where the genotype comes from: null for the double matrix `genotype`;
    // SNP s of the call is column inputFirst + s of the source
    const GenotypeInput* input = nullptr;
    std::int64_t inputFirst = 0;
    // every response column's order, built once for the scan's calls, or null
    const std::vector<ColumnOrder>* orders = nullptr;
    // called on the calling thread between batches of tiles, outside any
    // parallel region; may throw to end the scan
    void (*poll)(void*) = nullptr;
    void* pollData = nullptr;
    // the call's index of SNP 0 of the levels being scanned: the one-pass
    // scan converts and scans its SNPs a batch of tiles at a time
    int snpOffset = 0;
    // top mode, per column: the rows of the earlier batches' list in the
    // cells, which this batch's list starts from; null for none
    const long* priorListed = nullptr;
    // which null laws give the p-values (see pairlaw.h), and per cell the
    // law that gave each (as pValue), or null
    ExactMode exact = ExactMode::Never;
    std::int32_t* law = nullptr;
    // a pair whose kept responses are all equal has no test (the registered
    // routines give it a NaN J* and list it)
    bool needSpread = false;
    // each pair's concordance (2J - M) / M (see Hit) in the cells of
    // standardized (all pairs, or a top list's rows), or null: not asked for
    double* effect = nullptr;
    // all pairs without a law matrix (law null): the cells whose p-value is
    // exact are listed instead (ThreadOutput::exactCells)
    bool listExactCells = false;
    // threshold scans by the default rule: per SNP of the batch, the range
    // of J that needs no law for the columns without missing responses
    // (packCut()), found by whichever thread needs it first; kNoCut until
    // then. Null: none kept.
    std::atomic<std::uint64_t>* snpCuts = nullptr;
};

// A SNP's range [lo, hi] of J (lo <= hi) as snpCuts keeps it, and the value
// that stands for none yet (an empty range, never kept).
inline std::uint64_t packCut(double lo, double hi) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(lo)))
               << 32 |
           static_cast<std::uint32_t>(static_cast<std::int32_t>(hi));
}
const std::uint64_t kNoCut = packCut(1, 0);
inline double cutLow(std::uint64_t v) { return static_cast<std::int32_t>(v >> 32); }
inline double cutHigh(std::uint64_t v) { return static_cast<std::int32_t>(v & 0xffffffffu); }

// A pair short of the threshold's cutoff needs no tail when its law is sure
// to be the normal one: always with exact = FALSE; by the default rule for an
// untied pair of more than kUntiedExactSamples, or a tied pair whose normal
// p-value is also at least the conditional law's gate; never with exact =
// TRUE. By the default rule an untied pair of at most kUntiedExactSamples
// needs none when its J lies where its exact p-value is surely not below
// the threshold (untiedCut()). Above: the pair needs no tail; Maybe: it
// does; with wait false an untied pair may also come out Later, and lo, hi
// receive the range of J that needs no law (see untiedCut()).
inline CutVerdict cutoffVerdict(const ScanData& d, const TileResult& res, int j, LawScratch& w,
                                bool wait, double* lo = nullptr, double* hi = nullptr) {
    const auto below = [&](double keepAbove) {
        return !(extremeness(res.jStar[j], d.alternative) > keepAbove) ? CutVerdict::Above
                                                                        : CutVerdict::Maybe;
    };
    switch (d.exact) {
    case ExactMode::Never: return below(d.keepAbove);
    case ExactMode::Auto:
        if (res.tied[j]) return below(d.keepAboveTied);
        if (untiedKeepsNormal(d.exact, res.kept[j])) return below(d.keepAbove);
        return untiedCut(laneFacts(res, j), static_cast<TailSide>(d.alternative), d.pThreshold,
                         j, w, wait, lo, hi);
    default: return CutVerdict::Maybe;
    }
}
// The same, waiting for any law it needs: true for Above.
inline bool belowCutoff(const ScanData& d, const TileResult& res, int j, LawScratch& w) {
    return cutoffVerdict(d, res, j, w, true) == CutVerdict::Above;
}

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
// effect: the concordance (2J - M) / M over the M sample pairs in different
// genotype groups; af, maSamples, maCount: the SNP's allele counts (see
// SnpLevels::calls), NaN and -1 unless its codes are 0/1/2.
struct Hit {
    int column;
    int snp;
    int kept;
    double j;
    double jStar;
    double p;
    double effect;
    double af = 0;
    int maSamples = 0;
    int maCount = 0;
    std::int32_t law = 0;
};

// What one thread gives beside the cells it writes: its hits, its count of
// pairs with a p-value per response column, and, when threads share the
// SNPs of a column, its own top list of each column (lists of length
// listLength, in cells of outRows per column).
struct ThreadOutput {
    std::vector<Hit> hits;
    std::vector<double> tests;
    std::vector<double> topJStar, topRaw, topIndex, topP, topEffect;
    std::vector<std::int32_t> topLaw;
    std::vector<long> listLength;
    std::vector<std::pair<int, double>> lowCodes;  // SNP of the call, lowest far code
    long long exactLaws = 0;  // all pairs: p-values from an exact law
    std::vector<std::pair<std::int64_t, std::int32_t>> exactCells;  // (cell, law), see ScanData
};

// An untied pair of a threshold scan put off because what decides it needs
// a law another thread is making (CutVerdict::Later): what its hit needs,
// its group sizes packed as UntiedCuts keys them.
struct PutOffPair {
    int column;
    int snp;  // of the call
    std::int32_t kept;
    double j, jStar, effect;
    std::uint64_t sizes;
};
// Pairs a thread holds put off before it decides them, waiting if need be
// (test builds: a few, so that this happens too).
#ifdef ORDIX_FAULT_HOOK
constexpr std::size_t kMaxPutOff = 7;
#else
constexpr std::size_t kMaxPutOff = 1 << 14;
#endif

// A thread's working storage, sized before its first column. The kernels'
// scratch is on the heap: worker threads may have small stacks.
struct ScanScratch {
    std::vector<ColumnOrder> columns;
    RadixScratch sort;
    std::unique_ptr<PairScratch> pairs;
    std::unique_ptr<TileResult> tile;
    TopScratch top;
    std::vector<TopEntry> prior;
    LawScratch laws;
    // called with tile t before its first column is scanned, or null: the
    // one-pass scan that converts each tile as its thread comes to it
    void (*readyTile)(void*, int) = nullptr;
    void* readyData = nullptr;
    std::vector<PutOffPair> putOff;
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

// Whether the rule is sure to give a pair the normal law, whose normal
// p-value is pNormal, by the gates of pairlaw.h: always with exact = FALSE;
// by the default rule an untied pair of more than kUntiedExactSamples, a
// tied pair whose normal p-value is at least the conditional law's gate.
inline bool normalLawSure(const ScanData& d, const TileResult& res, int j, double pNormal) {
    return res.tied[j] ? tiedKeepsNormal(d.exact, pNormal) : untiedKeepsNormal(d.exact, res.kept[j]);
}

// Decides the pairs put off by a threshold scan as scanColumns() decides a
// pair, waiting for the laws they need; their hits join out's (a threshold
// scan's hits are ordered after the scan).
inline void decidePutOff(const ScanData& d, ScanScratch& w, ThreadOutput& out) {
    const TailSide side = static_cast<TailSide>(d.alternative);
    for (const PutOffPair& q : w.putOff) {
        std::int32_t sizes[UntiedCuts::kGroups];
        const PairFacts f{q.kept, q.j, false, sizes, unpackGroupSizes(q.sizes, sizes)};
        if (untiedSurelyAbove(f, side, d.pThreshold, 0, w.laws)) continue;
        // untied with its sizes at hand: the pattern is never built
        const PairPValue pv = pairPValue(
            d.exact, side, f, [&] { return trendPValue(q.jStar, d.alternative); },
            [](TiePattern&) {}, w.laws);
        if (pv.p < d.pThreshold) {
            Hit h{q.column, q.snp, q.kept, q.j, q.jStar, pv.p, q.effect};
            h.law = static_cast<std::int32_t>(pv.law);
            out.hits.push_back(h);
        }
    }
    w.putOff.clear();
}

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
    const ColumnOrder* order[kColumnChunk];
    TileResult& res = *w.tile;
    const long offers = std::min<long>(d.nSnps, static_cast<long>(tEnd - tBegin) * kTile);
    for (int c0 = cBegin; c0 < cEnd; c0 += kColumnChunk) {
        const int nc = std::min(kColumnChunk, cEnd - c0);
        for (int i = 0; i < nc; ++i) {
            const std::int64_t c = c0 + i;
            if (d.orders) {
                order[i] = &(*d.orders)[c];
            } else {
                w.columns[i].build(d.response + c * d.responseRows, d.nSamples, w.sort);
                order[i] = &w.columns[i];
            }
            if (!d.topOnly) continue;
            if (ownLists) {
                lists[i] = TopList<Record>(d.outRows, offers, w.top, i,
                                           out.topJStar.data() + c * d.outRows,
                                           out.topRaw.data() + c * d.outRows,
                                           out.topIndex.data() + c * d.outRows);
                if (d.pValue)
                    lists[i].keepPValues(out.topP.data() + c * d.outRows,
                                         out.topLaw.data() + c * d.outRows);
                if (d.effect) lists[i].keepEffects(out.topEffect.data() + c * d.outRows);
            } else {
                lists[i] = TopList<Record>(d.outRows, offers + (d.priorListed ? d.priorListed[c] : 0),
                                           w.top, i, d.standardized + c * d.outRows,
                                           d.raw + c * d.outRows, d.index + c * d.indexRows);
                if (d.pValue)
                    lists[i].keepPValues(d.pValue + c * d.outRows,
                                         d.law ? d.law + c * d.outRows : nullptr);
                if (d.effect) lists[i].keepEffects(d.effect + c * d.outRows);
            }
            // the list of the earlier batches' SNPs, in SNP order, so that
            // the offers stay in ascending SNP order; their p-values, laws
            // and effect sizes come with them
            if (!ownLists && d.priorListed && d.priorListed[c] > 0) {
                const long m = d.priorListed[c];
                w.prior.resize(m);
                for (long r = 0; r < m; ++r) {
                    const std::int64_t cell = c * d.outRows + r;
                    w.prior[r] = topEntry(d.standardized[cell], d.raw[cell], d.index[c * d.indexRows + r],
                                          d.pValue ? d.pValue[cell] : 0.0, d.law ? d.law[cell] : 0,
                                          d.effect ? d.effect[cell] : 0.0);
                }
                std::sort(w.prior.begin(), w.prior.end(),
                          [](const TopEntry& a, const TopEntry& b) { return a.index < b.index; });
                for (const TopEntry& e : w.prior)
                    lists[i].offer(
                        Record(e.jStar, e.raw, static_cast<long>(e.index)),
                        [&] { return PairPValue{e.p, static_cast<LawUsed>(e.law)}; },
                        [&] { return e.effect; });
            }
        }
        // a threshold scan (its hits are ordered after the scan) starts each
        // thread's tiles at a point set by its columns, so that threads meet
        // the exact laws in different orders and make different ones at once
        const int nT = tEnd - tBegin;
        const int shift = d.hitsOnly ? static_cast<int>(static_cast<long long>(nT) * c0 /
                                                        std::max(1, d.nResponses))
                                     : 0;
        for (int step = 0; step < nT; ++step) {
            const int t = tBegin + (step + shift) % nT;
            if (w.readyTile) w.readyTile(w.readyData, t);
            const TilePlan plan = planTile(lv, t);
            for (int i = 0; i < nc; ++i) {
                const int c = c0 + i;
                tilePairs(lv, t, plan, *order[i], *w.pairs, res);
                const std::int64_t cellBase = static_cast<std::int64_t>(c) * d.outRows + d.snpOffset;
                double tested = 0;
                // all pairs: every lane's normal tail at once
                double normalTail[kTile];
                const bool allPairs = !d.hitsOnly && !d.topOnly && d.pValue;
                if (allPairs)
                    trendPValues(res.jStar, normalTail, plan.lanes, d.alternative);
                // a threshold scan's column without missing responses keeps
                // every called sample, so a lane's groups are its SNP's: once
                // one such column has found the SNP's range of J that needs
                // no law (d.snpCuts), the others, on any thread, test their
                // untied pairs against it alone
                const bool sameGroups = d.snpCuts && d.exact == ExactMode::Auto &&
                                        static_cast<int>(order[i]->order.size()) == d.nSamples;
                // the lane's p-value and the law that gives it (pairlaw.h)
                auto pValue = [&](int j) {
                    const double js = res.jStar[j];
                    return lanePValue(d.exact, static_cast<TailSide>(d.alternative), lv,
                                      plan.firstSnp, *order[i], res, j,
                                      [&] { return trendPValue(js, d.alternative); }, w.laws);
                };
                for (int j = 0; j < plan.lanes; ++j) {
                    const int s = plan.firstSnp + j;
                    const bool ok = res.testable[j] && (res.spread[j] || !d.needSpread);
                    tested += ok && !std::isnan(res.jStar[j]);
                    if (d.hitsOnly) {
                        // the tail only for pairs near or beyond the cutoff,
                        // or that an exact law may give a p-value (NaN is
                        // neither, and never kept)
                        if (!ok || std::isnan(res.jStar[j])) continue;
                        const bool shared = sameGroups && !res.tied[j];
                        const std::uint64_t cut =
                            shared ? d.snpCuts[s].load(std::memory_order_relaxed) : kNoCut;
                        if (cut != kNoCut && res.j[j] >= cutLow(cut) && res.j[j] <= cutHigh(cut))
                            continue;
                        double lo = 1, hi = 0;
                        const CutVerdict v = cutoffVerdict(d, res, j, w.laws, false, &lo, &hi);
                        // every thread finds the same range: a race only
                        // stores it twice
                        if (shared && cut == kNoCut && lo <= hi)
                            d.snpCuts[s].store(packCut(lo, hi), std::memory_order_relaxed);
                        if (v == CutVerdict::Above) continue;
                        if (v == CutVerdict::Later) {
                            // its sizes were packed to find it Later
                            std::uint64_t sizes;
                            packGroupSizes(res.groupSize[j], res.nGroups[j], sizes);
                            w.putOff.push_back(PutOffPair{
                                c, d.snpOffset + s, res.kept[j], res.j[j], res.jStar[j],
                                pairEffect(res, j), sizes});
                            if (w.putOff.size() >= kMaxPutOff) decidePutOff(d, w, out);
                            continue;
                        }
                        const PairPValue pv = pValue(j);
                        if (pv.p < d.pThreshold) {
                            Hit h{c, d.snpOffset + s, res.kept[j], res.j[j], res.jStar[j], pv.p,
                                  pairEffect(res, j)};
                            h.law = static_cast<std::int32_t>(pv.law);
                            out.hits.push_back(h);
                        }
                    } else if (d.topOnly) {
                        if (ok)
                            lists[i].offer(
                                Record(res.jStar[j], res.j[j], d.snpOffset + s),
                                [&] {
                                    return std::isnan(res.jStar[j])
                                               ? PairPValue{d.naValue, LawUsed::Normal}
                                               : pValue(j);
                                },
                                [&] { return pairEffect(res, j); });
                    } else {
                        const double js = ok ? res.jStar[j] : d.naValue;
                        d.standardized[cellBase + s] = js;
                        if (d.raw) d.raw[cellBase + s] = ok ? res.j[j] : d.naValue;
                        if (d.effect)
                            d.effect[cellBase + s] =
                                ok ? pairEffect(res, j) : d.naValue;
                        if (d.pValue) {
                            const bool has = ok && !std::isnan(js);
                            // the lane's law, asked of the rule only when it
                            // may be an exact one
                            PairPValue pv{d.naValue, LawUsed::Normal};
                            if (has && normalLawSure(d, res, j, normalTail[j]))
                                pv.p = normalTail[j];
                            else if (has)
                                pv = lanePValue(d.exact, static_cast<TailSide>(d.alternative), lv,
                                                plan.firstSnp, *order[i], res, j,
                                                [&] { return normalTail[j]; }, w.laws);
                            d.pValue[cellBase + s] = pv.p;
                            if (d.law) d.law[cellBase + s] = static_cast<std::int32_t>(pv.law);
                            else if (d.listExactCells && pv.law != LawUsed::Normal)
                                out.exactCells.emplace_back(cellBase + s,
                                                            static_cast<std::int32_t>(pv.law));
                            out.exactLaws += pv.law != LawUsed::Normal;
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
    if (!w.putOff.empty()) decidePutOff(d, w, out);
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
// A SNP's allele counts: tensorQTL's af, ma_samples and ma_count (see
// Hit), NaN and -1 unless its codes are 0/1/2.
struct AlleleCounts {
    double af;
    int maSamples;
    int maCount;
};
AlleleCounts alleleCounts(const SnpLevels& lv, int s);

struct ScanSummary {
    std::vector<Hit> hits;
    std::vector<AlleleCounts> alleles;  // all pairs: every SNP of the call
    // top mode: the SNPs of the call that some list holds (a superset of
    // the final lists' SNPs), ascending
    std::vector<std::pair<int, AlleleCounts>> listedAlleles;
    std::vector<double> tests;
    std::vector<long> listed;
    std::vector<std::pair<int, double>> lowCodes;  // by SNP, when the source asked
    long long exactLaws = 0;  // all pairs: p-values from an exact law
    std::vector<std::pair<std::int64_t, std::int32_t>> exactCells;  // when listed, any order
};

// Every response column's order, built once on up to threadCount threads.
std::vector<ColumnOrder> buildOrders(const double* response, std::int64_t responseRows,
                                     int nSamples, int nResponses, int threadCount);

// The orders of the response columns `columns` only, into their places of
// `orders` (sized for every column), on up to threadCount threads.
void buildOrdersOf(const double* response, std::int64_t responseRows, int nSamples,
                   const std::vector<int>& columns, int threadCount,
                   std::vector<ColumnOrder>& orders);

// The one-pass scan on at most threadCount threads, passed to the parallel
// region itself (the process-wide OpenMP default is left alone). With fewer
// response columns than threads the threads share each column's SNP tiles.
// Top mode also fills d.pValue (and d.law) for the listed SNPs.
ScanSummary scanOnePass(const ScanData& d, int threadCount);

#endif
