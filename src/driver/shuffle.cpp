// Seeded shuffles of response columns: splitmix64 seeding xoshiro256**, and
// Fisher-Yates with an unbiased bounded draw.
#include "shuffle.h"

#include <algorithm>
#include <cstring>

#include "omp_compat.h"
#include "threads.h"

namespace {

const std::uint64_t splitmixGamma = 0x9E3779B97F4A7C15ULL;

// Output number k (from 1) of splitmix64 started at `seed`: the generator
// only adds the gamma to its state, so any output is reached directly.
std::uint64_t splitmix64(std::uint64_t seed, std::uint64_t k) {
    std::uint64_t z = seed + k * splitmixGamma;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace

// splitmix64 is a bijection of its state, so four consecutive outputs are
// never all zero, the one state xoshiro256** cannot leave.
ShuffleRng::ShuffleRng(std::uint64_t seed, std::uint64_t shuffle) {
    for (int i = 0; i < 4; ++i) s_[i] = splitmix64(seed, 4 * shuffle + i + 1);
}

void shuffleColumns(const ShuffleJob& job, int threadCount, double* out) {
    const std::int64_t n = job.nSamples;
    const std::int64_t perColumn = static_cast<std::int64_t>(job.shuffles) + (job.withOriginal ? 1 : 0);
    const std::int64_t total = perColumn * job.nColumns;
    int threads = usableThreads(threadCount);
    if (total < threads) threads = static_cast<int>(std::max<std::int64_t>(total, 1));
    // output column o is written only by the thread that owns it, from a
    // generator that depends on its column's seed and shuffle number alone
#pragma omp parallel for num_threads(threads) schedule(static)
    for (std::int64_t o = 0; o < total; ++o) {
        const std::int64_t c = o / perColumn;
        const std::int64_t k = o % perColumn - (job.withOriginal ? 1 : 0);
        const double* src = job.columns + c * n;
        double* dst = out + o * n;
        if (n > 0) std::memcpy(dst, src, sizeof(double) * static_cast<std::size_t>(n));
        if (k < 0) continue;
        ShuffleRng rng(job.seeds[c], static_cast<std::uint64_t>(job.first) + k);
        fisherYates(dst, n, rng);
    }
}

void orderPlaces(const ColumnOrder& order, int nSamples, std::vector<int>& place) {
    place.assign(nSamples, -1);
    const int m = static_cast<int>(order.order.size());
    for (int k = 0; k < m; ++k) place[order.order[k]] = k;
}

void shuffleOrders(const ColumnOrder& base, const std::vector<int>& place, int nSamples,
                   std::uint64_t seed, int first, int shuffles, int threadCount,
                   std::vector<ColumnOrder>& out) {
    if (static_cast<int>(out.size()) < shuffles) out.resize(shuffles);
    const std::size_t m = base.order.size();
    const std::size_t missing = base.missingRows.size();
    int threads = usableThreads(threadCount);
    if (shuffles < threads) threads = std::max(shuffles, 1);
    // every buffer sized here, so that nothing in the threads allocates
    std::vector<std::vector<int>> places(threads, std::vector<int>(nSamples));
    for (int p = 0; p < shuffles; ++p) {
        ColumnOrder& o = out[p];
        o.order.resize(m);
        o.missingRows.resize(missing);
        o.tieStart = base.tieStart;
        o.tieEnd = base.tieEnd;
        // the same values, so the same midranks; the rows are not the same
        o.scores = base.scores;
        o.id = freshOrderId();
    }
    // shuffle p is written only by the thread that owns it, from a
    // generator that depends on the seed and its number alone
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int p = 0; p < shuffles; ++p) {
        int* shuffled = places[omp_get_thread_num()].data();
        std::copy(place.begin(), place.end(), shuffled);
        ShuffleRng rng(seed, static_cast<std::uint64_t>(first) + p);
        fisherYates(shuffled, nSamples, rng);
        int* at = out[p].order.data();
        int* lost = out[p].missingRows.data();
        for (int i = 0; i < nSamples; ++i) {
            if (shuffled[i] >= 0) at[shuffled[i]] = i;
            else *lost++ = i;
        }
    }
}
