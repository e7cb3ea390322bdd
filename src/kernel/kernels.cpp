// The pair kernels: exact greater and tied pair counts, group sizes and tie
// sizes of one response column against SNPs, from one walk over the column's
// sorted order.
#include "kernels.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

// The tile kernels are written as plain loops over the lanes of a tile, which
// gcc and clang vectorize. On x86-64 they are compiled three times, for the
// default instruction set, AVX2 (16 lanes of 16 bits per register) and
// AVX-512BW (all 32), and called through a table chosen at load time; the
// AVX-512BW build also has kernels written with intrinsics that keep their
// counts in registers. The kernels only add and compare integers, so every
// build gives the same counts.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && !defined(_WIN32)
#define ORDIX_X86_BUILDS 1
#include <immintrin.h>
#define ORDIX_TARGET_AVX2 __attribute__((target("avx2")))
#if defined(__clang__)
#define ORDIX_TARGET_AVX512 __attribute__((target("avx512f,avx512bw"), min_vector_width(512)))
#else
#define ORDIX_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,prefer-vector-width=512")))
#endif
#endif
#if defined(__GNUC__)
#define ORDIX_INLINE inline __attribute__((always_inline))
#define ORDIX_INLINE_LAMBDA __attribute__((always_inline))
#else
#define ORDIX_INLINE inline
#define ORDIX_INLINE_LAMBDA
#endif

// Per lane (SNP) and per sample in ascending response order, with level l:
//   greater += l == 1 ? below0 : l == 2 ? below01 : 0
// where below0 / below01 count earlier-block samples at level 0 / 0-1. Lone
// values update the running counts at once; a tie block first collects its
// own counts, which give its tied pairs and its tie size, then adds them.
// Lane counters are Count wide (16 bits whenever the column has fewer than
// 65536 responses: twice the lanes per instruction); the greater sums are
// Sum wide and folded into 64 bits before they can wrap.
// One sample adds less than m (the samples with a response) to a lane's
// greater sum, so this many samples fit a Sum before it must be folded.
template <class Sum>
ORDIX_INLINE std::uint32_t samplesBetweenFolds(int m) {
    const std::uint32_t countMax = std::numeric_limits<Sum>::max();
    return m > 0 ? countMax / static_cast<std::uint32_t>(m) : countMax;
}

// Of two arrays of counters, 16 and 32 bits wide, the one of Count's width.
template <class Count, class Narrow, class Wide>
ORDIX_INLINE auto ofWidth(Narrow narrow, Wide wide) {
    if constexpr (sizeof(Count) == sizeof(std::uint16_t)) return narrow;
    else return wide;
}

// Moves the narrow per-lane greater sums into their 64-bit totals.
template <class Sum>
ORDIX_INLINE void foldLanes(Sum* g, std::int64_t* greater) {
    for (int j = 0; j < kTile; ++j) {
        greater[j] += g[j];
        g[j] = 0;
    }
}

// The walk every pair kernel makes over a column's sorted order: each lone
// value as sample(i, false), the samples of each tie block as
// sample(i, true) followed by closeBlock(). i is a position in col.order.
template <class Sample, class CloseBlock>
ORDIX_INLINE void walkSortedOrder(const ColumnOrder& col, Sample&& sample, CloseBlock&& closeBlock) {
    const int m = static_cast<int>(col.order.size());
    const std::size_t nTies = col.tieStart.size();
    int pos = 0;
    for (std::size_t b = 0;; ++b) {
        const int singlesEnd = b < nTies ? col.tieStart[b] : m;
        for (int i = pos; i < singlesEnd; ++i) sample(i, false);
        if (b == nTies) return;
        const int end = col.tieEnd[b];
        for (int i = singlesEnd; i < end; ++i) sample(i, true);
        closeBlock();
        pos = end;
    }
}

// A tile's rows are read in response order, so at random in memory; once the
// tile (N x 32 bytes) outgrows the core's cache every row is a miss. The row
// needed kPrefetchAhead samples later is requested now.
constexpr int kPrefetchAhead = 12;
ORDIX_INLINE void prefetchRow(const std::int8_t* tile, const int* order, int i, int m) {
#if defined(__GNUC__)
    if (i + kPrefetchAhead < m)
        __builtin_prefetch(tile + static_cast<std::size_t>(order[i + kPrefetchAhead]) * kTile);
#else
    (void)tile, (void)order, (void)i, (void)m;
#endif
}

// The tied pairs and tie size of a tie block, from its samples at level 0,
// at levels 0-1 and at any level, per lane.
template <class Count>
ORDIX_INLINE void closeTileBlock(const Count* b0, const Count* b01, const Count* ball,
                                 std::int64_t* tied, TieSums* ties) {
    for (int j = 0; j < kTile; ++j) {
        const std::int64_t t = ball[j], x0 = b0[j], x1 = b01[j] - b0[j], x2 = ball[j] - b01[j];
        tied[j] += (t * t - x0 * x0 - x1 * x1 - x2 * x2) / 2;
        ties[j].add(t);
    }
}

// A 0/1/2 tile's counts once its walk is over: kept = rows with a genotype,
// less those without a response.
template <class Count>
ORDIX_INLINE void finishTile(const std::int8_t* tile, const ColumnOrder& col, const SnpLevels& lv,
                             int firstSnp, const std::int64_t* greater, const std::int64_t* tied,
                             const Count* r0, const Count* r01, TileCounts& out) {
    std::int32_t lost[kTile] = {};
    for (int r : col.missingRows) {
        const std::int8_t* L = tile + static_cast<std::size_t>(r) * kTile;
        for (int j = 0; j < kTile; ++j) lost[j] += L[j] >= 0;
    }
    for (int j = 0; j < kTile; ++j) {
        const int s = firstSnp + j;
        out.greater[j] = greater[j];
        out.tied[j] = tied[j];
        out.level0[j] = static_cast<std::int32_t>(r0[j]);
        out.level01[j] = static_cast<std::int32_t>(r01[j]);
        out.kept[j] = s < lv.nSnps ? lv.present[s] - lost[j] : 0;
    }
}

template <class Count, class Sum>
ORDIX_INLINE void countTileWith(const std::int8_t* tile, const ColumnOrder& col,
                                const SnpLevels& lv, int firstSnp, TileCounts& out) {
    Sum g[kTile];
    Count r0[kTile], r01[kTile], b0[kTile], b01[kTile], ball[kTile];
    std::int64_t greater[kTile], tied[kTile];
    for (int j = 0; j < kTile; ++j) {
        g[j] = r0[j] = r01[j] = 0;
        greater[j] = tied[j] = 0;
        out.ties[j] = TieSums();
    }
    const int* order = col.order.data();
    const int m = static_cast<int>(col.order.size());
    const std::uint32_t flushEvery = samplesBetweenFolds<Sum>(static_cast<int>(col.order.size()));
    std::uint32_t untilFlush = flushEvery;
    for (int j = 0; j < kTile; ++j) b0[j] = b01[j] = ball[j] = 0;

    walkSortedOrder(
        col,
        [&](int i, bool inBlock) ORDIX_INLINE_LAMBDA {
            prefetchRow(tile, order, i, m);
            const std::int8_t* L = tile + static_cast<std::size_t>(order[i]) * kTile;
            for (int j = 0; j < kTile; ++j) {
                const Count l = static_cast<Count>(L[j]);  // missing wraps to the top
                const Count is0 = l == 0, is1 = l == 1, is2 = l == 2;
                // one of the two terms is zero, so their sum fits a Count
                g[j] += static_cast<Sum>((r0[j] & static_cast<Count>(0 - is1)) +
                                         (r01[j] & static_cast<Count>(0 - is2)));
                if (inBlock) {
                    b0[j] += is0;
                    b01[j] += static_cast<Count>(l <= 1);
                    ball[j] += static_cast<Count>(l <= 2);
                } else {
                    r0[j] += is0;
                    r01[j] += static_cast<Count>(l <= 1);
                }
            }
            if (--untilFlush == 0) {
                foldLanes(g, greater);
                untilFlush = flushEvery;
            }
        },
        [&]() ORDIX_INLINE_LAMBDA {
            closeTileBlock(b0, b01, ball, tied, out.ties);
            for (int j = 0; j < kTile; ++j) {
                r0[j] += b0[j];
                r01[j] += b01[j];
                b0[j] = b01[j] = ball[j] = 0;
            }
        });
    for (int j = 0; j < kTile; ++j) greater[j] += g[j];
    finishTile(tile, col, lv, firstSnp, greater, tied, r0, r01, out);
}


