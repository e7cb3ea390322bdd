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

inline std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

// splitmix64 is a bijection of its state, so four consecutive outputs are
// never all zero, the one state xoshiro256** cannot leave.
ShuffleRng::ShuffleRng(std::uint64_t seed, std::uint64_t shuffle) {
    for (int i = 0; i < 4; ++i) s_[i] = splitmix64(seed, 4 * shuffle + i + 1);
}

std::uint64_t ShuffleRng::next() {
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

// x * range / 2^32 maps the 32-bit x onto 0 .. range - 1; the products whose
// low word falls below 2^32 mod range are the surplus that would favour
// some values, and are drawn again.
std::uint32_t ShuffleRng::below(std::uint32_t range) {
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
        for (std::int64_t i = n - 1; i > 0; --i) {
            const std::int64_t j = rng.below(static_cast<std::uint32_t>(i + 1));
            std::swap(dst[i], dst[j]);
        }
    }
}
