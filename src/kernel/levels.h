// Genotype levels: every SNP's codes as small ascending level numbers, in
// tiles of SNPs laid out sample-major for the pair kernels.
#ifndef ORDIX_LEVELS_H
#define ORDIX_LEVELS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codetable.h"
#include "sources.h"

// SNPs per tile: one 32-byte row of levels per sample.
constexpr int kTile = 32;
// Levels that fit the tile kernel: 0, 1, 2.
constexpr int kTileLevels = 3;
// Levels that fit the many-level tile kernel; more go one SNP at a time
// through bucketed prefix counts or a Fenwick tree (see kernels.h).
constexpr int kManyLevels = 64;
// Marks a missing genotype in the level tables.
constexpr std::int8_t kMissingLevel = -1;
// Levels a tile holds: its bytes are levels 0 .. kTileCodes - 1 read
// unsigned, and 0xFF (kMissingLevel) marks a missing genotype, so dosages
// rounded to 0.01 (up to 201 codes) stay in the tiles.
constexpr int kTileCodes = 254;
// A tile byte as a level, kMissingLevel for a missing genotype.
inline int tileLevel(std::int8_t b) {
    return b == kMissingLevel ? kMissingLevel : static_cast<int>(static_cast<std::uint8_t>(b));
}

// Every SNP's codes as small ascending level numbers (the rank of the code
// among the SNP's distinct codes), built once per call. Levels are int8 in
// tiles of kTile SNPs stored sample-major, so one sample's row of a tile is
// contiguous; SNPs with more distinct codes than kTileCodes keep int32
// levels of their own.
struct SnpLevels {
    int nSamples = 0;
    int nSnps = 0;
    int nTiles = 0;
    std::unique_ptr<std::int8_t[]> tiles;     // nTiles x nSamples x kTile
    std::size_t tileCapacity = 0;
    std::vector<int> levelCount;              // per SNP: highest level + 1
    std::vector<int> present;                 // per SNP: rows with a genotype
    std::vector<std::vector<std::int32_t>> wide;  // per SNP, empty unless > kTileCodes levels
    // per tile, a number no other conversion of any tile was given, set
    // when it is converted: a kernel's copy of a tile made under this stamp
    // is still the tile's
    std::vector<std::uint64_t> tileStamp;
    // per SNP, when asked for: its lowest code if that lies far below the
    // others (a likely missing-call code such as -9), else NaN
    std::vector<double> lowCode;
    // per SNP whose codes are all 0, 1 or 2 (else -1): the sum of its codes
    // (copies of the allele the code counts) and its rows with code 2
    std::vector<int> alleleSum, twos;
    int maxLevels = 0;
    // where each tile lies when the tiles are held elsewhere (a thread's own
    // buffer, reused from tile to tile: see scanOnePass()), else empty
    std::vector<std::int8_t*> tileAt;

    // Sizes everything on the calling thread; convertTile() fills it in (the
    // tiles are left uninitialized, so pages are first touched by the
    // threads that convert them). Without `ownTiles` no tile is allocated:
    // each is placed with placeTile() before it is converted.
    void allocate(int samples, int snps, bool ownTiles = true);
    // After the last convertTile().
    void findMaxLevels() {
        maxLevels = 0;
        for (int c : levelCount) maxLevels = std::max(maxLevels, c);
    }
    void placeTile(int t, std::int8_t* at) { tileAt[t] = at; }
    std::int8_t* tileCells(int t) {
        return tileAt.empty() ? tiles.get() + static_cast<std::size_t>(t) * nSamples * kTile : tileAt[t];
    }
    const std::int8_t* tile(int t) const {
        return tileAt.empty() ? tiles.get() + static_cast<std::size_t>(t) * nSamples * kTile : tileAt[t];
    }
};

// Rows of a tile converted together: every lane's levels of a block of rows
// wait in the scratch (kTile x kRowBlock bytes, in the core's cache)
// and are then written into the tile's rows at once.
constexpr int kRowBlock = 2048;

// A thread's working memory for convertTile(), kept from tile to tile: the
// hash table of a column's codes and every lane's codes as ids in order of
// first appearance, which become levels once each lane's codes are sorted.
struct LevelScratch {
    CodeTable table;
    std::unique_ptr<std::uint8_t[]> ids;           // kTile x nSamples, lane by lane
    std::unique_ptr<std::int8_t[]> block;          // kTile x kRowBlock, lane by lane
    std::vector<std::uint8_t> noCalls;             // a .bed column of missing calls
    std::unique_ptr<std::int8_t[]> levelOfId;      // kTile x 256, lane by lane
    std::vector<std::int32_t> wideLevelOfId;
    std::vector<RankSlot> rows[2];                  // (code, row), to sort a column
    std::vector<std::uint32_t> counts;             // digit counts of that sort
    ColumnReader reader;                           // a file's cells
    std::vector<double> values;                    // a column's codes as doubles

    // Before the first convertTile(); may throw std::bad_alloc.
    void allocate(int nSamples);
};

// Converts the SNPs of tile t, SNPs firstSnp + t * kTile, ... of the call
// (their source columns by genotype.sourceColumn()), in one pass over each
// column's cells: levels, rows with a genotype, level counts and, when the
// source asks, the lowest-code facts.
void convertTile(const GenotypeInput& genotype, int firstSnp, SnpLevels& lv, int t,
                 LevelScratch& scratch);

#endif