// Up to kManyLevels levels, per lane: below[k] counts the earlier-block
// samples with a level below k, so a sample at level l adds below[l] to the
// greater count and one to every below[k] with k > l. K compare-and-add steps
// per sample, still over all lanes at once; lanes with more levels than K get
// meaningless counts.
template <class Count, class Sum>
ORDIX_INLINE void countTileManyWith(const std::int8_t* tile, const ColumnOrder& col, int K,
                                    ManyLevelWork& work, TileCounts& out) {
    Count(*below)[kTile] = ofWidth<Count>(work.below16, work.below32);
    Count(*block)[kTile] = ofWidth<Count>(work.block16, work.block32);
    Sum g[kTile];
    std::int64_t greater[kTile], tied[kTile];
    for (int j = 0; j < kTile; ++j) {
        g[j] = 0;
        greater[j] = tied[j] = 0;
        out.ties[j] = TieSums();
    }
    for (int k = 0; k <= K; ++k)
        for (int j = 0; j < kTile; ++j) below[k][j] = block[k][j] = 0;
    const int* order = col.order.data();
    const int m = static_cast<int>(col.order.size());
    const std::uint32_t flushEvery = samplesBetweenFolds<Sum>(static_cast<int>(col.order.size()));
    std::uint32_t untilFlush = flushEvery;

    // lone values add to `below` at once, a tie block to `block` first
    walkSortedOrder(
        col,
        [&](int i, bool inBlock) ORDIX_INLINE_LAMBDA {
            prefetchRow(tile, order, i, m);
            const std::int8_t* L = tile + static_cast<std::size_t>(order[i]) * kTile;
            Count l[kTile];
            for (int j = 0; j < kTile; ++j) l[j] = static_cast<Count>(L[j]);
            if (inBlock) {
                for (int k = 1; k <= K; ++k) {
                    const Count kk = static_cast<Count>(k);
                    for (int j = 0; j < kTile; ++j) {
                        g[j] += static_cast<Sum>(below[k][j] & static_cast<Count>(0 - (l[j] == kk)));
                        block[k][j] += static_cast<Count>(l[j] < kk);
                    }
                }
            } else {
                for (int k = 1; k <= K; ++k) {
                    const Count kk = static_cast<Count>(k);
                    for (int j = 0; j < kTile; ++j) {
                        g[j] += static_cast<Sum>(below[k][j] & static_cast<Count>(0 - (l[j] == kk)));
                        below[k][j] += static_cast<Count>(l[j] < kk);
                    }
                }
            }
            if (--untilFlush == 0) {
                foldLanes(g, greater);
                untilFlush = flushEvery;
            }
        },
        [&]() ORDIX_INLINE_LAMBDA {
            for (int j = 0; j < kTile; ++j) {
                std::int64_t sameLevel = 0, lower = 0;
                for (int k = 1; k <= K; ++k) {
                    const std::int64_t c = block[k][j] - lower;  // block samples at level k-1
                    sameLevel += c * c;
                    lower = block[k][j];
                }
                const std::int64_t t = block[K][j];
                tied[j] += (t * t - sameLevel) / 2;
                out.ties[j].add(t);
            }
            for (int k = 1; k <= K; ++k)
                for (int j = 0; j < kTile; ++j) {
                    below[k][j] += block[k][j];
                    block[k][j] = 0;
                }
        });
    for (int j = 0; j < kTile; ++j) {
        out.greater[j] = greater[j] + g[j];
        out.tied[j] = tied[j];
        out.kept[j] = below[K][j];
    }
    for (int k = 0; k <= K; ++k)
        for (int j = 0; j < kTile; ++j) out.below[k][j] = below[k][j];
}

// SNPs with more levels than the tile kernels take (dosages kept at full
// precision, many distinct codes), one SNP at a time. The count of
// earlier-block samples below level l = B h + r (h its bucket, r its place in
// the bucket) is split in two prefix counts:
//   bucketBelow[h]     earlier samples in a lower bucket,
//   within[h B + r]    earlier samples in bucket h below place r,
// so a query is two reads and a sample's update is two B-wide compare-and-add
// rows, against the log2 K dependent steps of a Fenwick tree. bucketBelow,
// which every sample updates, stays in registers; the rows of `within` are
// in memory, and consecutive samples seldom share one. A tie block is walked
// three times: its queries against the counts at its start (its greater
// pairs), its updates, and its queries again: each of the block's pairs in
// different levels is then counted once more, by its higher-level sample, so
// the difference of the two sums is the block's tied pairs.
//
// Row x holds a one in every counter past position x: a sample's update of
// a row adds the row of its position, a load and an add.
template <class Count, int B>
struct alignas(64) AboveRows {
    Count row[B][B];
    constexpr AboveRows() : row() {
        for (int x = 0; x < B; ++x)
            for (int k = 0; k < B; ++k) row[x][k] = static_cast<Count>(k > x);
    }
};
template <class Count, int B>
constexpr AboveRows<Count, B> kAboveRows{};

// A row of B counters: one vector with gcc and clang, else an array. Rows
// in memory (of `within`, of the table above) start at multiples of their
// size, or of 64 bytes, and are read and written as such: gcc splits 32-byte
// accesses it cannot prove aligned into halves, whose reassembly through
// the stack cost the AVX2 build 2.6 times the default's time.
constexpr std::size_t rowAlignment(std::size_t bytes) { return bytes < 64 ? bytes : 64; }
#if defined(__GNUC__)
template <class Count, int B>
struct BucketRow {
    typedef Count Vector __attribute__((vector_size(B * sizeof(Count))));
    typedef Count Stored __attribute__((vector_size(B * sizeof(Count)), may_alias,
                                        aligned(rowAlignment(B * sizeof(Count)))));
    Vector v;
    ORDIX_INLINE void load(const Count* from) { v = *reinterpret_cast<const Stored*>(from); }
    ORDIX_INLINE void store(Count* to) const { *reinterpret_cast<Stored*>(to) = v; }
    // adds one to every counter past position x
    ORDIX_INLINE void addAbove(int x) { v += *reinterpret_cast<const Stored*>(kAboveRows<Count, B>.row[x]); }
    ORDIX_INLINE Count operator[](int k) const { return v[k]; }
};
#else
template <class Count, int B>
struct BucketRow {
    Count v[B];
    void load(const Count* from) { std::copy(from, from + B, v); }
    void store(Count* to) const { std::copy(v, v + B, to); }
    void addAbove(int x) {
        for (int k = 0; k < B; ++k) v[k] += kAboveRows<Count, B>.row[x][k];
    }
    Count operator[](int k) const { return v[k]; }
};
#endif

