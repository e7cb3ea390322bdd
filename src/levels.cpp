// Genotype codes to level numbers, tile by tile.
#include "levels.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "missing.h"

void SnpLevels::allocate(int samples, int snps) {
    nSamples = samples;
    nSnps = snps;
    nTiles = (snps + kTile - 1) / kTile;
    tiles.reset(new std::int8_t[static_cast<std::size_t>(nTiles) * samples * kTile]);
    levelCount.assign(snps, 0);
    present.assign(snps, 0);
    wide.assign(snps, std::vector<std::int32_t>());
}

namespace {

// How a lane of a tile gets its levels.
enum class LaneCodes : std::uint8_t { Past, Plain, PlainWritten, Ranked, Wide };

// Rows of a tile written together: a block of 32-byte rows stays in the
// first-level cache while every lane writes into it. Writing one lane down
// the whole tile at a time (a 32-byte stride) touches every cache line of
// the tile once per lane, which misses on every line once the tile (N x 32
// bytes) outgrows the cache.
constexpr int kRowBlock = 256;
// Up to this size a tile stays in the core's cache, and 0/1/2 lanes are
// written down the tile in the pass that checks their codes.
constexpr std::size_t kCachedTile = 256 * 1024;

// A code's 0/1/2 level, kMissingLevel, or kOtherCode for any other code,
// from its bits: 0, 1 and 2 are the doubles with no mantissa bits and sign
// and exponent 0x000 or 0x800 (0 and -0), 0x3ff (1) or 0x400 (2); NaNs have
// exponent 0x7ff and mantissa bits. A table lookup and a few integer
// operations, against three floating-point compares and a NaN test.
constexpr int kOtherCode = 3;
struct PlainLevelTable {
    std::int8_t level[4096];
};
constexpr PlainLevelTable makePlainLevelTable() {
    PlainLevelTable t{};
    for (int e = 0; e < 4096; ++e) t.level[e] = kOtherCode;  // infinities among them
    t.level[0x000] = t.level[0x800] = 0;
    t.level[0x3ff] = 1;
    t.level[0x400] = 2;
    return t;
}
constexpr PlainLevelTable kPlainLevels = makePlainLevelTable();
inline int plainLevel(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int exponent = static_cast<int>(bits >> 52);
    const bool noMantissa = (bits << 12) == 0;
    const int notNumber = (exponent & 0x7ff) == 0x7ff ? kMissingLevel : kOtherCode;
    return noMantissa ? kPlainLevels.level[exponent] : notNumber;
}

// Collects a column's distinct codes, ascending, behind position `begin` of
// `codes`: each code is looked up among those met so far and inserted if
// new, which for a few dozen levels (dosages) costs less than sorting every
// code. Gives up, leaving `codes` as it found it, at more distinct codes
// than int8 levels hold.
bool insertDistinct(const double* g, int n, std::vector<double>& codes, std::size_t begin) {
    for (int r = 0; r < n; ++r) {
        const double v = g[r];
        if (isMissing(v)) continue;
        const auto first = codes.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto at = std::lower_bound(first, codes.end(), v);
        if (at != codes.end() && *at == v) continue;
        if (codes.size() - begin == static_cast<std::size_t>(std::numeric_limits<std::int8_t>::max())) {
            codes.resize(begin);
            return false;
        }
        codes.insert(at, v);
    }
    return true;
}

}  // namespace

