// The scan drivers, all over one core. The core converts the genotype once
// and gives each thread a fixed share of the work: a run of response columns
// (the static schedule's blocks), or, when there are fewer columns than
// threads, a run of SNP tiles of every column. Every cell is owned by one
// thread; the hits and the per-thread top lists are merged after the threads
// by a total order, so the result never depends on the thread count or on
// timing.
#include "scan.h"

#include <limits>
#include <exception>
#include <vector>

#include "omp_compat.h"
#include "threads.h"

namespace {

// One thread's share of the work.
struct Share {
    int cBegin, cEnd, tBegin, tEnd;
};

// The static schedule's blocks of n items over team threads: the first
// n % team threads take one item more.
void staticBlock(int n, int team, int me, int& begin, int& end) {
    const int q = n / team, r = n % team;
    begin = me < r ? me * (q + 1) : me * q + r;
    end = begin + (me < r ? q + 1 : q);
}

Share shareOf(const ScanData& d, int nTiles, int team, int me, bool bySnp) {
    Share s{0, d.nResponses, 0, nTiles};
    if (bySnp) staticBlock(nTiles, team, me, s.tBegin, s.tEnd);
    else staticBlock(d.nResponses, team, me, s.cBegin, s.cEnd);
    return s;
}

// Sizes a thread's outputs; with counting off (the registered routines) a
// thread gives nothing beyond its cells.
void prepareOutput(const ScanData& d, bool counting, bool ownLists, ThreadOutput& out) {
    if (!counting) return;
    out.tests.assign(d.nResponses, 0.0);
    if (d.topOnly) out.listLength.assign(d.nResponses, 0);
    if (ownLists) {
        const std::size_t cells = static_cast<std::size_t>(d.outRows) * d.nResponses;
        out.topJStar.assign(cells, 0.0);
        out.topRaw.assign(cells, 0.0);
        out.topIndex.assign(cells, 0.0);
        if (d.pValue) {
            out.topP.assign(cells, 0.0);
            out.topLaw.assign(cells, 0);
        }
        if (d.effect) out.topEffect.assign(cells, 0.0);
    }
}

// The scan of one thread's share, after the levels are complete. Both
// records rank alike; the parallel routine's threads use their own name.
// A thread's working memory, kept from batch to batch of the one-pass scan
// (fresh pages cost a fault each).
struct ThreadScratch {
    LevelScratch convert;
    int convertRows = -1;
    ScanScratch scan;
    bool scanReady = false;
    // the tile being scanned, when each tile is converted as its thread
    // comes to it (see TileOnArrival)
    std::unique_ptr<std::int8_t[]> tile;
    std::size_t tileBytes = 0;
    void readyConvert(int nSamples) {
        if (convertRows == nSamples) return;
        convert.allocate(nSamples);
        convertRows = nSamples;
    }
    void readyTile(int nSamples) {
        const std::size_t need = static_cast<std::size_t>(nSamples) * kTile;
        if (tileBytes >= need && tile) return;
        tile.reset(new std::int8_t[need]);
        tileBytes = need;
    }
};

// With few response columns the threads scan disjoint runs of tiles, and a
// thread converts each of its tiles just before it scans it, into a buffer
// of its own reused from tile to tile: the tile is scanned while it is in
// the thread's cache, no fresh pages are touched for the levels, and no
// thread waits for the others' conversion. The Fenwick kernel's scratch grows
// with the most levels met so far (its results do not depend on its size).
struct TileOnArrival {
    const GenotypeInput* in;
    int firstSnp;
    SnpLevels* levels;
    ThreadScratch* keep;