template <class Count, int B, class Level>
ORDIX_INLINE PairCounts countBucketedWith(Level level, int nLevels, const ColumnOrder& col,
                                          BucketWork& w, int* sizes) {
    static_assert(B * B <= kBucketedLevels, "bucket rows sized for kBucketedLevels");
    typedef BucketRow<Count, B> Row;
    Count* within = ofWidth<Count>(w.within16, w.within32);
    Count* bucketCopy = ofWidth<Count>(w.bucketCopy16, w.bucketCopy32);
    Row bucketBelow;
    const Count zeros[B] = {};
    std::memcpy(&bucketBelow, zeros, sizeof bucketBelow);
    const int rows = (nLevels + B - 1) / B;
    std::fill(within, within + rows * B, Count(0));
    PairCounts pc{0, 0, 0, TieSums()};
    const int* order = col.order.data();
    const int m = static_cast<int>(col.order.size());
    // bucketBelow is read through a copy in memory: a register cannot be
    // indexed, and reading it in place would keep it in memory, where each
    // sample's update would wait for the previous one's store (a permute of
    // the register's lanes, tried with AVX-512BW, was no faster)
    auto query = [&](int l) ORDIX_INLINE_LAMBDA {
        std::memcpy(bucketCopy, &bucketBelow, sizeof bucketBelow);
        const Count below = bucketCopy[l / B];
        return static_cast<long long>(below) + within[l];
    };
    auto update = [&](int l) ORDIX_INLINE_LAMBDA {
        bucketBelow.addAbove(l / B);
        Row row;
        Count* at = within + (l / B) * B;
        row.load(at);
        row.addAbove(l % B);
        row.store(at);
    };
    long long greater = 0, kept = 0;
    const std::size_t nTies = col.tieStart.size();
    int pos = 0;
    for (std::size_t b = 0;; ++b) {
        const int singlesEnd = b < nTies ? col.tieStart[b] : m;
        for (int i = pos; i < singlesEnd; ++i) {
            const int l = level(order[i]);
            if (l < 0) continue;
            greater += query(l);
            update(l);
            ++kept;
        }
        if (b == nTies) break;
        const int end = col.tieEnd[b];
        long long atStart = 0, atEnd = 0, t = 0;
        for (int i = singlesEnd; i < end; ++i) {
            const int l = level(order[i]);
            if (l >= 0) atStart += query(l);
        }
        for (int i = singlesEnd; i < end; ++i) {
            const int l = level(order[i]);
            if (l < 0) continue;
            update(l);
            ++t;
        }
        for (int i = singlesEnd; i < end; ++i) {
            const int l = level(order[i]);
            if (l >= 0) atEnd += query(l);
        }
        greater += atStart;
        pc.tied += atEnd - atStart;
        pc.ties.add(t);
        kept += t;
        pos = end;
    }
    pc.greater = greater;
    pc.kept = kept;
    // group sizes: differences of the prefix counts, read from one copy
    std::memcpy(bucketCopy, &bucketBelow, sizeof bucketBelow);
    long long previous = 0;
    for (int l = 0; l < nLevels; ++l) {
        const long long next =
            l + 1 < nLevels ? static_cast<long long>(bucketCopy[(l + 1) / B]) + within[l + 1] : kept;
        sizes[l] = static_cast<int>(next - previous);
        previous = next;
    }
    return pc;
}

// The bucket width for K levels: rows no longer than needed.
template <class Count, class Level>
ORDIX_INLINE PairCounts countBucketedRows(Level level, int nLevels, const ColumnOrder& col,
                                          BucketWork& w, int* sizes) {
    if (nLevels <= 16 * 16) return countBucketedWith<Count, 16>(level, nLevels, col, w, sizes);
    if (nLevels <= 32 * 32) return countBucketedWith<Count, 32>(level, nLevels, col, w, sizes);
    return countBucketedWith<Count, 64>(level, nLevels, col, w, sizes);
}

// Counters in 16 bits while no count can pass 65,535.
template <class Level>
ORDIX_INLINE PairCounts countBucketedSnp(Level level, int nLevels, const ColumnOrder& col,
                                         BucketWork& w, int* sizes) {
    if (col.order.size() <= std::numeric_limits<std::uint16_t>::max())
        return countBucketedRows<std::uint16_t>(level, nLevels, col, w, sizes);
    return countBucketedRows<std::uint32_t>(level, nLevels, col, w, sizes);
}

ORDIX_INLINE PairCounts countBucketedWithLevels(const SnpLevels& lv, int s, const ColumnOrder& col,
                                                BucketWork& w, int* sizes) {
    const int nLevels = lv.levelCount[s];
    if (!lv.wide[s].empty()) {
        const std::int32_t* levels = lv.wide[s].data();
        return countBucketedSnp(
            [levels](int r) ORDIX_INLINE_LAMBDA { return static_cast<int>(levels[r]); }, nLevels,
            col, w, sizes);
    }
    const std::int8_t* levels = lv.tile(s / kTile) + s % kTile;
    return countBucketedSnp(
        [levels](int r) ORDIX_INLINE_LAMBDA {
            return tileLevel(levels[static_cast<std::size_t>(r) * kTile]);
        },
        nLevels, col, w, sizes);
}

// The lane widths for a column of m responses: counters in 16 bits while no
// count can pass 65,535; greater sums in 16 bits while they need a fold only
// every 16 samples or more (m <= 4,096), else in 32 bits, folded every 65,536
// samples or more: folding 32 lanes after every sample or two (m near
// 65,535) costs more than the 16-bit sums save.
constexpr std::size_t kNarrowSums = 4096;
#define ORDIX_LANE_WIDTHS(KERNEL, ...)                                                        \
    do {                                                                                      \
        const std::size_t m = col.order.size();                                               \
        if (m <= kNarrowSums)                                                                 \
            KERNEL<std::uint16_t, std::uint16_t>(__VA_ARGS__);                                \
        else if (m <= std::numeric_limits<std::uint16_t>::max())                              \
            KERNEL<std::uint16_t, std::uint32_t>(__VA_ARGS__);                                \
        else                                                                                  \
            KERNEL<std::uint32_t, std::uint32_t>(__VA_ARGS__);                                \
    } while (0)

// One build of the kernels; TARGET is its instruction set.
#define ORDIX_TILE_KERNELS(NAME, TARGET)                                                      \
    TARGET void countTile##NAME(const std::int8_t* tile, const ColumnOrder& col,              \
                                const SnpLevels& lv, int firstSnp, TileCounts& out) {         \
        ORDIX_LANE_WIDTHS(countTileWith, tile, col, lv, firstSnp, out);                       \
    }                                                                                         \
    TARGET void countTileMany##NAME(const std::int8_t* tile, const ColumnOrder& col,          \
                                    int nLevels, ManyLevelWork& w, TileCounts& out) {         \
        ORDIX_LANE_WIDTHS(countTileManyWith, tile, col, nLevels, w, out);                     \
    }                                                                                         \
    TARGET PairCounts countBucketed##NAME(const SnpLevels& lv, int s, const ColumnOrder& col, \
                                          BucketWork& w, int* sizes) {                        \
        return countBucketedWithLevels(lv, s, col, w, sizes);                                 \
    }

