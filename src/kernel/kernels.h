// The pair kernels. J - E is half of Kendall's S between response and
// genotype level, so a pair needs only one walk over the response's sorted
// order with running counts per level:
//   greater = sum over kept samples of the earlier-block samples (strictly
//             smaller response) in a lower level,
//   tied    = pairs in one tie block and in different levels,
// plus the level counts (group sizes) and the tie block sizes, all exact
// integers.
#ifndef ORDIX_KERNELS_H
#define ORDIX_KERNELS_H

#include <cstdint>
#include <vector>

#include "levels.h"
#include "order.h"
#include "statistic.h"

// Pair counts of one tile of SNPs against one response column, per lane.
struct TileCounts {
    std::int64_t greater[kTile];
    std::int64_t tied[kTile];
    std::int32_t level0[kTile];   // kept samples at level 0
    std::int32_t level01[kTile];  // kept samples at level 0 or 1
    std::int32_t kept[kTile];
    TieSums ties[kTile];
    std::int32_t below[kManyLevels + 1][kTile];  // many-level kernel: kept below each level
    // a 0/1/2 tile of more samples than fit the core's cache, two bits a
    // level, for the kernel that reads it (see PairScratch::allocate)
    std::vector<std::uint64_t> packed;
    std::uint64_t packedStamp = 0;  // the tile's stamp when it was packed, 0 none
};

// Running counters of the many-level tile kernel, in both lane widths. At
// about 25 KB they live with the rest of a thread's scratch on the heap, never
// on a worker's stack, which OMP_STACKSIZE may make small.
struct ManyLevelWork {
    alignas(64) std::uint16_t below16[kManyLevels + 1][kTile];
    alignas(64) std::uint16_t block16[kManyLevels + 1][kTile];
    alignas(64) std::uint32_t below32[kManyLevels + 1][kTile];
    alignas(64) std::uint32_t block32[kManyLevels + 1][kTile];
};

// Samples beyond which a 0/1/2 tile (32 bytes a sample) is packed into two
// bits a level (8 bytes a sample) before its walk, where the AVX-512BW build
// reads it: 100,000 samples are 800 KB packed, within a core's second-level
// cache, against 3.2 MB.
constexpr int kPackedTileSamples = 65535;

// Tile kernel for SNPs whose levels are all below kTileLevels; other lanes
// get meaningless counts.
void countTile(const std::int8_t* tile, const ColumnOrder& col, const SnpLevels& lv,
               int firstSnp, TileCounts& out);

// Tile kernel for SNPs with at most nLevels (<= kManyLevels) levels; other
// lanes get meaningless counts. Group sizes are differences of out.below.
void countTileMany(const std::int8_t* tile, const ColumnOrder& col, int nLevels,
                   ManyLevelWork& work, TileCounts& out);

// Levels the bucketed kernel takes: 64 buckets of 64.
constexpr int kBucketedLevels = 64 * 64;

// Prefix counts of the bucketed kernel, in both lane widths (about 25 KB,
// on the heap with the rest of a thread's scratch), and the copy its bucket
// counts are read from. The copy is written at every sample, and so are the
// rows of `within`: stores whose addresses agree with a later load's in their
// low 12 bits hold that load up as if it read them. In one block the copy
// keeps the same distance from the rows, which agrees with none of the rows
// of up to 1,024 levels; on the stack it would land on some row in a quarter
// of the processes, and their scans took six times as long.
struct BucketWork {
    alignas(64) std::uint16_t bucketCopy16[64];
    alignas(64) std::uint32_t bucketCopy32[64];
    alignas(64) std::uint16_t within16[kBucketedLevels];
    alignas(64) std::uint32_t within32[kBucketedLevels];
};

struct PairCounts {
    long long greater;
    long long tied;
    long long kept;
    TieSums ties;
};

// One SNP with more than kManyLevels and at most kBucketedLevels levels,
// O(N sqrt(k)) in vector rows; its group sizes go to sizes[0 .. levels).
PairCounts countBucketed(const SnpLevels& lv, int s, const ColumnOrder& col, BucketWork& work,
                         int* sizes);

// The instruction sets the two tile kernels are compiled for, each giving the
// same counts. The fastest one the processor runs is chosen when the library
// loads; tests select each in turn. Only x86-64 with gcc or clang (outside
// Windows, whose compilers misalign wide vectors on the stack) has more than
// the default build.
enum class KernelBuild { Default = 0, Avx2 = 1, Avx512bw = 2 };
constexpr int kKernelBuilds = 3;
const char* kernelBuildName(KernelBuild build);
// Whether this library has the build and this processor can run it.
bool kernelBuildRuns(KernelBuild build);
KernelBuild selectedKernelBuild();
// Changes the build of later scans; false (and no change) if it cannot run.
// Not while a scan runs.
bool selectKernelBuild(KernelBuild build);

// Working storage of the Fenwick kernel, sized once per thread.
struct FenwickScratch {
    std::vector<std::int32_t> tree;        // counts of earlier blocks, by level
    std::vector<int> count;                // group sizes so far
    std::vector<int> blockCount;           // counts of the current block
    std::vector<int> blockLevels;          // levels met in the current block
    void allocate(int maxLevels, int nSamples);
};

// Any number of levels (those past kBucketedLevels), O(N log k) with a
// Fenwick tree; the group sizes are left in w.count[0 .. lv.levelCount[s]).
PairCounts countByLevels(const SnpLevels& lv, int s, const ColumnOrder& col, FenwickScratch& w);

#endif
