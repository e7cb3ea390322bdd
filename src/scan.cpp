// The scan drivers. The serial one runs on the calling thread; the parallel
// one spreads the response columns over OpenMP threads with the static
// schedule. Each column is owned by one thread from its sorted order to its
// cells, so no lock is needed and the result never depends on timing.
#include "scan.h"

#include <exception>
#include <vector>

#include "omp_compat.h"

void scanSerial(const ScanData& data) {
    SnpLevels levels;
    levels.allocate(data.nSamples, data.nSnps);
    std::vector<double> codes;
    codes.reserve(data.nSamples);
    for (int t = 0; t < levels.nTiles; ++t)
        convertTile(data.genotype, data.genotypeRows, levels, t, codes);
    levels.findMaxLevels();

    for (int c = 0; c < data.nResponses; ++c) injectFault(data, c);
    ScanScratch scratch;
    scratch.allocate(levels);
    scanColumns<JTscore>(data, levels, 0, data.nResponses, scratch);
}

// The parallel engine's own name for the ranked record.
using JTscoreMP = JTscore;

namespace {

// More threads than processors or columns would only cost thread start-up;
// a mistyped huge request would make the runtime fail to create threads.
int cappedThreadCount(int requested, int nResponses) {
    int n = requested < 1 ? 1 : requested;
    const int procs = omp_get_num_procs();
    if (n > procs) n = procs;
    if (n > nResponses) n = nResponses;
    return n < 1 ? 1 : n;
}

}  // namespace

void scanParallel(const ScanData& data, int threadCount) {
    const int nResponses = data.nResponses;
    SnpLevels levels;
    levels.allocate(data.nSamples, data.nSnps);

    const int nThreads = cappedThreadCount(threadCount, nResponses);
    omp_set_num_threads(nThreads);

    // No exception may leave a worker: a thread keeps its first failure and
    // does nothing more; after the region the failure of the lowest thread
    // (so of the lowest columns) is raised on R's thread.
    std::vector<std::exception_ptr> failure(nThreads);
#pragma omp parallel
    {
        const int team = omp_get_num_threads();
        const int me = omp_get_thread_num();
        std::exception_ptr& myFailure = failure[me];
        ScanScratch scratch;
        std::vector<double> codes;
        try {
            codes.reserve(data.nSamples);
        } catch (...) {
            myFailure = std::current_exception();
        }

        // every SNP once per call, shared read-only afterwards
#pragma omp for schedule(static)
        for (int t = 0; t < levels.nTiles; ++t) {
            if (myFailure) continue;
            try {
                convertTile(data.genotype, data.genotypeRows, levels, t, codes);
            } catch (...) {
                myFailure = std::current_exception();
            }
        }
#pragma omp single
        levels.findMaxLevels();

        // the static schedule's blocks: the first nResponses % team threads
        // take one column more
        const int q = nResponses / team, r = nResponses % team;
        const int begin = me < r ? me * (q + 1) : me * q + r;
        const int end = begin + (me < r ? q + 1 : q);
        if (!myFailure && begin < end) {
            try {
                for (int c = begin; c < end; ++c) injectFault(data, c);
                scratch.allocate(levels);
                scanColumns<JTscoreMP>(data, levels, begin, end, scratch);
            } catch (...) {
                myFailure = std::current_exception();
            }
        }
    }
    for (const std::exception_ptr& f : failure)
        if (f) std::rethrow_exception(f);
}