void convertTile(const double* genotype, std::int64_t genotypeRows, SnpLevels& lv, int t,
                 std::vector<double>& scratch) {
    const int n = lv.nSamples;
    std::int8_t* tile = lv.tiles.get() + static_cast<std::size_t>(t) * n * kTile;
    const bool cached = static_cast<std::size_t>(n) * kTile <= kCachedTile;
    LaneCodes kind[kTile];
    std::size_t distinctBegin[kTile + 1];  // lane j's sorted codes in scratch
    scratch.clear();

    // first the codes of each lane: 0, 1 and 2 as they are, others ranked
    // among the lane's distinct codes (equal as doubles compare)
    for (int j = 0; j < kTile; ++j) {
        const int s = t * kTile + j;
        distinctBegin[j] = scratch.size();
        if (s >= lv.nSnps) {  // lanes past the last SNP are missing
            kind[j] = LaneCodes::Past;
            continue;
        }
        const double* g = genotype + static_cast<std::int64_t>(s) * genotypeRows;
        // common case: the codes are 0, 1 and 2 themselves (-0.0 is 0);
        // branch-free, since genotypes are as good as random
        int present = 0, top = -1, other = 0;
        for (int r = 0; r < n; ++r) {
            const int level = plainLevel(g[r]);
            other |= level == kOtherCode;
            present += level >= 0;
            if (cached) tile[static_cast<std::size_t>(r) * kTile + j] = static_cast<std::int8_t>(level);
            top = std::max(top, level);
        }
        lv.present[s] = present;
        if (!other) {
            kind[j] = cached ? LaneCodes::PlainWritten : LaneCodes::Plain;
            lv.levelCount[s] = top + 1;
            continue;
        }
        if (!insertDistinct(g, n, scratch, distinctBegin[j])) {
            // too many for int8: sort them all
            for (int r = 0; r < n; ++r)
                if (!isMissing(g[r])) scratch.push_back(g[r]);
            const auto first = scratch.begin() + static_cast<std::ptrdiff_t>(distinctBegin[j]);
            std::sort(first, scratch.end());
            scratch.erase(std::unique(first, scratch.end()), scratch.end());
        }
        const int distinct = static_cast<int>(scratch.size() - distinctBegin[j]);
        lv.levelCount[s] = distinct;
        kind[j] = LaneCodes::Ranked;
        if (distinct <= std::numeric_limits<std::int8_t>::max()) continue;
        // more levels than int8 holds: int32 levels of its own, written now
        // (sequentially), and the lane's codes leave the scratch
        kind[j] = LaneCodes::Wide;
        std::vector<std::int32_t>& wide = lv.wide[s];
        wide.assign(n, kMissingLevel);
        const auto codesBegin = scratch.begin() + static_cast<std::ptrdiff_t>(distinctBegin[j]);
        for (int r = 0; r < n; ++r)
            if (!isMissing(g[r]))
                wide[r] = static_cast<std::int32_t>(
                    std::lower_bound(codesBegin, scratch.end(), g[r]) - codesBegin);
        scratch.resize(distinctBegin[j]);
    }
    distinctBegin[kTile] = scratch.size();

    // then the tile, a block of rows at a time
    for (int r0 = 0; r0 < n; r0 += kRowBlock) {
        const int r1 = std::min(n, r0 + kRowBlock);
        for (int j = 0; j < kTile; ++j) {
            std::int8_t* lane = tile + j;
            // lanes past the last SNP have no column to point at
            const double* g = kind[j] == LaneCodes::Past
                                  ? nullptr
                                  : genotype + static_cast<std::int64_t>(t * kTile + j) * genotypeRows;
            switch (kind[j]) {
            case LaneCodes::PlainWritten:
                break;
            case LaneCodes::Past:
            case LaneCodes::Wide:
                for (int r = r0; r < r1; ++r) lane[static_cast<std::size_t>(r) * kTile] = kMissingLevel;
                break;
            case LaneCodes::Plain:
                for (int r = r0; r < r1; ++r)
                    lane[static_cast<std::size_t>(r) * kTile] = static_cast<std::int8_t>(plainLevel(g[r]));
                break;
            case LaneCodes::Ranked: {
                const double* codes = scratch.data() + distinctBegin[j];
                const double* codesEnd = scratch.data() + distinctBegin[j + 1];
                for (int r = r0; r < r1; ++r)
                    lane[static_cast<std::size_t>(r) * kTile] =
                        isMissing(g[r]) ? kMissingLevel
                                        : static_cast<std::int8_t>(
                                              std::lower_bound(codes, codesEnd, g[r]) - codes);
                break;
            }
            }
        }
    }
}
