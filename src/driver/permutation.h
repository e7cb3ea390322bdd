// Permutation scans: for each response, the top-1 SNP of the response over
// its own SNP window and the top-1 |J*| of each of its shuffles, shuffles
// and scans made on the same thread. Standard library only, on top of the
// one-pass scan and the seeded shuffles.
#ifndef ORDIX_PERMUTATION_H
#define ORDIX_PERMUTATION_H

#include <cstdint>
#include <utility>
#include <vector>

#include "pairlaw.h"
#include "sources.h"

struct PermutationJob {
    const double* responses;     // nSamples x nResponses, column-major
    int nSamples = 0;
    int nResponses = 0;
    const std::uint64_t* seeds = nullptr;  // one per response
    // the genotype; its column list holds every response's window one after
    // another: response r's SNPs are list entries windowStart[r], ...,
    // windowStart[r] + windowLength[r] - 1
    const GenotypeInput* input = nullptr;
    const std::int64_t* windowStart = nullptr;
    const int* windowLength = nullptr;
    // rounds of shuffles (their sizes); with stopAfter > 0 a response stops
    // after the round in which stopAfter of its shuffles reach its own best
    // |J*| (or after the first when it has no best SNP)
    const int* rounds = nullptr;
    int nRounds = 0;
    int stopAfter = 0;
    ExactMode exact = ExactMode::Never;  // the law of the best SNP's p-value
    double naValue = 0;                  // stored where there is no value
    // called on the calling thread between chunks and batches of tiles when
    // the responses go one after another (never inside a parallel region);
    // may throw to end the scan
    void (*poll)(void*) = nullptr;
    void* pollData = nullptr;
};

// Per response: its best SNP (0-based entry of its window, -1 for none),
// that pair's J*, p-value and law, the shuffles drawn and each shuffle's
// best J* (naValue where no SNP is testable), in `permZ`, one column of
// `permutations` cells per response.
struct PermutationResult {
    std::vector<int> snp;
    std::vector<double> z, p;
    std::vector<std::int32_t> law;
    std::vector<int> drawn;
    std::vector<double> permZ;
    int permutations = 0;
    // (entry of the column list, lowest far code) when the source asked
    std::vector<std::pair<std::int64_t, double>> lowCodes;
};

// With at least as many responses as threads every thread takes whole
// responses, shuffling and scanning them itself; otherwise the responses
// go one after another, each over all threads. A response's results depend
// only on its column, seed and window, so both give the same bits.
// Shuffles are scanned in chunks of columns that bound a thread's buffer.
PermutationResult permutationScan(const PermutationJob& job, int threadCount);

#endif