namespace {

ORDIX_TILE_KERNELS(Default, )
#ifdef ORDIX_X86_BUILDS
ORDIX_TILE_KERNELS(Avx2, ORDIX_TARGET_AVX2)
ORDIX_TILE_KERNELS(Avx512bw, ORDIX_TARGET_AVX512)
#endif

#ifdef ORDIX_X86_BUILDS
// Many-level tiles of up to kRegisterLevels levels in the AVX-512BW build,
// written with intrinsics so that every below[k] (32 lanes of 16 bits) stays
// in one of the 32 vector registers for the whole walk: per sample and level
// one compare, two masked adds and a mask OR, and no loads or stores, where
// the loops above load and store each below[k] at every sample. Tie blocks
// need no block counters: a block is walked three times, its queries against
// the counts at its start (its greater pairs), its updates, and its queries
// again, which also count each pair of the block in different levels once,
// by its higher-level sample; the second sum less the first is the block's
// tied pairs. Sums are 16 bits, folded into 64 bits before they can wrap, so
// columns of at most kNarrowSums responses only.
constexpr int kRegisterLevels = 24;

// Each level in all 32 lanes, for the compares to read from memory: the
// registers are taken by the counts. Filled when the library loads, so that
// the compiler cannot fold the words into instructions that rebuild them
// at every sample.
struct LevelWords {
    alignas(64) std::int16_t word[kRegisterLevels][kTile];
    LevelWords() {
        for (int k = 0; k < kRegisterLevels; ++k)
            for (int j = 0; j < kTile; ++j) word[k][j] = static_cast<std::int16_t>(k);
    }
};
const LevelWords kLevelWords;

ORDIX_TARGET_AVX512 ORDIX_INLINE __mmask32 atLevel(__m512i levels, int k) {
    return _mm512_cmpeq_epi16_mask(levels, _mm512_load_si512(kLevelWords.word[k]));
}

// Adds below[k] (k in 1 .. K-1) to acc in the lanes at level k: the earlier
// samples below each lane's level. A lane is at one level only, so the
// levels pick their lanes of below[k] (masked moves, no chain of adds
// through acc) and acc takes one add.
template <int K>
ORDIX_TARGET_AVX512 ORDIX_INLINE void queryRegisters(const __m512i* below, __m512i levels,
                                                    __m512i& acc) {
    __m512i picked = _mm512_setzero_si512();
#pragma GCC unroll 32
    for (int k = 1; k < K; ++k) picked = _mm512_mask_mov_epi16(picked, atLevel(levels, k), below[k]);
    acc = _mm512_add_epi16(acc, picked);
}

// One sample in every lane: below[k] += level < k; below[K] counts the
// lanes' samples with a genotype (missing levels read as 255).
template <int K>
ORDIX_TARGET_AVX512 ORDIX_INLINE void updateRegisters(__m512i* below, __m512i levels) {
    const __m512i one = _mm512_set1_epi16(1);
    __mmask32 lower = _mm512_cmpeq_epi16_mask(levels, _mm512_setzero_si512());
#pragma GCC unroll 32
    for (int k = 1; k <= K; ++k) {
        below[k] = _mm512_mask_add_epi16(below[k], lower, below[k], one);
        if (k < K)
            lower = _kor_mask32(lower, atLevel(levels, k));
    }
}

// Both at once, for a lone sample: each level's compare serves the query
// and the update (in lanes at level k, below[k] does not change).
template <int K>
ORDIX_TARGET_AVX512 ORDIX_INLINE void queryUpdateRegisters(__m512i* below, __m512i levels,
                                                          __m512i& acc) {
    const __m512i one = _mm512_set1_epi16(1);
    __mmask32 lower = _mm512_cmpeq_epi16_mask(levels, _mm512_setzero_si512());
    // as in queryRegisters()
    __m512i picked = _mm512_setzero_si512();
#pragma GCC unroll 32
    for (int k = 1; k <= K; ++k) {
        const __mmask32 at =
            k < K ? atLevel(levels, k) : 0;
        picked = _mm512_mask_mov_epi16(picked, at, below[k]);
        below[k] = _mm512_mask_add_epi16(below[k], lower, below[k], one);
        lower = _kor_mask32(lower, at);
    }
    acc = _mm512_add_epi16(acc, picked);
}

// Moves 16-bit lane sums into their 64-bit totals.
ORDIX_TARGET_AVX512 ORDIX_INLINE void foldRegister(__m512i& acc, std::int64_t* total) {
    alignas(64) std::uint16_t lanes[kTile];
    _mm512_store_si512(reinterpret_cast<__m512i*>(lanes), acc);
    foldLanes(lanes, total);
    acc = _mm512_setzero_si512();
}

template <int K>
ORDIX_TARGET_AVX512 void countTileManyInRegisters(const std::int8_t* tile, const ColumnOrder& col,
                                                  TileCounts& out) {
    __m512i below[K + 1];
    for (int k = 0; k <= K; ++k) below[k] = _mm512_setzero_si512();
    // greater pairs of lone samples, of tie blocks (first walk), and the
    // second walk of tie blocks
    __m512i lone = _mm512_setzero_si512(), first = lone, second = lone;
    std::int64_t loneTotal[kTile] = {}, firstTotal[kTile] = {}, secondTotal[kTile] = {};
    for (int j = 0; j < kTile; ++j) out.ties[j] = TieSums();
    const int* order = col.order.data();
    const int m = static_cast<int>(col.order.size());
    const std::uint32_t foldEvery = samplesBetweenFolds<std::uint16_t>(m);
    std::uint32_t loneLeft = foldEvery, firstLeft = foldEvery, secondLeft = foldEvery;
    const std::size_t nTies = col.tieStart.size();
    int pos = 0;
    for (std::size_t b = 0;; ++b) {
        const int singlesEnd = b < nTies ? col.tieStart[b] : m;
        for (int i = pos; i < singlesEnd; ++i) {
            prefetchRow(tile, order, i, m);
            const __m512i levels = _mm512_cvtepu8_epi16(_mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(tile + static_cast<std::size_t>(order[i]) * kTile)));
            queryUpdateRegisters<K>(below, levels, lone);
            if (--loneLeft == 0) {
                foldRegister(lone, loneTotal);
                loneLeft = foldEvery;
            }
        }
        if (b == nTies) break;
        const int end = col.tieEnd[b];
        const __m512i keptBefore = below[K];
        for (int walk = 0; walk < 3; ++walk)
            for (int i = singlesEnd; i < end; ++i) {
                const __m512i levels = _mm512_cvtepu8_epi16(_mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(tile + static_cast<std::size_t>(order[i]) * kTile)));
                if (walk == 1) {
                    updateRegisters<K>(below, levels);
                } else if (walk == 0) {
                    queryRegisters<K>(below, levels, first);
                    if (--firstLeft == 0) {
                        foldRegister(first, firstTotal);
                        firstLeft = foldEvery;
                    }
                } else {
                    queryRegisters<K>(below, levels, second);
                    if (--secondLeft == 0) {
                        foldRegister(second, secondTotal);
                        secondLeft = foldEvery;
                    }
                }
            }
        alignas(64) std::uint16_t blockKept[kTile];
        _mm512_store_si512(reinterpret_cast<__m512i*>(blockKept), _mm512_sub_epi16(below[K], keptBefore));
        for (int j = 0; j < kTile; ++j) out.ties[j].add(blockKept[j]);
        pos = end;
    }
    foldRegister(lone, loneTotal);
    foldRegister(first, firstTotal);
    foldRegister(second, secondTotal);
    for (int j = 0; j < kTile; ++j) {
        out.greater[j] = loneTotal[j] + firstTotal[j];
        out.tied[j] = secondTotal[j] - firstTotal[j];
    }
    for (int k = 0; k <= K; ++k) {
        alignas(64) std::uint16_t lanes[kTile];
        _mm512_store_si512(reinterpret_cast<__m512i*>(lanes), below[k]);
        for (int j = 0; j < kTile; ++j) out.below[k][j] = lanes[j];
    }
    for (int j = 0; j < kTile; ++j) out.kept[j] = out.below[K][j];
}

// 0/1/2 tiles the same way: r0, r01 (earlier-block samples at level 0 and
// 0-1), the greater sums and the tie block's counts all in registers; the
// levels are compared as bytes. Per sample three compares, a mask OR and four
// masked adds, where the loop kernel keeps its greater sums in memory and
// waits at every sample for the previous one's store. The greater sums of
// level-1 and of level-2 samples are kept apart (two short chains) in 16
// bits. Up to kNarrowSums responses they are folded into 64 bits before they
// can wrap; beyond (Carries), where that would be every sample or two, each
// sum's wraps are counted instead: an add of at most 65,535 wraps at most
// once, and a column of at most 65,535 responses wraps fewer times than a
// 16-bit counter holds.
ORDIX_TARGET_AVX512 ORDIX_INLINE void addCounting(__m512i& sum, __m512i& wraps, __mmask32 lanes,
                                                 __m512i add, __m512i one) {
    sum = _mm512_mask_add_epi16(sum, lanes, sum, add);
    wraps = _mm512_mask_add_epi16(wraps, _mm512_mask_cmplt_epu16_mask(lanes, sum, add), wraps, one);
}

// A tie block's end in the 0/1/2 register kernels: its tied pairs and tie
// sizes, and its counts into the earlier blocks' r0 and r01.
ORDIX_TARGET_AVX512 ORDIX_INLINE void closeRegisterBlock(__m512i& b0, __m512i& b01, __m512i& ball, __m512i& r0,
                                                        __m512i& r01, std::int64_t* tied, TieSums* ties) {
    alignas(64) std::uint16_t x0[kTile], x01[kTile], xall[kTile];
    _mm512_store_si512(reinterpret_cast<__m512i*>(x0), b0);
    _mm512_store_si512(reinterpret_cast<__m512i*>(x01), b01);
    _mm512_store_si512(reinterpret_cast<__m512i*>(xall), ball);
    closeTileBlock(x0, x01, xall, tied, ties);
    r0 = _mm512_add_epi16(r0, b0);
    r01 = _mm512_add_epi16(r01, b01);
    b0 = b01 = ball = _mm512_setzero_si512();
}