    static void convert(void* self, int t) {
        TileOnArrival& a = *static_cast<TileOnArrival*>(self);
        SnpLevels& lv = *a.levels;
        lv.placeTile(t, a.keep->tile.get());
        convertTile(*a.in, a.firstSnp, lv, t, a.keep->convert);
        int most = 0;
        for (int s = t * kTile; s < std::min(lv.nSnps, (t + 1) * kTile); ++s)
            most = std::max(most, lv.levelCount[s]);
        FenwickScratch& f = a.keep->scan.pairs->fenwick;
        if (most > static_cast<int>(f.count.size())) f.allocate(most, lv.nSamples);
    }
};

// Sets a thread's scan to convert its tiles as it comes to them, for as
// long as it lives.
class ConvertOnArrival {
public:
    ConvertOnArrival(const GenotypeInput& in, int firstSnp, SnpLevels& levels, ThreadScratch& keep)
        : arrival_{&in, firstSnp, &levels, &keep}, keep_(keep) {
        keep.readyConvert(levels.nSamples);
        keep.readyTile(levels.nSamples);
        keep.scan.readyTile = &TileOnArrival::convert;
        keep.scan.readyData = &arrival_;
    }
    ~ConvertOnArrival() {
        keep_.scan.readyTile = nullptr;
        keep_.scan.readyData = nullptr;
    }
    ConvertOnArrival(const ConvertOnArrival&) = delete;
    ConvertOnArrival& operator=(const ConvertOnArrival&) = delete;

private:
    TileOnArrival arrival_;
    ThreadScratch& keep_;
};

template <class Record = JTscore>
void scanShare(const ScanData& d, const SnpLevels& levels, const Share& s, bool ownLists,
               bool counting, ThreadOutput& out, ThreadScratch& keep) {
    if (s.cBegin >= s.cEnd || s.tBegin >= s.tEnd) return;
    for (int c = s.cBegin; c < s.cEnd; ++c) injectFault(d, c);
    prepareOutput(d, counting, ownLists, out);
    ScanScratch& scratch = keep.scan;
    if (!keep.scanReady) scratch.allocate(levels);
    else scratch.pairs->allocate(levels);  // sized by the batch's most levels
    keep.scanReady = true;
    scanColumns<Record>(d, levels, s.cBegin, s.cEnd, s.tBegin, s.tEnd, scratch, out, ownLists);
}

// The source of a scan's genotype: the double matrix of the registered
// routines unless the one-pass scan names another.
GenotypeInput inputOf(const ScanData& d) {
    return d.input ? *d.input : GenotypeInput::doubles(d.genotype, d.genotypeRows);
}

// The whole scan (or batch) on the calling thread; with `onArrival` each
// tile is converted as the scan comes to it.
void runSerial(const ScanData& d, const GenotypeInput& in, bool counting, bool ownLists,
               SnpLevels& levels, std::vector<ThreadOutput>& outs, ThreadScratch& keep,
               bool onArrival = false) {
    levels.allocate(d.nSamples, d.nSnps, !onArrival);
    if (onArrival) {
        outs.resize(1);
        levels.maxLevels = 0;
        {
            ConvertOnArrival arrival(in, static_cast<int>(d.inputFirst + d.snpOffset), levels, keep);
            scanShare(d, levels, Share{0, d.nResponses, 0, levels.nTiles}, ownLists, counting,
                      outs[0], keep);
        }
        levels.findMaxLevels();
        return;
    }
    keep.readyConvert(d.nSamples);
    for (int t = 0; t < levels.nTiles; ++t)
        convertTile(in, static_cast<int>(d.inputFirst + d.snpOffset), levels, t, keep.convert);
    levels.findMaxLevels();
    outs.resize(1);
    scanShare(d, levels, Share{0, d.nResponses, 0, levels.nTiles}, ownLists, counting, outs[0],
              keep);
}

// The body of the parallel region on thread `me` of `team`. No exception may
// leave it: a thread keeps its first failure and does nothing more.
// With `onArrival` (threads on runs of tiles) each thread converts its own
// tiles as it comes to them.
void parallelBody(const ScanData& d, const GenotypeInput& in, SnpLevels& levels, bool bySnp,
                  bool ownLists, bool counting, std::vector<ThreadOutput>& outs,
                  std::vector<std::exception_ptr>& failure, std::vector<ThreadScratch>& keeps,
                  bool onArrival = false) {
    const int team = omp_get_num_threads();
    const int me = omp_get_thread_num();
    std::exception_ptr& myFailure = failure[me];
    ThreadScratch& keep = keeps[me];
    if (onArrival) {
        try {
            ConvertOnArrival arrival(in, static_cast<int>(d.inputFirst + d.snpOffset), levels, keep);
            scanShare<JTscoreMP>(d, levels, shareOf(d, levels.nTiles, team, me, bySnp), ownLists,
                                 counting, outs[me], keep);
        } catch (...) {
            myFailure = std::current_exception();
        }
        return;
    }
    LevelScratch& convertScratch = keep.convert;
    try {
        keep.readyConvert(d.nSamples);
    } catch (...) {
        myFailure = std::current_exception();
    }
    // every SNP once per call, shared read-only afterwards
#pragma omp for schedule(static)
    for (int t = 0; t < levels.nTiles; ++t) {
        if (myFailure) continue;
        try {
            convertTile(in, static_cast<int>(d.inputFirst + d.snpOffset), levels, t, convertScratch);
        } catch (...) {
            myFailure = std::current_exception();
        }
    }
#pragma omp single
    levels.findMaxLevels();

    if (myFailure) return;
    try {
        scanShare<JTscoreMP>(d, levels, shareOf(d, levels.nTiles, team, me, bySnp), ownLists,
                             counting, outs[me], keep);
    } catch (...) {
        myFailure = std::current_exception();
    }
}

// After the region the failure of the lowest thread (so of the lowest
// columns or tiles) is raised on the calling thread.
void raiseFirst(const std::vector<std::exception_ptr>& failure) {
    for (const std::exception_ptr& f : failure)
        if (f) std::rethrow_exception(f);
}

// More threads than columns would only cost thread start-up.
int cappedThreadCount(int requested, int nResponses) {
    int n = usableThreads(requested);
    if (n > nResponses) n = nResponses;
    return n < 1 ? 1 : n;
}

// The threads' top lists of every column merged into the result cells by
// the ranking of a single list. Each thread's list is the best of its own
// SNPs, so the union holds the overall list.
// The lists already in the cells (listed[c] rows, from earlier batches) take
// part.
void mergeTopLists(const ScanData& d, const std::vector<ThreadOutput>& outs,
                   std::vector<long>& listed) {
    std::vector<TopEntry> all;
    for (int c = 0; c < d.nResponses; ++c) {
        all.clear();
        for (long r = 0; r < listed[c]; ++r) {
            const std::int64_t cell = static_cast<std::int64_t>(c) * d.outRows + r;
            all.push_back(topEntry(d.standardized[cell], d.raw[cell],
                                   d.index[static_cast<std::int64_t>(c) * d.indexRows + r],
                                   d.pValue ? d.pValue[cell] : 0.0, d.law ? d.law[cell] : 0,
                                   d.effect ? d.effect[cell] : 0.0));
        }
        for (const ThreadOutput& o : outs) {
            if (o.listLength.empty()) continue;
            const std::size_t base = static_cast<std::size_t>(c) * d.outRows;
            for (long r = 0; r < o.listLength[c]; ++r) {
                const double js = o.topJStar[base + r];
                const bool withP = !o.topP.empty();
                all.push_back(topEntry(js, o.topRaw[base + r], o.topIndex[base + r],
                                       withP ? o.topP[base + r] : 0.0,
                                       withP ? o.topLaw[base + r] : 0,
                                       o.topEffect.empty() ? 0.0 : o.topEffect[base + r]));
            }
        }
        std::sort(all.begin(), all.end(), entryAhead);
        const long n = std::min<long>(static_cast<long>(all.size()), d.outRows);
        for (long r = 0; r < n; ++r) {
            const std::int64_t cell = static_cast<std::int64_t>(c) * d.outRows + r;
            d.standardized[cell] = all[r].jStar;
            d.raw[cell] = all[r].raw;
            d.index[static_cast<std::int64_t>(c) * d.indexRows + r] = all[r].index;
            if (d.pValue) d.pValue[cell] = all[r].p;
            if (d.law) d.law[cell] = all[r].law;
            if (d.effect) d.effect[cell] = all[r].effect;
        }
        listed[c] = n;
    }
}

}  // namespace

