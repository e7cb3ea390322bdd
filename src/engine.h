// The scan engine, shared by the serial and the OpenMP driver. J - E is half
// of Kendall's S between response and genotype level, so a pair needs only
// one walk over the response's sorted order with running counts per level:
//   greater = sum over kept samples of the earlier-block samples (strictly
//             smaller response) in a lower level,
//   tied    = pairs in one tie block and in different levels,
// plus the level counts (group sizes) and the tie block sizes, all exact
// integers. No R in here.
#ifndef ORDIX_ENGINE_H
#define ORDIX_ENGINE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "jtcore.h"

// SNPs per tile: one 32-byte row of levels per sample.
constexpr int kTile = 32;
// Response columns that share one pass over the tiles.
constexpr int kColumnChunk = 32;
// Levels that fit the tile kernel: 0, 1, 2.
constexpr int kTileLevels = 3;
// Levels that fit the many-level tile kernel; more go through a Fenwick tree.
constexpr int kManyLevels = 64;
// Marks a missing genotype in the level tables.
constexpr std::int8_t kMissingLevel = -1;

// Every SNP's codes as small ascending level numbers (the rank of the code
// among the SNP's distinct codes), built once per call. Levels are int8 in
// tiles of kTile SNPs stored sample-major, so one sample's row of a tile is
// contiguous; SNPs with more distinct codes than int8 holds keep int32
// levels of their own.
struct SnpLevels {
    int nSamples = 0;
    int nSnps = 0;
    int nTiles = 0;
    std::unique_ptr<std::int8_t[]> tiles;     // nTiles x nSamples x kTile
    std::vector<int> levelCount;              // per SNP: highest level + 1
    std::vector<int> present;                 // per SNP: rows with a genotype
    std::vector<std::vector<std::int32_t>> wide;  // per SNP, empty unless > 127 levels
    int maxLevels = 0;

    // Sizes everything on the calling thread; convertTile() fills it in (the
    // tiles are left uninitialized, so pages are first touched by the
    // threads that convert them).
    void allocate(int samples, int snps);
    // After the last convertTile().
    void findMaxLevels() {
        maxLevels = 0;
        for (int c : levelCount) maxLevels = std::max(maxLevels, c);
    }
    const std::int8_t* tile(int t) const {
        return tiles.get() + static_cast<std::size_t>(t) * nSamples * kTile;
    }
};

// Converts the SNPs of tile t; `scratch` holds one column's codes.
void convertTile(const ScanData& d, SnpLevels& lv, int t, std::vector<double>& scratch);

// One response column: rows with a response, by ascending value, the tie
// blocks (runs of >= 2 equal values, as [start, end) positions in `order`)
// and the rows without a response.
struct ColumnOrder {
    std::vector<int> order;
    std::vector<int> tieStart;
    std::vector<int> tieEnd;
    std::vector<int> missingRows;
    void build(const double* y, int nSamples, std::vector<std::pair<double, int>>& sortBuf);
};

// Pair counts of one tile of SNPs against one response column, per lane.
struct TileCounts {
    std::int64_t greater[kTile];
    std::int64_t tied[kTile];
    std::int32_t level0[kTile];   // kept samples at level 0
    std::int32_t level01[kTile];  // kept samples at level 0 or 1
    std::int32_t kept[kTile];
    TieSums ties[kTile];
    std::int32_t below[kManyLevels + 1][kTile];  // many-level kernel: kept below each level
};

// Tile kernel for SNPs whose levels are all below kTileLevels; other lanes
// get meaningless counts.
void countTile(const std::int8_t* tile, const ColumnOrder& col, const SnpLevels& lv,
               int firstSnp, TileCounts& out);

// Tile kernel for SNPs with at most nLevels (<= kManyLevels) levels; other
// lanes get meaningless counts. Group sizes are differences of out.below.
void countTileMany(const std::int8_t* tile, const ColumnOrder& col, int nLevels,
                   TileCounts& out);

// Working storage of the Fenwick kernel, sized once per thread.
struct FenwickScratch {
    std::vector<std::int32_t> tree;        // counts of earlier blocks, by level
    std::vector<int> count;                // group sizes so far
    std::vector<int> blockCount;           // counts of the current block
    std::vector<int> blockLevels;          // levels met in the current block
    void allocate(int maxLevels, int nSamples);
};

struct PairCounts {
    long long greater;
    long long tied;
    long long kept;
    TieSums ties;
};

// Any number of levels, O(N log k) with a Fenwick tree; the group sizes are
// left in w.count[0 .. lv.levelCount[s]).
PairCounts countByLevels(const SnpLevels& lv, int s, const ColumnOrder& col, FenwickScratch& w);

