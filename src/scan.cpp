// The scan drivers, all over one core. The core converts the genotype once
// and gives each thread a fixed share of the work: a run of response columns
// (the static schedule's blocks), or, when there are fewer columns than
// threads, a run of SNP tiles of every column. Every cell is owned by one
// thread; the hits and the per-thread top lists are merged after the threads
// by a total order, so the result never depends on the thread count or on
// timing.
#include "scan.h"

#include <atomic>
#include <exception>
#include <vector>

#include "omp_compat.h"

namespace {

std::atomic<bool> forkedChild{false};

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
    }
}

// The scan of one thread's share, after the levels are complete. Both
// records rank alike; the parallel routine's threads use their own name.
template <class Record = JTscore>
void scanShare(const ScanData& d, const SnpLevels& levels, const Share& s, bool bySnp,
               bool counting, ThreadOutput& out) {
    if (s.cBegin >= s.cEnd || s.tBegin >= s.tEnd) return;
    for (int c = s.cBegin; c < s.cEnd; ++c) injectFault(d, c);
    const bool ownLists = bySnp && d.topOnly;
    prepareOutput(d, counting, ownLists, out);
    ScanScratch scratch;
    scratch.allocate(levels);
    scanColumns<Record>(d, levels, s.cBegin, s.cEnd, s.tBegin, s.tEnd, scratch, out, ownLists);
}

// The whole scan on the calling thread.
void runSerial(const ScanData& d, bool counting, std::vector<ThreadOutput>& outs) {
    SnpLevels levels;
    levels.allocate(d.nSamples, d.nSnps);
    LevelScratch convertScratch;
    convertScratch.allocate(d.nSamples);
    for (int t = 0; t < levels.nTiles; ++t)
        convertTile(d.genotype, d.genotypeRows, levels, t, convertScratch);
    levels.findMaxLevels();
    outs.resize(1);
    scanShare(d, levels, Share{0, d.nResponses, 0, levels.nTiles}, false, counting, outs[0]);
}

// The body of the parallel region on thread `me` of `team`. No exception may
// leave it: a thread keeps its first failure and does nothing more.
void parallelBody(const ScanData& d, SnpLevels& levels, bool bySnp, bool counting,
                  std::vector<ThreadOutput>& outs, std::vector<std::exception_ptr>& failure) {
    const int team = omp_get_num_threads();
    const int me = omp_get_thread_num();
    std::exception_ptr& myFailure = failure[me];
    LevelScratch convertScratch;
    try {
        convertScratch.allocate(d.nSamples);
    } catch (...) {
        myFailure = std::current_exception();
    }
    // every SNP once per call, shared read-only afterwards
#pragma omp for schedule(static)
    for (int t = 0; t < levels.nTiles; ++t) {
        if (myFailure) continue;
        try {
            convertTile(d.genotype, d.genotypeRows, levels, t, convertScratch);
        } catch (...) {
            myFailure = std::current_exception();
        }
    }
#pragma omp single
    levels.findMaxLevels();

    if (myFailure) return;
    try {
        scanShare<JTscoreMP>(d, levels, shareOf(d, levels.nTiles, team, me, bySnp), bySnp,
                             counting, outs[me]);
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

// More threads than processors or columns would only cost thread start-up;
// a mistyped huge request would make the runtime fail to create threads.
int cappedThreadCount(int requested, int nResponses) {
    int n = requested < 1 ? 1 : requested;
    const int procs = omp_get_num_procs();
    if (n > procs) n = procs;
    if (n > nResponses) n = nResponses;
    return n < 1 ? 1 : n;
}

// The threads' top lists of every column merged into the result cells by
// the ranking of a single list. Each thread's list is the best of its own
// SNPs, so the union holds the overall list.
void mergeTopLists(const ScanData& d, const std::vector<ThreadOutput>& outs,
                   std::vector<long>& listed) {
    std::vector<TopEntry> all;
    for (int c = 0; c < d.nResponses; ++c) {
        all.clear();
        for (const ThreadOutput& o : outs) {
            if (o.listLength.empty()) continue;
            const std::size_t base = static_cast<std::size_t>(c) * d.outRows;
            for (long r = 0; r < o.listLength[c]; ++r) {
                const double js = o.topJStar[base + r];
                const bool withP = !o.topP.empty();
                all.push_back(topEntry(js, o.topRaw[base + r], o.topIndex[base + r],
                                       withP ? o.topP[base + r] : 0.0,
                                       withP ? o.topLaw[base + r] : 0));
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
        }
        listed[c] = n;
    }
}

}  // namespace

void markForkedChild() { forkedChild = true; }
bool inForkedChild() { return forkedChild; }

void scanSerial(const ScanData& data) {
    std::vector<ThreadOutput> outs;
    runSerial(data, false, outs);
}

void scanParallel(const ScanData& data, int threadCount) {
    const int nThreads = inForkedChild() ? 1 : cappedThreadCount(threadCount, data.nResponses);
    omp_set_num_threads(nThreads);
    std::vector<ThreadOutput> outs;
    if (nThreads == 1) {
        runSerial(data, false, outs);
        return;
    }
    SnpLevels levels;
    levels.allocate(data.nSamples, data.nSnps);
    outs.resize(nThreads);
    std::vector<std::exception_ptr> failure(nThreads);
#pragma omp parallel
    parallelBody(data, levels, false, false, outs, failure);
    raiseFirst(failure);
}

ScanSummary scanOnePass(const ScanData& d, int threadCount) {
    const int nTiles = (d.nSnps + kTile - 1) / kTile;
    int nThreads = threadCount < 1 ? 1 : threadCount;
    nThreads = std::min(nThreads, omp_get_num_procs());
    if (inForkedChild()) nThreads = 1;
    // columns are shared out while there are enough of them; otherwise the
    // threads take runs of every column's SNP tiles
    const bool bySnp = d.nResponses < nThreads;
    nThreads = std::max(1, std::min(nThreads, bySnp ? nTiles : d.nResponses));

    std::vector<ThreadOutput> outs;
    if (nThreads == 1) {
        runSerial(d, true, outs);
    } else {
        SnpLevels levels;
        levels.allocate(d.nSamples, d.nSnps);
        outs.resize(nThreads);
        std::vector<std::exception_ptr> failure(nThreads);
#pragma omp parallel num_threads(nThreads)
        parallelBody(d, levels, bySnp, true, outs, failure);
        raiseFirst(failure);
    }

    ScanSummary sum;
    sum.tests.assign(d.nResponses, 0.0);
    for (const ThreadOutput& o : outs)
        for (std::size_t c = 0; c < o.tests.size(); ++c) sum.tests[c] += o.tests[c];
    if (d.topOnly) {
        sum.listed.assign(d.nResponses, 0);
        if (bySnp && nThreads > 1) {
            mergeTopLists(d, outs, sum.listed);
        } else {
            for (const ThreadOutput& o : outs)
                for (std::size_t c = 0; c < o.listLength.size(); ++c)
                    sum.listed[c] += o.listLength[c];
        }
    }
    if (d.hitsOnly) {
        std::size_t total = 0;
        for (const ThreadOutput& o : outs) total += o.hits.size();
        sum.hits.reserve(total);
        for (ThreadOutput& o : outs) {
            sum.hits.insert(sum.hits.end(), o.hits.begin(), o.hits.end());
            std::vector<Hit>().swap(o.hits);
        }
        std::sort(sum.hits.begin(), sum.hits.end(), [](const Hit& a, const Hit& b) {
            return a.snp != b.snp ? a.snp < b.snp : a.column < b.column;
        });
    }
    return sum;
}