void scanSerial(const ScanData& data) {
    std::vector<ThreadOutput> outs;
    SnpLevels levels;
    ThreadScratch keep;
    runSerial(data, inputOf(data), false, false, levels, outs, keep);
}

void scanParallel(const ScanData& data, int threadCount) {
    const int nThreads = cappedThreadCount(threadCount, data.nResponses);
    omp_set_num_threads(nThreads);
    std::vector<ThreadOutput> outs;
    const GenotypeInput in = inputOf(data);
    SnpLevels levels;
    std::vector<ThreadScratch> keeps(nThreads);
    if (nThreads == 1) {
        runSerial(data, in, false, false, levels, outs, keeps[0]);
        return;
    }
    levels.allocate(data.nSamples, data.nSnps);
    outs.resize(nThreads);
    std::vector<std::exception_ptr> failure(nThreads);
#pragma omp parallel
    parallelBody(data, in, levels, false, false, false, outs, failure, keeps);
    raiseFirst(failure);
}

double keepCutoff(double threshold, Alternative alt) {
    // p falls as the extremeness e grows: two-sided 2 * pnorm(-e), one-sided
    // pnorm(-e); e = 0 gives the largest p of a kept-looking pair that
    // matters, e = 40 a p of 0
    double lo = alt == Alternative::TwoSided ? 0.0 : -40.0, hi = 40.0;
    const auto p = [&](double e) { return trendPValue(alt == Alternative::Decreasing ? -e : e, alt); };
    if (!(p(lo) >= threshold)) return -HUGE_VAL;
    for (int k = 0; k < 200 && hi - lo > 1e-12; ++k) {
        const double mid = 0.5 * (lo + hi);
        (p(mid) >= threshold ? lo : hi) = mid;
    }
    // a relative 1e-6 moves the tail by about 1e-6 * e^2 of itself, far
    // more than its rounding
    return lo - 1e-6 * (1 + std::fabs(lo));
}

