// Parallel engine: the response columns spread over OpenMP threads with the
// static schedule. Each column is owned by one thread from its tie table to
// its cells, so no lock is needed and the result never depends on timing.
#include <exception>
#include <vector>

#include "omp_compat.h"
#include "scan.h"

// The parallel engine's own names for the shared record and kernel.
using JTscoreMP = JTscore;
static constexpr Kernel pairCompareMP = pairCompare;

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

Rcpp::List ordixmp(Rcpp::NumericMatrix responseMat, Rcpp::NumericMatrix genotypeMat,
                   bool topOnly, int threadCount, int topCount, bool standardize) {
    ScanSetup setup = prepareScan(responseMat, genotypeMat, topOnly, topCount);
    const ScanData& data = setup.data;
    const int nResponses = data.nResponses;

    omp_set_num_threads(cappedThreadCount(threadCount, nResponses));

    // No exception may leave a worker: each column's first failure is kept
    // and the rest of that thread's block is skipped; after the barrier the
    // failure of the lowest column is raised on R's thread.
    std::vector<std::exception_ptr> failure(nResponses > 0 ? nResponses : 0);
#pragma omp parallel
    {
        bool failed = false;
#pragma omp for schedule(static)
        for (int c = 0; c < nResponses; ++c) {
            if (failed) continue;
            try {
                injectFault(data, c);
                scanColumn<JTscoreMP, pairCompareMP>(data, c);
            } catch (...) {
                failure[c] = std::current_exception();
                failed = true;
            }
        }
    }
    for (const std::exception_ptr& f : failure)
        if (f) std::rethrow_exception(f);

    return assembleResult(setup, topOnly, standardize);
}