template <bool Carries>
ORDIX_TARGET_AVX512 void countTileInRegisters(const std::int8_t* tile, const ColumnOrder& col,
                                              const SnpLevels& lv, int firstSnp, TileCounts& out) {
    const __m512i one = _mm512_set1_epi16(1);
    const __m512i level1 = _mm512_set1_epi8(1), level2 = _mm512_set1_epi8(2);
    __m512i g1 = _mm512_setzero_si512(), g2 = g1, wraps1 = g1, wraps2 = g1;
    __m512i r0 = g1, r01 = g1, b0 = g1, b01 = g1, ball = g1;
    std::int64_t greater[kTile] = {}, tied[kTile] = {};
    for (int j = 0; j < kTile; ++j) out.ties[j] = TieSums();
    const int* order = col.order.data();
    const int m = static_cast<int>(col.order.size());
    const std::uint32_t foldEvery = samplesBetweenFolds<std::uint16_t>(m);
    std::uint32_t untilFold = foldEvery;
    const std::size_t nTies = col.tieStart.size();
    int pos = 0;
    for (std::size_t b = 0;; ++b) {
        const int singlesEnd = b < nTies ? col.tieStart[b] : m;
        const int end = b < nTies ? col.tieEnd[b] : m;
        for (int i = pos; i < end; ++i) {
            prefetchRow(tile, order, i, m);
            // the row's 32 levels in the low half; the high half's masks are dropped
            const __m512i levels = _mm512_castsi256_si512(_mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(tile + static_cast<std::size_t>(order[i]) * kTile)));
            const __mmask32 is0 = static_cast<__mmask32>(_mm512_testn_epi8_mask(levels, levels));
            const __mmask32 is1 = static_cast<__mmask32>(_mm512_cmpeq_epi8_mask(levels, level1));
            const __mmask32 is2 = static_cast<__mmask32>(_mm512_cmpeq_epi8_mask(levels, level2));
            const __mmask32 upTo1 = _kor_mask32(is0, is1);
            if constexpr (Carries) {
                addCounting(g1, wraps1, is1, r0, one);
                addCounting(g2, wraps2, is2, r01, one);
            } else {
                g1 = _mm512_mask_add_epi16(g1, is1, g1, r0);
                g2 = _mm512_mask_add_epi16(g2, is2, g2, r01);
            }
            if (i < singlesEnd) {
                r0 = _mm512_mask_add_epi16(r0, is0, r0, one);
                r01 = _mm512_mask_add_epi16(r01, upTo1, r01, one);
            } else {
                b0 = _mm512_mask_add_epi16(b0, is0, b0, one);
                b01 = _mm512_mask_add_epi16(b01, upTo1, b01, one);
                ball = _mm512_mask_add_epi16(ball, _kor_mask32(upTo1, is2), ball, one);
            }
            if (!Carries && --untilFold == 0) {
                foldRegister(g1, greater);
                foldRegister(g2, greater);
                untilFold = foldEvery;
            }
        }
        if (b == nTies) break;
        closeRegisterBlock(b0, b01, ball, r0, r01, tied, out.ties);
        pos = end;
    }
    foldRegister(g1, greater);
    foldRegister(g2, greater);
    if constexpr (Carries) {
        alignas(64) std::uint16_t w1[kTile], w2[kTile];
        _mm512_store_si512(reinterpret_cast<__m512i*>(w1), wraps1);
        _mm512_store_si512(reinterpret_cast<__m512i*>(w2), wraps2);
        for (int j = 0; j < kTile; ++j)
            greater[j] += (static_cast<std::int64_t>(w1[j]) + w2[j]) << 16;
    }
    alignas(64) std::uint16_t x0[kTile], x01[kTile];
    _mm512_store_si512(reinterpret_cast<__m512i*>(x0), r0);
    _mm512_store_si512(reinterpret_cast<__m512i*>(x01), r01);
    finishTile(tile, col, lv, firstSnp, greater, tied, x0, x01, out);
}

// Columns of more than 65,535 responses in the same registers, the walk in
// segments of at most 65,535 samples that end between tie blocks: within a
// segment r0 and r01 count the segment's earlier samples, so every add fits
// 16 bits and wraps at most once; at a segment's end the counts join 64-bit
// totals (base0, base01) and the segment's level-1 and level-2 samples get
// the earlier segments' share, base0 and base01 each. `kept` counts the
// segment's samples with a genotype (its level-2 samples are kept - r01).
constexpr int kWideSegment = std::numeric_limits<std::uint16_t>::max();

// The greater sums of the segment kernel and their wraps.
struct WideSums {
    __m512i g1, g2, wraps1, wraps2;
};

struct WideSegmentTotals {
    std::int64_t greater[kTile] = {}, base0[kTile] = {}, base01[kTile] = {};
};

ORDIX_TARGET_AVX512 void endWideSegment(__m512i& r0, __m512i& r01, __m512i& kept, WideSums& s,
                                        WideSegmentTotals& t) {
    alignas(64) std::uint16_t x0[kTile], x01[kTile], xk[kTile], s1[kTile], s2[kTile], w1[kTile], w2[kTile];
    _mm512_store_si512(reinterpret_cast<__m512i*>(x0), r0);
    _mm512_store_si512(reinterpret_cast<__m512i*>(x01), r01);
    _mm512_store_si512(reinterpret_cast<__m512i*>(xk), kept);
    _mm512_store_si512(reinterpret_cast<__m512i*>(s1), s.g1);
    _mm512_store_si512(reinterpret_cast<__m512i*>(s2), s.g2);
    _mm512_store_si512(reinterpret_cast<__m512i*>(w1), s.wraps1);
    _mm512_store_si512(reinterpret_cast<__m512i*>(w2), s.wraps2);
    for (int j = 0; j < kTile; ++j) {
        const std::int64_t n1 = x01[j] - x0[j], n2 = xk[j] - x01[j];
        t.greater[j] += t.base0[j] * n1 + t.base01[j] * n2 + s1[j] + s2[j] +
                        ((static_cast<std::int64_t>(w1[j]) + w2[j]) << 16);
        t.base0[j] += x0[j];
        t.base01[j] += x01[j];
    }
    r0 = r01 = kept = s.g1 = s.g2 = s.wraps1 = s.wraps2 = _mm512_setzero_si512();
}

// Whether every tie block of the column fits a wide segment.
bool blocksFitWideSegments(const ColumnOrder& col) {
    for (std::size_t b = 0; b < col.tieStart.size(); ++b)
        if (col.tieEnd[b] - col.tieStart[b] > kWideSegment) return false;
    return true;
}

// A tile's rows two bits a level, 8 bytes a row. Level l of lane 8q + b is
// bits 2(4b + q) of its word, so that the row's word broadcast to four
// 64-bit lanes, shifted right by 0, 2, 4 and 6 and masked to two bits a byte
// gives lane p's level at byte p; a missing genotype becomes 3, which the
// walk counts nowhere, as it does 0xFF.
ORDIX_TARGET_AVX512 void packTile(const std::int8_t* tile, int rows, std::uint64_t* packed) {
    const __m256i three = _mm256_set1_epi8(3), shifts = _mm256_setr_epi64x(0, 2, 4, 6);
    for (int r = 0; r < rows; ++r) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tile + static_cast<std::size_t>(r) * kTile));
        v = _mm256_sllv_epi64(_mm256_and_si256(v, three), shifts);
        __m128i x = _mm_or_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        x = _mm_or_si128(x, _mm_unpackhi_epi64(x, x));
        packed[r] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(x));
    }
}