void buildOrdersOf(const double* response, std::int64_t responseRows, int nSamples,
                   const std::vector<int>& columns, int threadCount,
                   std::vector<ColumnOrder>& orders) {
    const int n = static_cast<int>(columns.size());
    int nThreads = cappedThreadCount(threadCount, n);
    std::vector<std::exception_ptr> failure(nThreads);
#pragma omp parallel num_threads(nThreads)
    {
        const int me = omp_get_thread_num();
        RadixScratch sort;
#pragma omp for schedule(static)
        for (int k = 0; k < n; ++k) {
            if (failure[me]) continue;
            try {
                const int c = columns[k];
                orders[c].build(response + static_cast<std::int64_t>(c) * responseRows, nSamples, sort);
            } catch (...) {
                failure[me] = std::current_exception();
            }
        }
    }
    raiseFirst(failure);
}

std::vector<ColumnOrder> buildOrders(const double* response, std::int64_t responseRows,
                                     int nSamples, int nResponses, int threadCount) {
    std::vector<ColumnOrder> orders(nResponses);
    std::vector<int> all(nResponses);
    for (int c = 0; c < nResponses; ++c) all[c] = c;
    buildOrdersOf(response, responseRows, nSamples, all, threadCount, orders);
    return orders;
}

namespace {

// Sample updates of the pair kernels per thread in one batch (about 60 ms
// of a core on 0/1/2 codes), so that an interrupt is seen soon whatever the
// call's size; the batch's levels are held at most at about 4 MB a thread,
// so that a thread's tiles are still in cache when it scans them.
constexpr double kBatchWork = 4e8;
constexpr double kBatchLevelBytes = 4.0 * (1 << 20);
constexpr int kMinBatchTiles = 4;
// Tiles converted as their thread comes to them hold no levels beyond the
// thread's own tile: a batch is bounded by its work and by the SNPs' counts
// kept for it, at least this many tiles a thread.
constexpr int kArrivalBatchTiles = 64;
// Orders of all responses are held for a call of several batches up to this
// size; beyond, each batch sorts its columns again.
constexpr double kOrderBytes = 1024.0 * (1 << 20);

}  // namespace

// tensorQTL's af, ma_samples and ma_count of SNP s of the levels: the
// frequency of the allele the codes count among the called samples, and the
// samples carrying, and copies of, the less frequent allele (the counted one
// at af = 0.5).
AlleleCounts alleleCounts(const SnpLevels& lv, int s) {
    const int sum = lv.alleleSum[s], twos = lv.twos[s], called = lv.present[s];
    if (sum < 0 || called == 0) return {std::numeric_limits<double>::quiet_NaN(), -1, -1};
    const int ones = sum - 2 * twos, zeros = called - ones - twos;
    const double af = sum / (2.0 * called);
    const bool counted = af <= 0.5;
    return {af, counted ? ones + twos : ones + zeros, counted ? sum : 2 * called - sum};
}

