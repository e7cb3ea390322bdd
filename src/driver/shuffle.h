// Shuffles of response columns drawn from per-column 64-bit seeds, for the
// permutation calibration of each response's best SNP. Standard library
// only: the result depends on the seeds and nothing else (not on the thread
// count, nor on how the shuffles are split into calls).
#ifndef ORDIX_SHUFFLE_H
#define ORDIX_SHUFFLE_H

#include <cstdint>
#include <utility>
#include <vector>

#include "order.h"

// Generator of one shuffle: xoshiro256** whose four state words are
// outputs 4p + 1 .. 4p + 4 of splitmix64 started at the column's seed, for
// the shuffle numbered p (from 0) of that column. Its steps are inline: a
// shuffle of N samples draws N - 1 times.
class ShuffleRng {
public:
    ShuffleRng(std::uint64_t seed, std::uint64_t shuffle);
    std::uint64_t next() {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    // Uniform in 0 .. range - 1 for range >= 1, unbiased (Lemire's
    // multiply-and-reject on the upper 32 bits of each output): x * range /
    // 2^32 maps the 32-bit x onto 0 .. range - 1; the products whose low
    // word falls below 2^32 mod range are the surplus that would favour
    // some values, and are drawn again.
    std::uint32_t below(std::uint32_t range) {
        std::uint64_t m = (next() >> 32) * static_cast<std::uint64_t>(range);
        std::uint32_t low = static_cast<std::uint32_t>(m);
        if (low < range) {
            const std::uint32_t threshold = static_cast<std::uint32_t>(-range) % range;
            while (low < threshold) {
                m = (next() >> 32) * static_cast<std::uint64_t>(range);
                low = static_cast<std::uint32_t>(m);
            }
        }
        return static_cast<std::uint32_t>(m >> 32);
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4];
};

// Fisher-Yates on a[0 .. n - 1]: the swaps depend on the generator alone,
// so any two arrays shuffled by the same generator's draws move their rows
// alike (row i of each receives the item of the same earlier row).
template <class T>
inline void fisherYates(T* a, std::int64_t n, ShuffleRng& rng) {
    for (std::int64_t i = n - 1; i > 0; --i) {
        const std::int64_t j = rng.below(static_cast<std::uint32_t>(i + 1));
        std::swap(a[i], a[j]);
    }
}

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

// Each row's place in a column's order (ColumnOrder::build), -1 for a row
// without a response, into place[0 .. nSamples - 1].
void orderPlaces(const ColumnOrder& order, int nSamples, std::vector<int>& place);

// The orders of shuffles first .. first + shuffles - 1 of the column whose
// order is `base` and places `place` (orderPlaces()), seed `seed`, into
// out[0 .. shuffles - 1], with no sort: the shuffle that gives row i the
// value of row q(i) gives it q(i)'s place in the order too, so shuffling
// the places by shuffleColumns()'s draws and writing each row at its place
// gives the shuffle's order. The tie blocks and midrank moments are the
// column's own; within a block the rows may come in another order than a
// sort of the shuffled values gives, which no count depends on. Rows without a response come
// out ascending, as build() lists them. Each shuffle is made by one thread
// from its own generator.
void shuffleOrders(const ColumnOrder& base, const std::vector<int>& place, int nSamples,
                   std::uint64_t seed, int first, int shuffles, int threadCount,
                   std::vector<ColumnOrder>& out);

#endif