// Row i of the walk: its 32 levels in the low half, from the byte tile or
// from the packed words.
template <bool Packed>
ORDIX_TARGET_AVX512 ORDIX_INLINE __m512i walkRow(const std::int8_t* tile, const std::uint64_t* packed,
                                                const int* order, int i, int m) {
    if constexpr (Packed) {
#if defined(__GNUC__)
        if (i + kPrefetchAhead < m) __builtin_prefetch(packed + order[i + kPrefetchAhead]);
#endif
        const __m256i word = _mm256_set1_epi64x(static_cast<long long>(packed[order[i]]));
        return _mm512_castsi256_si512(_mm256_and_si256(
            _mm256_srlv_epi64(word, _mm256_setr_epi64x(0, 2, 4, 6)), _mm256_set1_epi8(3)));
    } else {
        prefetchRow(tile, order, i, m);
        return _mm512_castsi256_si512(_mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(tile + static_cast<std::size_t>(order[i]) * kTile)));
    }
}

// One sample: its greater pairs against r0 and r01 (the segment's earlier
// blocks), then its level into c0, c01 and c (samples at level 0, 0-1 and
// with a genotype): r0, r01 and kept for a lone sample, a tie block's own
// counts for a sample of one.
ORDIX_TARGET_AVX512 ORDIX_INLINE void wideSample(__m512i levels, WideSums& s, const __m512i& r0,
                                                const __m512i& r01, __m512i& c0, __m512i& c01, __m512i& c) {
    const __m512i one = _mm512_set1_epi16(1);
    const __mmask32 is0 = static_cast<__mmask32>(_mm512_testn_epi8_mask(levels, levels));
    const __mmask32 is1 = static_cast<__mmask32>(_mm512_cmpeq_epi8_mask(levels, _mm512_set1_epi8(1)));
    const __mmask32 is2 = static_cast<__mmask32>(_mm512_cmpeq_epi8_mask(levels, _mm512_set1_epi8(2)));
    const __mmask32 upTo1 = _kor_mask32(is0, is1);
    addCounting(s.g1, s.wraps1, is1, r0, one);
    addCounting(s.g2, s.wraps2, is2, r01, one);
    c0 = _mm512_mask_add_epi16(c0, is0, c0, one);
    c01 = _mm512_mask_add_epi16(c01, upTo1, c01, one);
    c = _mm512_mask_add_epi16(c, _kor_mask32(upTo1, is2), c, one);
}

template <bool Packed>
ORDIX_TARGET_AVX512 void countTileInRegisterSegments(const std::int8_t* tile, const ColumnOrder& col,
                                                     const SnpLevels& lv, int firstSnp, TileCounts& out) {
    const std::uint64_t* packed = nullptr;
    if constexpr (Packed) {
        // once per tile: the columns that share it in turn read one copy
        const std::uint64_t stamp = lv.tileStamp[firstSnp / kTile];
        if (out.packedStamp != stamp || stamp == 0) {
            packTile(tile, lv.nSamples, out.packed.data());
            out.packedStamp = stamp;
        }
        packed = out.packed.data();
    }
    const __m512i zero = _mm512_setzero_si512();
    WideSums sums{zero, zero, zero, zero};
    __m512i r0 = zero, r01 = zero, kept = zero, b0 = zero, b01 = zero, ball = zero;
    WideSegmentTotals totals;
    std::int64_t tied[kTile] = {};
    for (int j = 0; j < kTile; ++j) out.ties[j] = TieSums();
    const int* order = col.order.data();
    const int m = static_cast<int>(col.order.size());
    const std::size_t nTies = col.tieStart.size();
    int pos = 0, inSegment = 0;
    for (std::size_t b = 0;; ++b) {
        const int singlesEnd = b < nTies ? col.tieStart[b] : m;
        for (int i = pos; i < singlesEnd;) {
            if (inSegment == kWideSegment) {
                endWideSegment(r0, r01, kept, sums, totals);
                inSegment = 0;
            }
            const int stop = std::min(singlesEnd, i + (kWideSegment - inSegment));
            inSegment += stop - i;
            for (; i < stop; ++i)
                wideSample(walkRow<Packed>(tile, packed, order, i, m), sums, r0, r01, r0, r01, kept);
        }
        if (b == nTies) break;
        const int end = col.tieEnd[b];
        if (inSegment + (end - singlesEnd) > kWideSegment) {
            endWideSegment(r0, r01, kept, sums, totals);
            inSegment = 0;
        }
        inSegment += end - singlesEnd;
        for (int i = singlesEnd; i < end; ++i)
            wideSample(walkRow<Packed>(tile, packed, order, i, m), sums, r0, r01, b0, b01, ball);
        kept = _mm512_add_epi16(kept, ball);
        closeRegisterBlock(b0, b01, ball, r0, r01, tied, out.ties);
        pos = end;
    }
    endWideSegment(r0, r01, kept, sums, totals);
    finishTile(tile, col, lv, firstSnp, totals.greater, tied, totals.base0, totals.base01, out);
}

ORDIX_TARGET_AVX512 void countTileAvx512bwRegisters(const std::int8_t* tile, const ColumnOrder& col,
                                                    const SnpLevels& lv, int firstSnp, TileCounts& out) {
    const std::size_t m = col.order.size();
    if (m <= kNarrowSums)
        countTileInRegisters<false>(tile, col, lv, firstSnp, out);
    else if (m <= std::numeric_limits<std::uint16_t>::max())
        countTileInRegisters<true>(tile, col, lv, firstSnp, out);
    else if (blocksFitWideSegments(col) && out.packed.size() >= static_cast<std::size_t>(lv.nSamples))
        countTileInRegisterSegments<true>(tile, col, lv, firstSnp, out);
    else if (blocksFitWideSegments(col))
        countTileInRegisterSegments<false>(tile, col, lv, firstSnp, out);
    else
        countTileAvx512bw(tile, col, lv, firstSnp, out);
}

// The register kernel for exactly K levels, K from 4 (fewer go to the 0/1/2
// kernel) to kRegisterLevels.
template <int K>
ORDIX_TARGET_AVX512 void countTileManyInRegistersUpTo(int nLevels, const std::int8_t* tile,
                                                      const ColumnOrder& col, TileCounts& out) {
    if constexpr (K < kRegisterLevels) {
        if (nLevels > K) return countTileManyInRegistersUpTo<K + 1>(nLevels, tile, col, out);
    }
    countTileManyInRegisters<K>(tile, col, out);
}

// Many-level tiles with the counters in bytes, two levels to a register:
// register r holds below[r + 1] of the 32 lanes in its low half and
// below[r + 1 + P] in its high half, and the row of levels is read into both
// halves, so each compare, masked move and masked add serves two levels (P
// registers for up to 2P + 1 levels, against one register a level in 16
// bits). A byte counts at most 255 samples, so the walk goes in segments of
// at most 255 samples that end between tie blocks; at a segment's end the
// byte counts join 32-bit totals (out.below, the earlier segments' samples
// below each level) and the segment's queries get their share of those
// totals: its samples at level k, times the earlier segments' samples below
// k. A lane is at one level, so of its two bytes of a pick one is zero and
// their sum fits a byte. Columns with a tie block of more than 255 samples
// take the 16-bit kernels.
constexpr int kBytePairs = 24;
constexpr int kByteLevels = 2 * kBytePairs + 1;
constexpr int kSegment = 255;

// The levels each register of the P-register kernel compares with, for every
// P, filled when the library loads (see LevelWords).
struct BytePairWords {
    alignas(64) std::uint8_t word[kBytePairs + 1][kBytePairs][2 * kTile];
    BytePairWords() {
        for (int p = 1; p <= kBytePairs; ++p)
            for (int r = 0; r < kBytePairs; ++r)
                for (int j = 0; j < kTile; ++j) {
                    word[p][r][j] = static_cast<std::uint8_t>(r + 1);
                    word[p][r][kTile + j] = static_cast<std::uint8_t>(r + 1 + p);
                }
    }
};
const BytePairWords kBytePairWords;

// Responses a column of the byte kernel may have (see endByteSegment()).
constexpr std::size_t kSegmentColumn = std::numeric_limits<std::uint32_t>::max() / kSegment;