namespace {

void addAlleleCounts(const SnpLevels& lv, int s, Hit& h) {
    const AlleleCounts a = alleleCounts(lv, s);
    h.af = a.af;
    h.maSamples = a.maSamples;
    h.maCount = a.maCount;
}

// The allele counts of the batch's SNPs that some top list holds after the
// batch. A SNP of a final list is in its column's list at the end of its own
// batch (lists only lose entries later), so the counts of the final lists'
// SNPs are all kept; `seen` is scratch.
void keepListedAlleles(const ScanData& d, const SnpLevels& lv, const std::vector<long>& listed,
                       std::vector<char>& seen,
                       std::vector<std::pair<int, AlleleCounts>>& into) {
    seen.assign(d.nSnps, 0);
    for (int c = 0; c < d.nResponses; ++c)
        for (long r = 0; r < listed[c]; ++r) {
            const long s = static_cast<long>(d.index[static_cast<std::int64_t>(c) * d.indexRows + r]) -
                           d.snpOffset;
            if (s >= 0 && s < d.nSnps) seen[s] = 1;
        }
    for (int s = 0; s < d.nSnps; ++s)
        if (seen[s]) into.emplace_back(d.snpOffset + s, alleleCounts(lv, s));
}

int batchTiles(const ScanData& d, int nTiles, int nThreads, bool bySnp, bool onArrival) {
    const double perTile = static_cast<double>(std::max(1, d.nSamples)) * kTile;
    // a tile's conversion, when it is part of the threads' share, costs
    // about what a response column's pass over it does
    double tiles = kBatchWork * nThreads / (perTile * (std::max(1, d.nResponses) + onArrival));
    const double levelBound = kBatchLevelBytes * nThreads / perTile;
    tiles = std::min(tiles, onArrival ? std::max(levelBound, static_cast<double>(kArrivalBatchTiles) * nThreads)
                                      : levelBound);
    // a top list carried from batch to batch is offered again: batches of at
    // least four lists' SNPs keep that a small part
    if (d.topOnly) tiles = std::max(tiles, 4.0 * d.outRows / kTile);
    // at least a few tiles: each chunk of response orders is read from
    // memory once per batch and then reused from cache
    tiles = std::max(tiles, static_cast<double>(kMinBatchTiles));
    if (bySnp) tiles = std::max(tiles, static_cast<double>(nThreads));
    int per = static_cast<int>(std::max(1.0, std::min(tiles, static_cast<double>(nTiles))));
    if (bySnp && per < nTiles) {
        // threads share each batch's tiles: as many batches as the bound
        // asks for, of equal size and a whole number of tiles a thread, so
        // that no thread waits at a batch's end (32 tiles of 8 threads in
        // two batches of 16, not 21 and 11)
        const int batches = (nTiles + per - 1) / per;
        per = (nTiles + batches - 1) / batches;
        per = std::min(nTiles, (per + nThreads - 1) / nThreads * nThreads);
    }
    return per;
}

}  // namespace