// A thread's working storage, sized before its first column.
struct ScanScratch {
    std::vector<ColumnOrder> columns;
    std::vector<std::pair<double, int>> sortBuf;
    FenwickScratch fenwick;
    TileCounts counts;
    TileCounts many;
    std::vector<TopEntry> topSort;
    void allocate(const SnpLevels& lv) {
        columns.resize(kColumnChunk);
        for (ColumnOrder& c : columns) {
            c.order.reserve(lv.nSamples);
            c.tieStart.reserve(lv.nSamples / 2 + 1);
            c.tieEnd.reserve(lv.nSamples / 2 + 1);
            c.missingRows.reserve(lv.nSamples);
        }
        sortBuf.reserve(lv.nSamples);
        fenwick.allocate(lv.maxLevels, lv.nSamples);
    }
};

// Response columns [cBegin, cEnd) against every SNP. Columns are taken in
// chunks that share each tile while it is in cache; within a column the
// SNPs are still visited, and offered, in ascending order. Writes only the
// cells of these columns.
template <class Record>
void scanColumns(const ScanData& d, const SnpLevels& lv, int cBegin, int cEnd, ScanScratch& w) {
    std::vector<TopList<Record>> lists(kColumnChunk);
    for (int c0 = cBegin; c0 < cEnd; c0 += kColumnChunk) {
        const int nc = std::min(kColumnChunk, cEnd - c0);
        for (int i = 0; i < nc; ++i) {
            const std::int64_t c = c0 + i;
            w.columns[i].build(d.response + c * d.responseRows, d.nSamples, w.sortBuf);
            if (d.topOnly)
                lists[i] = TopList<Record>(d.outRows, d.standardized + c * d.outRows,
                                           d.raw + c * d.outRows, d.index + c * d.indexRows);
        }
        for (int t = 0; t < lv.nTiles; ++t) {
            const int firstSnp = t * kTile;
            const int lanes = std::min(kTile, lv.nSnps - firstSnp);
            bool anyNarrow = false;
            int manyLevels = 0;
            for (int j = 0; j < lanes; ++j) {
                const int levels = lv.levelCount[firstSnp + j];
                if (levels <= kTileLevels) anyNarrow = true;
                else if (levels <= kManyLevels) manyLevels = std::max(manyLevels, levels);
            }
            for (int i = 0; i < nc; ++i) {
                const ColumnOrder& col = w.columns[i];
                const std::int64_t cellBase = static_cast<std::int64_t>(c0 + i) * d.outRows;
                if (anyNarrow) countTile(lv.tile(t), col, lv, firstSnp, w.counts);
                if (manyLevels > 0) countTileMany(lv.tile(t), col, manyLevels, w.many);
                for (int j = 0; j < lanes; ++j) {
                    const int s = firstSnp + j;
                    const int levels = lv.levelCount[s];
                    long long kept, greater, tied;
                    const TieSums* ties;
                    const int* sizes;
                    int nGroups;
                    int narrowSizes[kManyLevels];
                    PairCounts wideCounts;
                    if (levels <= kTileLevels) {
                        const TileCounts& tc = w.counts;
                        kept = tc.kept[j];
                        greater = tc.greater[j];
                        tied = tc.tied[j];
                        ties = &tc.ties[j];
                        narrowSizes[0] = tc.level0[j];
                        narrowSizes[1] = tc.level01[j] - tc.level0[j];
                        narrowSizes[2] = tc.kept[j] - tc.level01[j];
                        sizes = narrowSizes;
                        nGroups = kTileLevels;
                    } else if (levels <= kManyLevels) {
                        const TileCounts& tc = w.many;
                        kept = tc.kept[j];
                        greater = tc.greater[j];
                        tied = tc.tied[j];
                        ties = &tc.ties[j];
                        for (int g = 0; g < levels; ++g)
                            narrowSizes[g] = tc.below[g + 1][j] - tc.below[g][j];
                        sizes = narrowSizes;
                        nGroups = levels;
                    } else {
                        wideCounts = countByLevels(lv, s, col, w.fenwick);
                        kept = wideCounts.kept;
                        greater = wideCounts.greater;
                        tied = wideCounts.tied;
                        ties = &wideCounts.ties;
                        sizes = w.fenwick.count.data();
                        nGroups = levels;
                    }
                    int k = 0;
                    for (int g = 0; g < nGroups && k < 2; ++g) k += sizes[g] > 0;
                    if (k < 2) {
                        if (!d.topOnly) {
                            d.standardized[cellBase + s] = d.naValue;
                            d.raw[cellBase + s] = d.naValue;
                        }
                        continue;
                    }
                    const TrendStatistic st =
                        trendStatistic(kept, sizes, nGroups, *ties, greater, tied);
                    if (d.topOnly) {
                        lists[i].offer(Record(st.jStar, st.j, s));
                    } else {
                        d.standardized[cellBase + s] = st.jStar;
                        d.raw[cellBase + s] = st.j;
                    }
                }
            }
        }
        if (d.topOnly)
            for (int i = 0; i < nc; ++i) lists[i].finish(w.topSort);
    }
}

// Whole scans of every response column into the cells d points at. The
// parallel one spreads the columns over at most threadCount OpenMP threads
// and raises, on the calling thread, the first failure met inside them.
void scanSerial(const ScanData& d);
void scanParallel(const ScanData& d, int threadCount);

#endif