// Whether every tie block of the column fits a segment.
bool blocksFitSegments(const ColumnOrder& col) {
    if (col.order.size() > kSegmentColumn) return false;
    for (std::size_t b = 0; b < col.tieStart.size(); ++b)
        if (col.tieEnd[b] - col.tieStart[b] > kSegment) return false;
    return true;
}

// The picks of one sample in both halves, added into 16-bit lane sums.
ORDIX_TARGET_AVX512 ORDIX_INLINE void addPicks(__m512i picked, __m512i& acc) {
    const __m256i sum = _mm256_add_epi8(_mm512_castsi512_si256(picked), _mm512_extracti64x4_epi64(picked, 1));
    acc = _mm512_add_epi16(acc, _mm512_cvtepu8_epi16(sum));
}

// Adds below[r] to acc in the lanes at either of register r's levels, and
// one to below[r] in the lanes below its levels. A lane's byte of `picked`
// is set by one register at most, so one chain of masked moves gives the
// picks; the masks of the lanes below each register's levels are ORs of the
// level masks before it (from one compare for the first), so a register
// costs one compare.
template <int P>
ORDIX_TARGET_AVX512 ORDIX_INLINE void queryUpdateBytes(__m512i* below, const __m512i* words, __m512i levels,
                                                      __m512i& acc, __m512i& kept) {
    const __m512i one8 = _mm512_set1_epi8(1);
    __mmask64 lower = _mm512_cmplt_epu8_mask(levels, words[0]);
    __m512i picked = _mm512_setzero_si512();
#pragma GCC unroll 32
    for (int r = 0; r < P; ++r) {
        const __mmask64 at = _mm512_cmpeq_epi8_mask(levels, words[r]);
        picked = _mm512_mask_mov_epi8(picked, at, below[r]);
        below[r] = _mm512_mask_add_epi8(below[r], lower, below[r], one8);
        lower = _kor_mask64(lower, at);
    }
    addPicks(picked, acc);
    // the low half's lanes with a genotype
    const __mmask32 called =
        static_cast<__mmask32>(_mm512_cmpneq_epi8_mask(levels, _mm512_set1_epi8(kMissingLevel)));
    kept = _mm512_mask_add_epi16(kept, called, kept, _mm512_set1_epi16(1));
}

// The picks alone (a tie block's queries).
template <int P>
ORDIX_TARGET_AVX512 ORDIX_INLINE __m512i pickBytes(const __m512i* below, const __m512i* words,
                                                  __m512i levels) {
    __m512i picked = _mm512_setzero_si512();
#pragma GCC unroll 32
    for (int r = 0; r < P; ++r)
        picked = _mm512_mask_mov_epi8(picked, _mm512_cmpeq_epi8_mask(levels, words[r]), below[r]);
    return picked;
}

// The updates alone (a tie block's).
template <int P>
ORDIX_TARGET_AVX512 ORDIX_INLINE void updateBytes(__m512i* below, const __m512i* words, __m512i levels,
                                                 __m512i& kept) {
    __m512i ignored = _mm512_setzero_si512();
    queryUpdateBytes<P>(below, words, levels, ignored, kept);
}

// A segment's end: its byte counts (bytes[r], two levels each, and its
// kept samples) join out.below, the earlier segments' samples below each
// level, and its queries get their share of those into `earlier`. Out of
// line and from copies, so that the kernel's counters stay in registers.
ORDIX_TARGET_AVX512 void endByteSegment(const std::uint8_t (*bytes)[2 * kTile], const std::uint16_t* keptHere,
                                        int P, int K, std::int64_t* earlier, TileCounts& out) {
    // the segment's samples below level k, k = 1 .. K (K: all it kept), in
    // locals, so that the loops over the lanes are vector loops
    std::int32_t now[kTile], next[kTile];
    // at most 255 samples times the earlier ones below their level: 32 bits
    // hold it up to kSegmentColumn responses
    std::uint32_t share[kTile] = {};
    auto load = [&](int k, std::int32_t* to) {
        if (k == K) {
            for (int j = 0; j < kTile; ++j) to[j] = keptHere[j];
            return;
        }
        const std::uint8_t* from = k <= P ? bytes[k - 1] : bytes[k - 1 - P] + kTile;
        for (int j = 0; j < kTile; ++j) to[j] = from[j];
    };
    load(1, now);
    for (int k = 1; k < K; ++k) {
        load(k + 1, next);
        // the segment's samples at level k, times the earlier ones below it
        std::int32_t* below = out.below[k];
        for (int j = 0; j < kTile; ++j) {
            share[j] += static_cast<std::uint32_t>(below[j]) * static_cast<std::uint32_t>(next[j] - now[j]);
            below[j] += now[j];
            now[j] = next[j];
        }
    }
    for (int j = 0; j < kTile; ++j) {
        out.below[K][j] += keptHere[j];
        earlier[j] += share[j];
    }
}

// The copies it reads, and the counters from zero again.
template <int P>
ORDIX_TARGET_AVX512 ORDIX_INLINE void endSegment(__m512i* below, __m512i& kept, int K, std::int64_t* earlier,
                                                TileCounts& out) {
    alignas(64) std::uint8_t bytes[P][2 * kTile];
    alignas(64) std::uint16_t keptHere[kTile];
#pragma GCC unroll 32
    for (int r = 0; r < P; ++r) {
        _mm512_store_si512(reinterpret_cast<__m512i*>(bytes[r]), below[r]);
        below[r] = _mm512_setzero_si512();
    }
    _mm512_store_si512(reinterpret_cast<__m512i*>(keptHere), kept);
    kept = _mm512_setzero_si512();
    endByteSegment(bytes, keptHere, P, K, earlier, out);
}

ORDIX_TARGET_AVX512 ORDIX_INLINE __m512i tileRowTwice(const std::int8_t* tile, const int* order, int i) {
    return _mm512_broadcast_i64x4(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tile + static_cast<std::size_t>(order[i]) * kTile)));
}

template <int P>
ORDIX_TARGET_AVX512 void countTileManyInBytes(const std::int8_t* tile, const ColumnOrder& col, int K,
                                              TileCounts& out) {
    const __m512i* words = reinterpret_cast<const __m512i*>(kBytePairWords.word[P]);
    // every index of `below` a constant once the loops are unrolled, so
    // that its registers are never spilled
    __m512i below[P];
#pragma GCC unroll 32
    for (int r = 0; r < P; ++r) below[r] = _mm512_setzero_si512();
    // greater sums of lone samples, of tie blocks' first and second walks
    __m512i lone = _mm512_setzero_si512(), first = lone, second = lone, kept = lone;
    std::int64_t loneTotal[kTile] = {}, firstTotal[kTile] = {}, secondTotal[kTile] = {},
                 earlier[kTile] = {};
    for (int j = 0; j < kTile; ++j) out.ties[j] = TieSums();
    for (int k = 0; k <= K; ++k)
        for (int j = 0; j < kTile; ++j) out.below[k][j] = 0;
    const int* order = col.order.data();
    const int m = static_cast<int>(col.order.size());
    int inSegment = 0;
    const std::size_t nTies = col.tieStart.size();
    int pos = 0;
    for (std::size_t b = 0;; ++b) {
        const int singlesEnd = b < nTies ? col.tieStart[b] : m;
        for (int i = pos; i < singlesEnd; ++i) {
            if (inSegment == kSegment) {
                endSegment<P>(below, kept, K, earlier, out);
                foldRegister(lone, loneTotal);
                foldRegister(first, firstTotal);
                foldRegister(second, secondTotal);
                inSegment = 0;
            }
            prefetchRow(tile, order, i, m);
            const __m512i levels = tileRowTwice(tile, order, i);
            queryUpdateBytes<P>(below, words, levels, lone, kept);
            ++inSegment;
        }
        if (b == nTies) break;
        const int end = col.tieEnd[b];
        if (inSegment + (end - singlesEnd) > kSegment) {
            endSegment<P>(below, kept, K, earlier, out);
            foldRegister(lone, loneTotal);
            foldRegister(first, firstTotal);
            foldRegister(second, secondTotal);
            inSegment = 0;
        }
        const __m512i keptBefore = kept;
        for (int i = singlesEnd; i < end; ++i)
            addPicks(pickBytes<P>(below, words, tileRowTwice(tile, order, i)), first);
        for (int i = singlesEnd; i < end; ++i) updateBytes<P>(below, words, tileRowTwice(tile, order, i), kept);
        for (int i = singlesEnd; i < end; ++i)
            addPicks(pickBytes<P>(below, words, tileRowTwice(tile, order, i)), second);
        alignas(64) std::uint16_t blockKept[kTile];
        _mm512_store_si512(reinterpret_cast<__m512i*>(blockKept), _mm512_sub_epi16(kept, keptBefore));
        for (int j = 0; j < kTile; ++j) out.ties[j].add(blockKept[j]);
        inSegment += end - singlesEnd;
        pos = end;
    }
    endSegment<P>(below, kept, K, earlier, out);
    foldRegister(lone, loneTotal);
    foldRegister(first, firstTotal);
    foldRegister(second, secondTotal);
    for (int j = 0; j < kTile; ++j) {
        out.greater[j] = loneTotal[j] + firstTotal[j] + earlier[j];
        out.tied[j] = secondTotal[j] - firstTotal[j];
        out.kept[j] = out.below[K][j];
    }
}