ScanSummary scanOnePass(const ScanData& d0, int threadCount) {
    const int nTiles = (d0.nSnps + kTile - 1) / kTile;
    int nThreads = usableThreads(threadCount);
    // columns are shared out while there are enough of them; otherwise the
    // threads take runs of every column's SNP tiles
    const bool bySnp = d0.nResponses < nThreads;
    nThreads = std::max(1, std::min(nThreads, bySnp ? nTiles : d0.nResponses));

    const GenotypeInput in = inputOf(d0);
    // few columns (one chunk of them): each tile converted by the thread
    // that scans it, as it comes to it
    const bool onArrival = d0.nResponses >= 1 && d0.nResponses <= kColumnChunk &&
                           (bySnp || nThreads == 1);
    const int perBatch = std::max(1, batchTiles(d0, nTiles, nThreads, bySnp, onArrival));
    const int nBatches = (nTiles + perBatch - 1) / perBatch;
    // each response is ordered once for all batches
    std::vector<ColumnOrder> ownOrders;
    const std::vector<ColumnOrder>* orders = d0.orders;
    if (!orders && nBatches > 1 &&
        static_cast<double>(d0.nResponses) * d0.nSamples * 3 * sizeof(int) <= kOrderBytes) {
        ownOrders = buildOrders(d0.response, d0.responseRows, d0.nSamples, d0.nResponses, nThreads);
        orders = &ownOrders;
    }
    // top lists pass from batch to batch in the cells
    const bool ownLists = d0.topOnly && bySnp && nThreads > 1;

    ScanSummary sum;
    sum.tests.assign(d0.nResponses, 0.0);
    if (d0.topOnly) sum.listed.assign(d0.nResponses, 0);
    std::vector<ThreadOutput> outs;
    SnpLevels levels;
    std::vector<ThreadScratch> keeps(nThreads);
    std::vector<char> seen;
    // a threshold scan's ranges of J per SNP (ScanData::snpCuts), a batch's
    // at a time
    std::unique_ptr<std::atomic<std::uint64_t>[]> snpCuts;
    if (d0.hitsOnly && d0.exact == ExactMode::Auto)
        snpCuts.reset(new std::atomic<std::uint64_t>[std::min(d0.nSnps, perBatch * kTile)]);
    for (int b = 0; b < nBatches; ++b) {
        ScanData d = d0;
        d.orders = orders;
        d.snpOffset = b * perBatch * kTile;
        d.nSnps = std::min(d0.nSnps - d.snpOffset, perBatch * kTile);
        d.priorListed = d0.topOnly && b > 0 ? sum.listed.data() : nullptr;
        if (snpCuts) {
            for (int s = 0; s < d.nSnps; ++s) snpCuts[s].store(kNoCut, std::memory_order_relaxed);
            d.snpCuts = snpCuts.get();
        }
        outs.clear();
        if (nThreads == 1) {
            runSerial(d, in, true, ownLists, levels, outs, keeps[0], onArrival);
        } else {
            levels.allocate(d.nSamples, d.nSnps, !onArrival);
            if (onArrival) levels.maxLevels = 0;
            outs.resize(nThreads);
            std::vector<std::exception_ptr> failure(nThreads);
#pragma omp parallel num_threads(nThreads)
            parallelBody(d, in, levels, bySnp, ownLists, true, outs, failure, keeps, onArrival);
            raiseFirst(failure);
            if (onArrival) levels.findMaxLevels();
        }
        for (const ThreadOutput& o : outs) {
            for (std::size_t c = 0; c < o.tests.size(); ++c) sum.tests[c] += o.tests[c];
            sum.exactLaws += o.exactLaws;
            sum.exactCells.insert(sum.exactCells.end(), o.exactCells.begin(), o.exactCells.end());
        }
        if (d.topOnly) {
            if (ownLists) {
                mergeTopLists(d, outs, sum.listed);
            } else {
                // a column's list, carried on, is never shorter than before
                for (const ThreadOutput& o : outs)
                    for (std::size_t c = 0; c < o.listLength.size(); ++c)
                        sum.listed[c] = std::max(sum.listed[c], o.listLength[c]);
            }
            keepListedAlleles(d, levels, sum.listed, seen, sum.listedAlleles);
        }
        if (d.hitsOnly)
            for (ThreadOutput& o : outs) {
                for (Hit& h : o.hits) addAlleleCounts(levels, h.snp - d.snpOffset, h);
                sum.hits.insert(sum.hits.end(), o.hits.begin(), o.hits.end());
                std::vector<Hit>().swap(o.hits);
            }
        if (!d.topOnly && !d.hitsOnly)
            for (int s = 0; s < d.nSnps; ++s) sum.alleles.push_back(alleleCounts(levels, s));
        if (in.lookForMissingCodes)
            for (int s = 0; s < d.nSnps; ++s)
                if (!std::isnan(levels.lowCode[s]))
                    sum.lowCodes.emplace_back(d.snpOffset + s, levels.lowCode[s]);
        // the batch is done and no thread runs: a pending interrupt ends
        // the scan here
        if (d0.poll) d0.poll(d0.pollData);
    }

    if (d0.hitsOnly)
        std::sort(sum.hits.begin(), sum.hits.end(), [](const Hit& a, const Hit& b) {
            return a.snp != b.snp ? a.snp < b.snp : a.column < b.column;
        });
    return sum;
}
