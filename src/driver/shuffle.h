// Shuffles of response columns drawn from per-column 64-bit seeds, for the
// permutation calibration of each response's best SNP. Standard library
// only: the result depends on the seeds and nothing else (not on the thread
// count, nor on how the shuffles are split into calls).
#ifndef ORDIX_SHUFFLE_H
#define ORDIX_SHUFFLE_H

#include <cstdint>

// Generator of one shuffle: xoshiro256** whose four state words are
// outputs 4p + 1 .. 4p + 4 of splitmix64 started at the column's seed, for
// the shuffle numbered p (from 0) of that column.
class ShuffleRng {
public:
    ShuffleRng(std::uint64_t seed, std::uint64_t shuffle);
    std::uint64_t next();
    // Uniform in 0 .. range - 1 for range >= 1, unbiased (Lemire's
    // multiply-and-reject on the upper 32 bits of each output).
    std::uint32_t below(std::uint32_t range);

private:
    std::uint64_t s_[4];
};

struct ShuffleJob {
    const double* columns;       // nSamples x nColumns, column-major
    int nSamples;
    int nColumns;
    const std::uint64_t* seeds;  // one per column
    int shuffles;                // shuffles of each column in this call
    int first;                   // number of the first of them
    bool withOriginal;           // each column's block starts with the column itself
};

// Writes, for column c, a block of withOriginal + shuffles columns into
// `out` (nSamples rows, blocks in the order of the columns): the column
// itself if asked, then its shuffles numbered first .. first + shuffles - 1,
// each a Fisher-Yates shuffle of the column's values (missing values move
// with their samples). Every output column is written by one thread from its
// own generator, so any thread count gives the same bits. Allocates nothing.
void shuffleColumns(const ShuffleJob& job, int threadCount, double* out);

#endif