// The byte kernel with the fewest registers for K levels (K - 1 <= 2P).
template <int P>
ORDIX_TARGET_AVX512 void countTileManyInBytesUpTo(int K, const std::int8_t* tile, const ColumnOrder& col,
                                                  TileCounts& out) {
    if constexpr (P < kBytePairs) {
        if (K - 1 > 2 * P) return countTileManyInBytesUpTo<P + 1>(K, tile, col, out);
    }
    countTileManyInBytes<P>(tile, col, K, out);
}

ORDIX_TARGET_AVX512 void countTileManyAvx512bwRegisters(const std::int8_t* tile, const ColumnOrder& col,
                                                        int nLevels, ManyLevelWork& w, TileCounts& out) {
    if (nLevels <= kByteLevels && blocksFitSegments(col)) {
        countTileManyInBytesUpTo<2>(nLevels, tile, col, out);
    } else if (nLevels <= kRegisterLevels && col.order.size() <= kNarrowSums) {
        countTileManyInRegistersUpTo<4>(nLevels, tile, col, out);
    } else {
        countTileManyAvx512bw(tile, col, nLevels, w, out);
    }
}
#endif

struct TileKernels {
    const char* name;
    void (*tile)(const std::int8_t*, const ColumnOrder&, const SnpLevels&, int, TileCounts&);
    void (*many)(const std::int8_t*, const ColumnOrder&, int, ManyLevelWork&, TileCounts&);
    PairCounts (*bucketed)(const SnpLevels&, int, const ColumnOrder&, BucketWork&, int*);
};

// indexed by KernelBuild; a build this library lacks has no functions
const TileKernels kBuilds[kKernelBuilds] = {
    {"default", countTileDefault, countTileManyDefault, countBucketedDefault},
#ifdef ORDIX_X86_BUILDS
    {"avx2", countTileAvx2, countTileManyAvx2, countBucketedAvx2},
    {"avx512bw", countTileAvx512bwRegisters, countTileManyAvx512bwRegisters, countBucketedAvx512bw},
#else
    {"avx2", nullptr, nullptr, nullptr},
    {"avx512bw", nullptr, nullptr, nullptr},
#endif
};

bool processorRuns(KernelBuild build) {
    if (kBuilds[static_cast<int>(build)].tile == nullptr) return false;
#ifdef ORDIX_X86_BUILDS
    // these also ask whether the operating system saves the wide registers
    if (build == KernelBuild::Avx2) return __builtin_cpu_supports("avx2");
    if (build == KernelBuild::Avx512bw)
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif
    return true;
}

KernelBuild fastestBuild() {
    for (int b = kKernelBuilds - 1; b > 0; --b)
        if (processorRuns(static_cast<KernelBuild>(b))) return static_cast<KernelBuild>(b);
    return KernelBuild::Default;
}

// set once at load time, changed only between scans
std::atomic<int> selected{static_cast<int>(fastestBuild())};

const TileKernels& kernels() { return kBuilds[selected.load(std::memory_order_relaxed)]; }

}  // namespace

const char* kernelBuildName(KernelBuild build) { return kBuilds[static_cast<int>(build)].name; }
bool kernelBuildRuns(KernelBuild build) { return processorRuns(build); }
KernelBuild selectedKernelBuild() {
    return static_cast<KernelBuild>(selected.load(std::memory_order_relaxed));
}
bool selectKernelBuild(KernelBuild build) {
    if (!processorRuns(build)) return false;
    selected.store(static_cast<int>(build), std::memory_order_relaxed);
    return true;
}

void countTile(const std::int8_t* tile, const ColumnOrder& col, const SnpLevels& lv,
               int firstSnp, TileCounts& out) {
    kernels().tile(tile, col, lv, firstSnp, out);
}

void countTileMany(const std::int8_t* tile, const ColumnOrder& col, int nLevels,
                   ManyLevelWork& work, TileCounts& out) {
    kernels().many(tile, col, nLevels, work, out);
}

PairCounts countBucketed(const SnpLevels& lv, int s, const ColumnOrder& col, BucketWork& work,
                         int* sizes) {
    return kernels().bucketed(lv, s, col, work, sizes);
}

void FenwickScratch::allocate(int maxLevels, int nSamples) {
    tree.assign(maxLevels + 1, 0);
    count.assign(maxLevels, 0);
    blockCount.assign(maxLevels, 0);
    blockLevels.assign(std::min(maxLevels, nSamples), 0);
}

namespace {

template <class Level>
PairCounts countWith(Level level, int nLevels, const ColumnOrder& col, FenwickScratch& w) {
    std::int32_t* tree = w.tree.data();  // tree[i] covers levels below i
    int* count = w.count.data();
    int* blockCount = w.blockCount.data();
    int* blockLevels = w.blockLevels.data();
    std::fill(tree, tree + nLevels + 1, 0);
    std::fill(count, count + nLevels, 0);
    PairCounts pc{0, 0, 0, TieSums()};

    // earlier-block samples with a level below l
    auto below = [tree](int l) {
        long long s = 0;
        for (int i = l; i > 0; i -= i & -i) s += tree[i];
        return s;
    };
    auto add = [tree, nLevels](int l, int v) {
        for (int i = l + 1; i <= nLevels; i += i & -i) tree[i] += v;
    };

    const int* order = col.order.data();
    int nb = 0;       // distinct levels met in the current tie block
    long long t = 0;  // its kept samples
    walkSortedOrder(
        col,
        [&](int i, bool inBlock) {
            const int l = level(order[i]);
            if (l < 0) return;
            pc.greater += below(l);
            if (inBlock) {
                if (blockCount[l]++ == 0) blockLevels[nb++] = l;
                ++t;
            } else {
                add(l, 1);
                ++count[l];
            }
        },
        [&]() {
            long long sameLevel = 0;
            for (int q = 0; q < nb; ++q) {
                const int l = blockLevels[q];
                const long long c = blockCount[l];
                sameLevel += c * c;
                add(l, blockCount[l]);
                count[l] += blockCount[l];
                blockCount[l] = 0;
            }
            pc.tied += (t * t - sameLevel) / 2;
            pc.ties.add(t);
            nb = 0;
            t = 0;
        });
    for (int l = 0; l < nLevels; ++l) pc.kept += count[l];
    return pc;
}

}  // namespace

PairCounts countByLevels(const SnpLevels& lv, int s, const ColumnOrder& col, FenwickScratch& w) {
    const int nLevels = lv.levelCount[s];
    if (!lv.wide[s].empty()) {
        const std::int32_t* levels = lv.wide[s].data();
        return countWith([levels](int r) { return static_cast<int>(levels[r]); }, nLevels, col, w);
    }
    const std::int8_t* levels = lv.tile(s / kTile) + s % kTile;
    return countWith(
        [levels](int r) { return tileLevel(levels[static_cast<std::size_t>(r) * kTile]); },
        nLevels, col, w);
}
