// Genotype codes to level numbers, tile by tile.
#include "levels.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cmath>
#include <limits>

#include "missing.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void LevelScratch::allocate(int nSamples) {
    // left uninitialized: a scan of 0/1/2 codes from memory or a .bed never
    // touches these pages
    ids.reset(new std::uint8_t[static_cast<std::size_t>(kTile) * nSamples]);
    block.reset(new std::int8_t[static_cast<std::size_t>(kTile) * kRowBlock]);
    levelOfId.reset(new std::int8_t[kTile * 256]);
    table.clear();
}

void SnpLevels::allocate(int samples, int snps, bool ownTiles) {
    nSamples = samples;
    nSnps = snps;
    nTiles = (snps + kTile - 1) / kTile;
    if (ownTiles) {
        tileAt.clear();
        // a batch after the first reuses the pages of the one before
        const std::size_t need = static_cast<std::size_t>(nTiles) * samples * kTile;
        if (need > tileCapacity || !tiles) {
            tiles.reset(new std::int8_t[need]);
            tileCapacity = need;
        }
    } else {
        tileAt.assign(nTiles, nullptr);
    }
    levelCount.assign(snps, 0);
    present.assign(snps, 0);
    wide.assign(snps, std::vector<std::int32_t>());
    tileStamp.assign(nTiles, 0);
    lowCode.assign(snps, std::numeric_limits<double>::quiet_NaN());
    alleleSum.assign(snps, -1);
    twos.assign(snps, -1);
}

namespace {

// How a lane of a tile gets its levels: its 0/1/2 codes as they are, or
// ranked among its distinct codes (int8 levels through the lane's ids, or
// int32 levels of the SNP's own).
enum class LaneCodes : std::uint8_t { Past, Plain, Ranked, Wide };

// Rows of a lane checked for codes other than 0, 1 and 2 before the rest.
constexpr int kCheckBlock = 64;
// A file's cells of a whole tile are held at once up to this size (a .bed
// of up to about a million samples); beyond, a lane at a time.
constexpr std::int64_t kTileReadBytes = 8 << 20;

// 8 rows of 8 lanes of levels, a lane's 8 rows to a 64-bit word, become a
// row's 8 lanes to a word: an 8 x 8 transpose of bytes in three rounds of
// masked swaps (blocks of 4, 2 and 1 bytes), with the bytes of a word in
// memory order (little-endian machines; others write byte by byte).
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kWordTranspose = false;
#else
constexpr bool kWordTranspose = true;
#endif
inline void swapBytes(std::uint64_t& a, std::uint64_t& b, int shift, std::uint64_t mask) {
    const std::uint64_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}
inline void transpose8(std::uint64_t x[8]) {
    for (int i = 0; i < 4; ++i) swapBytes(x[i], x[i + 4], 32, 0x00000000FFFFFFFFull);
    for (int i : {0, 1, 4, 5}) swapBytes(x[i], x[i + 2], 16, 0x0000FFFF0000FFFFull);
    for (int i = 0; i < 8; i += 2) swapBytes(x[i], x[i + 1], 8, 0x00FF00FF00FF00FFull);
}

#if defined(__SSE2__)
// The same with SSE2 for 16 lanes: b[i] holds lanes 2i and 2i + 1 byte by
// byte (unpacked from their words), and three more rounds of unpacking give
// the 8 rows' 16 lanes, stored at out, out + kTile, ...
inline void storeRows16(const __m128i* b, std::int8_t* out) {
    __m128i c[4], d[4];
    for (int i = 0; i < 4; ++i) {
        c[i] = _mm_unpacklo_epi16(b[2 * i], b[2 * i + 1]);  // rows 0-3 of 4 lanes
        d[i] = _mm_unpackhi_epi16(b[2 * i], b[2 * i + 1]);  // rows 4-7
    }
    __m128i rows[8];
    for (int i = 0; i < 2; ++i) {
        rows[2 * i] = _mm_unpacklo_epi32(c[2 * i], c[2 * i + 1]);      // rows 0, 1 of 8 lanes
        rows[2 * i + 1] = _mm_unpackhi_epi32(c[2 * i], c[2 * i + 1]);  // rows 2, 3
        rows[4 + 2 * i] = _mm_unpacklo_epi32(d[2 * i], d[2 * i + 1]);  // rows 4, 5
        rows[5 + 2 * i] = _mm_unpackhi_epi32(d[2 * i], d[2 * i + 1]);  // rows 6, 7
    }
    for (int k = 0; k < 4; ++k) {
        // rows[k] of lanes 0-7 (k < 2) and rows[k + 2] of lanes 8-15
        const __m128i lo = rows[k < 2 ? k : k + 2], hi = rows[k < 2 ? k + 2 : k + 4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (2 * k) * kTile), _mm_unpacklo_epi64(lo, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (2 * k + 1) * kTile), _mm_unpackhi_epi64(lo, hi));
    }
}
#endif

// Rows r0 .. r1 - 1 of a tile from every lane's levels of those rows (lane
// j's level of row r at from[j * stride + r - r0]). A row of the tile is
// written whole, 8 or 16 bytes at a time, where writing the lanes down the
// tile one at a time stores every code on its own.
void writeRows(const std::int8_t* from, std::size_t stride, std::int8_t* tile, int r0, int r1) {
    int r = r0;
#if defined(__SSE2__)
    for (; r + 8 <= r1; r += 8) {
        const std::size_t at = static_cast<std::size_t>(r - r0);
        for (int h = 0; h < kTile; h += 16) {
            __m128i b[8];
            for (int i = 0; i < 8; ++i) {
                const std::int8_t* lane = from + (h + 2 * i) * stride + at;
                b[i] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lane)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lane + stride)));
            }
            storeRows16(b, tile + static_cast<std::size_t>(r) * kTile + h);
        }
    }
#endif
    if (kWordTranspose)
        for (; r + 8 <= r1; r += 8) {
            const std::size_t at = static_cast<std::size_t>(r - r0);
            for (int g = 0; g < kTile; g += 8) {
                std::uint64_t x[8];
                for (int k = 0; k < 8; ++k) std::memcpy(&x[k], from + (g + k) * stride + at, 8);
                transpose8(x);
                for (int k = 0; k < 8; ++k)
                    std::memcpy(tile + static_cast<std::size_t>(r + k) * kTile + g, &x[k], 8);
            }
        }
    for (; r < r1; ++r)
        for (int j = 0; j < kTile; ++j)
            tile[static_cast<std::size_t>(r) * kTile + j] = from[j * stride + (r - r0)];
}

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

// A lane's ids fit a byte up to kTileCodes codes, and the byte's top value
// marks a missing genotype.
constexpr std::uint8_t kMissingId = 0xFF;

// A column whose rows are nearly all distinct codes (continuous values) is
// sorted as a whole instead of hashed: hashing then inserts a code per row
// and sorts them all in the end anyway. Judged once the table holds
// kSortEvidence codes: sorted if at most one row in kSortRepeat repeated an
// earlier code, or once the codes are half the column's rows.
constexpr int kSortEvidence = 1023;
constexpr int kSortRepeat = 16;

// Levels of a column by sorting its rows: rank of each row's code among the
// column's codes, kMissingLevel for a missing genotype, in `wide`. Returns
// the number of distinct codes and counts the rows with a genotype.
int levelsBySort(const double* g, int n, std::int32_t* wide, LevelScratch& w, int& present) {
    std::vector<RankSlot>& from = w.rows[0];
    std::vector<RankSlot>& to = w.rows[1];
    if (static_cast<int>(from.size()) < n) {
        from.resize(n);
        to.resize(n);
    }
    std::size_t kept = 0;
    for (int r = 0; r < n; ++r) {
        const double v = g[r];
        if (isMissing(v)) {
            wide[r] = kMissingLevel;
            continue;
        }
        from[kept++] = RankSlot{orderedCodeBits(codeBits(v)), static_cast<std::uint32_t>(r)};
    }
    present = static_cast<int>(kept);
    if (kept == 0) return 0;
    // wider digits, so fewer passes, once the rows outnumber the counters
    const RankSlot* sorted = kept <= 4096 ? radixSort<8>(from.data(), to.data(), kept, w.counts)
                                          : radixSort<11>(from.data(), to.data(), kept, w.counts);
    std::int32_t level = 0;
    std::uint64_t last = sorted[0].key;
    for (std::size_t k = 0; k < kept; ++k) {
        level += sorted[k].key != last;
        last = sorted[k].key;
        wide[sorted[k].at] = level;
    }
    return level + 1;
}

// What the check of a lane's rows for codes 0, 1 and 2 found so far.
struct PlainCodes {
    int present = 0;  // rows with a genotype
    int top = -1;     // highest level
    int other = 0;    // a code other than 0, 1 and 2 was met
    int sum = 0;      // of the codes: copies of the counted allele
    int twos = 0;     // rows with code 2
};

// Checks rows r0 .. r1 - 1 of a lane and writes their levels as 0/1/2 codes
// into `out`, row r0 first and rows `stride` apart. Branch-free, since
// genotypes are as good as random.
template <class Cells>
inline PlainCodes checkPlainCall(const Cells& g, int r, std::int8_t* out, PlainCodes c) {
    const int level = g.level(r);
    c.other |= level == kOtherCode;
    c.present += level >= 0;
    c.sum += std::max(level, 0);
    c.twos += level == 2;
    *out = static_cast<std::int8_t>(level);
    c.top = std::max(c.top, level);
    return c;
}

// The highest level of codes 0, 1 and 2 from their counts.
inline int topLevel(int present, int sum, int twos) {
    return twos > 0 ? 2 : sum > 0 ? 1 : present > 0 ? 0 : -1;
}

// What a row of each level (kMissingLevel to kOtherCode) adds to the counts
// of rows with a genotype, of copies of the counted allele, of rows with
// code 2 and of other codes, 16 bits each in a word: one load and one add a
// row instead of a compare and an add for each.
constexpr std::uint64_t kLevelCounts[5] = {0, 1, 1 | std::uint64_t{1} << 16,
                                           1 | std::uint64_t{2} << 16 | std::uint64_t{1} << 32,
                                           std::uint64_t{1} << 48};
// rows whose counts fit the 16 bits (the sum of codes is at most 2 a row)
constexpr int kPackedRows = 1 << 14;

template <class Cells>
PlainCodes checkPlain(const Cells& g, int r0, int r1, std::int8_t* out, std::size_t stride,
                      PlainCodes c) {
    for (int a = r0; a < r1; a += kPackedRows) {
        const int b = std::min(r1, a + kPackedRows);
        std::uint64_t counts = 0;
        for (int r = a; r < b; ++r) {
            const int level = g.level(r);
            out[(r - r0) * stride] = static_cast<std::int8_t>(level);
            counts += kLevelCounts[level + 1];
        }
        const int present = static_cast<int>(counts & 0xFFFF), sum = static_cast<int>(counts >> 16 & 0xFFFF),
                  twos = static_cast<int>(counts >> 32 & 0xFFFF);
        c.other |= (counts >> 48) != 0;
        c.present += present;
        c.sum += sum;
        c.twos += twos;
        c.top = std::max(c.top, topLevel(present, sum, twos));
    }
    return c;
}

// The cells of one SNP column of each type: its 0/1/2 level (kMissingLevel,
// kOtherCode for any other code) and its code as a double (NaN missing).
// Missing-call codes are applied by WithMissing, or in a byte source's table.
struct DoubleCells {
    const double* p;
    int level(int r) const { return plainLevel(p[r]); }
    double value(int r) const { return p[r]; }
};
constexpr std::int32_t kNaInt = std::numeric_limits<std::int32_t>::min();
struct IntCells {
    const std::int32_t* p;
    int level(int r) const {
        const std::int32_t v = p[r];
        return static_cast<std::uint32_t>(v) <= 2u ? v : v == kNaInt ? kMissingLevel : kOtherCode;
    }
    double value(int r) const {
        return p[r] == kNaInt ? std::numeric_limits<double>::quiet_NaN() : p[r];
    }
};
// bigstatsr stores NA in a float cell as the smallest normal float
struct FloatCells {
    const float* p;
    int level(int r) const { return p[r] == std::numeric_limits<float>::min() ? kMissingLevel : plainLevel(p[r]); }
    double value(int r) const {
        return p[r] == std::numeric_limits<float>::min() ? std::numeric_limits<double>::quiet_NaN() : p[r];
    }
};
struct UInt16Cells {
    const std::uint16_t* p;
    int level(int r) const { return p[r] <= 2 ? p[r] : kOtherCode; }
    double value(int r) const { return p[r]; }
};
struct ByteCells {
    const std::uint8_t* p;
    const std::int8_t* levelOf;
    const double* valueOf;
    int level(int r) const { return levelOf[p[r]]; }
    double value(int r) const { return valueOf[p[r]]; }
};
struct BedCells {
    const std::uint8_t* p;
    const std::int8_t* levelOf;
    const double* valueOf;
    const GenotypeInput::BedByte* bytes;
    int call(int r) const { return (p[r >> 2] >> ((r & 3) * 2)) & 3; }
    int level(int r) const { return levelOf[call(r)]; }
    double value(int r) const { return valueOf[call(r)]; }
};
template <class Cells>
struct WithMissing {
    Cells cells;
    const GenotypeInput* in;
    int level(int r) const {
        const int l = cells.level(r);
        return l != kMissingLevel && in->isMissingCode(cells.value(r)) ? kMissingLevel : l;
    }
    double value(int r) const {
        const double v = cells.value(r);
        return in->isMissingCode(v) ? std::numeric_limits<double>::quiet_NaN() : v;
    }
};

// A .bed lane four calls (a byte) at a time, through the byte's table entry.
template <>
PlainCodes checkPlain<BedCells>(const BedCells& g, int r0, int r1, std::int8_t* out,
                                std::size_t stride, PlainCodes c) {
    int r = r0;
    for (; r < r1 && (r & 3); ++r) c = checkPlainCall(g, r, out + (r - r0) * stride, c);
    for (; r + 4 <= r1; r += 4) {
        const GenotypeInput::BedByte& e = g.bytes[g.p[r >> 2]];
        c.present += e.present;
        c.sum += e.sum;
        c.twos += e.twos;
        c.other |= e.other;
        c.top = std::max<int>(c.top, e.top);
        std::int8_t* o = out + (r - r0) * stride;
        if (stride == 1) {
            std::memcpy(o, e.level, 4);
        } else {
            for (int k = 0; k < 4; ++k) o[k * stride] = e.level[k];
        }
    }
    for (; r < r1; ++r) c = checkPlainCall(g, r, out + (r - r0) * stride, c);
    return c;
}

// The levels of lane j (SNP s) of a tile whose codes are not all 0, 1 and
// 2: tile levels through the lane's ids (written with the tile) or int32
// levels of the SNP's own. Returns how the tile gets the lane.
LaneCodes rankLane(const double* g, int n, int j, int s, SnpLevels& lv, LevelScratch& w) {
    // each row's code as the id of its first appearance, one hash lookup
    // per row; the lane's few distinct codes are sorted once and the ids
    // become levels when the tile is written
    CodeTable& table = w.table;
    table.clear();
    std::uint8_t* ids = w.ids.get() + static_cast<std::size_t>(j) * n;
    int present = 0;
    const int stop = table.record(g, 0, n, ids, kMissingId, kTileCodes, present);
    if (stop == n) {
        std::int8_t* levelOf = w.levelOfId.get() + static_cast<std::size_t>(j) * 256;
        // levels past 127 are stored as the byte's bits (read back unsigned)
        table.levels(reinterpret_cast<std::uint8_t*>(levelOf));
        levelOf[kMissingId] = kMissingLevel;
        lv.present[s] = present;
        lv.levelCount[s] = table.size();
        return LaneCodes::Ranked;
    }
    // more codes than a tile holds: int32 levels of its own, the ids
    // recorded in them first and turned into levels in place, unless the
    // codes are so many that the column is sorted after all
    std::vector<std::int32_t>& wide = lv.wide[s];
    wide.resize(n);
    for (int r = 0; r < stop; ++r) wide[r] = ids[r] == kMissingId ? kMissingLevel : ids[r];
    int at = stop;
    // read in stretches, each up to twice the codes of the last, so the
    // choice is made again as the codes grow
    for (long limit = 2 * (kTileCodes + 1) - 1; at < n; limit = 2 * limit + 1) {
        const int codes = table.size();
        if (2L * codes >= n || (codes >= kSortEvidence &&
                                kSortRepeat * static_cast<long>(present - codes) <= present))
            break;
        at = table.record(g, at, n, wide.data(), static_cast<std::int32_t>(kMissingLevel),
                          static_cast<int>(std::min<long>(limit, n)), present);
    }
    if (at < n) {
        lv.levelCount[s] = levelsBySort(g, n, wide.data(), w, lv.present[s]);
        return LaneCodes::Wide;
    }
    w.wideLevelOfId.resize(table.size());
    table.levels(w.wideLevelOfId.data());
    for (int r = 0; r < n; ++r)
        if (wide[r] != kMissingLevel) wide[r] = w.wideLevelOfId[wide[r]];
    lv.present[s] = present;
    lv.levelCount[s] = table.size();
    return LaneCodes::Wide;
}

// The lowest code of a column of codes if the scan would otherwise take a
// likely missing-call code for a genotype group: it is the only negative
// code, and at least twice as far below zero as the other finite codes span
// (and at most -2), such as -9 under 0/1/2. NaN otherwise.
// code(i) for i < n gives the codes, in any order and with any repeats.
template <class Code>
double lowestFarCode(int n, Code code) {
    const double inf = std::numeric_limits<double>::infinity();
    double low = inf, next = inf, high = -inf;
    for (int r = 0; r < n; ++r) {
        const double v = code(r);
        if (!std::isfinite(v)) continue;
        if (v < low) {
            next = low;
            low = v;
        } else if (v > low && v < next) {
            next = v;
        }
        high = std::max(high, v);
    }
    const bool lone = low < 0 && next != inf && next >= 0 && low <= -2 * std::max(1.0, high - next);
    return lone ? low : std::numeric_limits<double>::quiet_NaN();
}

// A lane whose codes are 0, 1 and 2 (and missing): its levels are its codes.
void recordPlain(const PlainCodes& c, int s, SnpLevels& lv) {
    lv.present[s] = c.present;
    lv.levelCount[s] = c.top + 1;
    lv.alleleSum[s] = c.sum;
    lv.twos[s] = c.twos;
}

// The column of a double matrix itself, read where it lies when its codes
// are ranked; other cells are copied as doubles first.
template <class Cells>
const double* ownDoubles(const Cells&) { return nullptr; }
template <>
const double* ownDoubles<DoubleCells>(const DoubleCells& g) { return g.p; }

// Lane j (SNP s) of a tile whose codes are not all 0, 1 and 2, ranked from
// its codes as doubles.
template <class Cells>
LaneCodes rankCells(const Cells& g, const GenotypeInput& in, int n, int j, int s, SnpLevels& lv,
                    LevelScratch& w) {
    const double* doubles = ownDoubles(g);
    if (!doubles) {
        if (static_cast<int>(w.values.size()) < n) w.values.resize(n);
        for (int r = 0; r < n; ++r) w.values[r] = g.value(r);
        doubles = w.values.data();
    }
    const LaneCodes kind = rankLane(doubles, n, j, s, lv, w);
    // from the lane's distinct codes where the table holds them all
    if (in.lookForMissingCodes)
        lv.lowCode[s] = kind == LaneCodes::Ranked
                            ? lowestFarCode(w.table.size(), [&](int id) { return w.table.code(id); })
                            : lowestFarCode(n, [&](int r) { return doubles[r]; });
    return kind;
}

// The lanes' ids (kTile x n) hold every lane's levels (missing -1) once the
// ranked lanes' ids are mapped to their levels and the lanes without tile
// levels are filled with missing.
void idsToLevels(const LaneCodes* kind, int n, LevelScratch& w) {
    for (int j = 0; j < kTile; ++j) {
        std::uint8_t* ids = w.ids.get() + static_cast<std::size_t>(j) * n;
        if (kind[j] == LaneCodes::Ranked) {
            const std::int8_t* levelOf = w.levelOfId.get() + static_cast<std::size_t>(j) * 256;
            for (int r = 0; r < n; ++r) ids[r] = static_cast<std::uint8_t>(levelOf[ids[r]]);
        } else if (kind[j] != LaneCodes::Plain) {
            std::memset(ids, static_cast<std::uint8_t>(kMissingLevel), static_cast<std::size_t>(n));
        }
    }
}

// A tile whose lanes' cells are all at hand (`g`, lanes past the last SNP
// absent), a block of rows at a time: every lane's 0/1/2 levels of the block
// go to the block scratch and then into the tile's rows, so a code is read
// once and the tile written a row at a time. A lane found to hold other
// codes (the first rows are checked apart, so dosages leave early) is ranked
// after the blocks, from its cells again, and written into the tile then.
template <class Cells>
void blockedTile(const Cells* g, int lanes, const GenotypeInput& in, int t, SnpLevels& lv,
                 LevelScratch& w) {
    const int n = lv.nSamples;
    std::int8_t* tile = lv.tileCells(t);
    std::int8_t* block = w.block.get();
    LaneCodes kind[kTile];
    PlainCodes c[kTile];
    for (int j = 0; j < kTile; ++j) kind[j] = j < lanes ? LaneCodes::Plain : LaneCodes::Past;
    // lanes past the last SNP are missing in every block
    for (int j = lanes; j < kTile; ++j) std::memset(block + j * kRowBlock, kMissingLevel, kRowBlock);
    int plain = lanes;
    for (int r0 = 0; r0 < n && plain > 0; r0 += kRowBlock) {
        const int r1 = std::min(n, r0 + kRowBlock);
        for (int j = 0; j < lanes; ++j) {
            if (kind[j] != LaneCodes::Plain) continue;
            std::int8_t* out = block + j * kRowBlock;
            if (r0 == 0) {
                const int rc = std::min(r1, kCheckBlock);
                c[j] = checkPlain(g[j], 0, rc, out, 1, PlainCodes{});
                if (!c[j].other) c[j] = checkPlain(g[j], rc, r1, out + rc, 1, c[j]);
            } else {
                c[j] = checkPlain(g[j], r0, r1, out, 1, c[j]);
            }
            if (c[j].other) {
                kind[j] = LaneCodes::Ranked;
                --plain;
            }
        }
        // a lane ranked later has its rows written again
        if (plain > 0) writeRows(block, kRowBlock, tile, r0, r1);
    }
    for (int j = 0; j < lanes; ++j) {
        const int s = t * kTile + j;
        if (kind[j] == LaneCodes::Plain) recordPlain(c[j], s, lv);
        else kind[j] = rankCells(g[j], in, n, j, s, lv, w);
    }
    if (plain == lanes) return;
    if (plain == 0) {
        // no lane is in the tile yet: all of it from the lanes' ids
        idsToLevels(kind, n, w);
        writeRows(reinterpret_cast<const std::int8_t*>(w.ids.get()), static_cast<std::size_t>(n),
                  tile, 0, n);
        return;
    }
    // the other lanes down the tile, a block of rows at a time (a block of
    // 32-byte rows stays in the first-level cache while every lane writes
    // into it)
    for (int r0 = 0; r0 < n; r0 += kRowBlock) {
        const int r1 = std::min(n, r0 + kRowBlock);
        for (int j = 0; j < kTile; ++j) {
            std::int8_t* lane = tile + j;
            switch (kind[j]) {
            case LaneCodes::Plain:
                break;
            case LaneCodes::Past:
            case LaneCodes::Wide:
                for (int r = r0; r < r1; ++r) lane[static_cast<std::size_t>(r) * kTile] = kMissingLevel;
                break;
            case LaneCodes::Ranked: {
                const std::uint8_t* ids = w.ids.get() + static_cast<std::size_t>(j) * n;
                const std::int8_t* levelOf = w.levelOfId.get() + static_cast<std::size_t>(j) * 256;
                for (int r = r0; r < r1; ++r) lane[static_cast<std::size_t>(r) * kTile] = levelOf[ids[r]];
                break;
            }
            }
        }
    }
}

// A lane (SNP s) on its own, when a tile's cells are too large to hold at
// once: its levels go to the lane's ids, and the tile is written from all
// lanes' ids in the end.
template <class Cells>
LaneCodes laneAlone(const Cells& g, const GenotypeInput& in, int n, int j, int s, SnpLevels& lv,
                    LevelScratch& w) {
    std::int8_t* out = reinterpret_cast<std::int8_t*>(w.ids.get() + static_cast<std::size_t>(j) * n);
    const int rc = std::min(n, kCheckBlock);
    PlainCodes c = checkPlain(g, 0, rc, out, 1, PlainCodes{});
    if (!c.other) c = checkPlain(g, rc, n, out + rc, 1, c);
    if (!c.other) {
        recordPlain(c, s, lv);
        return LaneCodes::Plain;
    }
    return rankCells(g, in, n, j, s, lv, w);
}

// A .bed tile: the bytes of 8 lanes, 8 rows each, decoded through a table
// to a word of levels per lane and transposed into 8 rows of the tile; the
// level counts added per byte from a table of them packed in a word. Every
// call of a .bed is a 0/1/2 level or missing, so no lane is ranked. Lanes
// past the last SNP read `noCalls`, a column of missing calls.
constexpr int kCountBits = 21;
constexpr std::uint64_t kCountMask = (std::uint64_t{1} << kCountBits) - 1;
// rows whose packed counts fit kCountBits (a sum of codes is at most 2 a row)
constexpr int kCountRows = 1 << (kCountBits - 2);
void bedTile(const std::uint8_t* const* cols, const GenotypeInput& in, int lanes, int t,
             const std::int8_t* byteLevel, SnpLevels& lv) {
    const int n = lv.nSamples;
    std::int8_t* tile = lv.tileCells(t);
    std::uint32_t levels4[256];
    std::uint64_t counts[256];
    for (int b = 0; b < 256; ++b) {
        const GenotypeInput::BedByte& e = in.bedByte[b];
        std::memcpy(&levels4[b], e.level, 4);
        counts[b] = e.present | static_cast<std::uint64_t>(e.sum) << kCountBits |
                    static_cast<std::uint64_t>(e.twos) << (2 * kCountBits);
    }
    PlainCodes c[kTile];
    const int whole = kWordTranspose ? n / 8 * 8 : 0;
    for (int from = 0; from < whole; from += kCountRows) {
        const int to = std::min(whole, from + kCountRows);
        std::uint64_t packed[kTile] = {};
        for (int r = from; r < to; r += 8) {
            const int q = r >> 2;
#if defined(__SSE2__)
            for (int h = 0; h < kTile; h += 16) {
                __m128i b[8];
                for (int i = 0; i < 8; ++i) {
                    const int j = h + 2 * i;
                    const std::uint8_t *p0 = cols[j] + q, *p1 = cols[j + 1] + q;
                    const __m128i a0 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(levels4[p0[0]])),
                                                          _mm_cvtsi32_si128(static_cast<int>(levels4[p0[1]])));
                    const __m128i a1 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(levels4[p1[0]])),
                                                          _mm_cvtsi32_si128(static_cast<int>(levels4[p1[1]])));
                    packed[j] += counts[p0[0]] + counts[p0[1]];
                    packed[j + 1] += counts[p1[0]] + counts[p1[1]];
                    b[i] = _mm_unpacklo_epi8(a0, a1);
                }
                storeRows16(b, tile + static_cast<std::size_t>(r) * kTile + h);
            }
#else
            for (int g = 0; g < kTile; g += 8) {
                std::uint64_t x[8];
                for (int k = 0; k < 8; ++k) {
                    const std::uint8_t b0 = cols[g + k][q], b1 = cols[g + k][q + 1];
                    x[k] = levels4[b0] | static_cast<std::uint64_t>(levels4[b1]) << 32;
                    packed[g + k] += counts[b0] + counts[b1];
                }
                transpose8(x);
                for (int k = 0; k < 8; ++k)
                    std::memcpy(tile + static_cast<std::size_t>(r + k) * kTile + g, &x[k], 8);
            }
#endif
        }
        for (int j = 0; j < kTile; ++j) {
            const int present = static_cast<int>(packed[j] & kCountMask);
            const int sum = static_cast<int>(packed[j] >> kCountBits & kCountMask);
            const int twos = static_cast<int>(packed[j] >> (2 * kCountBits));
            c[j].present += present;
            c[j].sum += sum;
            c[j].twos += twos;
            c[j].top = std::max(c[j].top, topLevel(present, sum, twos));
        }
    }
    // the last rows (and on big-endian machines all of them) call by call
    for (int j = 0; j < kTile; ++j) {
        const BedCells g{cols[j], byteLevel, in.byteValue, in.bedByte};
        c[j] = checkPlain(g, whole, n, tile + static_cast<std::size_t>(whole) * kTile + j, kTile, c[j]);
        if (j < lanes) recordPlain(c[j], t * kTile + j, lv);
    }
}

// The cells of the tile's lanes of each type: 0/1/2 level (kMissingLevel,
// kOtherCode for any other code) and code as a double (NaN missing).
// Cells that are a typed pointer alone (DoubleCells, IntCells, FloatCells,
// UInt16Cells) take the pointer as the type of their member `p`.
template <class Cells>
struct CellsOf {
    static Cells make(const void* p, const GenotypeInput&, const std::int8_t*) {
        return Cells{static_cast<decltype(Cells::p)>(p)};
    }
};
template <>
struct CellsOf<ByteCells> {
    static ByteCells make(const void* p, const GenotypeInput& in, const std::int8_t* byteLevel) {
        return ByteCells{static_cast<const std::uint8_t*>(p), byteLevel, in.byteValue};
    }
};
template <>
struct CellsOf<BedCells> {
    static BedCells make(const void* p, const GenotypeInput& in, const std::int8_t* byteLevel) {
        return BedCells{static_cast<const std::uint8_t*>(p), byteLevel, in.byteValue, in.bedByte};
    }
};
template <class Cells>
struct CellsOf<WithMissing<Cells>> {
    static WithMissing<Cells> make(const void* p, const GenotypeInput& in, const std::int8_t* byteLevel) {
        return WithMissing<Cells>{CellsOf<Cells>::make(p, in, byteLevel), &in};
    }
};

// Tile t of cells of one type: the lanes' cells held at once where they lie
// in memory or in one read of the file's cells, else a lane at a time.
template <class Cells>
void convertCells(const GenotypeInput& in, int firstSnp, SnpLevels& lv, int t, LevelScratch& w,
                  const std::int8_t* byteLevel) {
    const int n = lv.nSamples;
    const int s0 = t * kTile;
    const int lanes = std::min(lv.nSnps, s0 + kTile) - s0;
    const std::size_t cellBytes = in.type == CellType::Double ? 8
                                : in.type == CellType::Int32 || in.type == CellType::Float ? 4
                                : in.type == CellType::UInt16 ? 2 : 1;
    const bool atHand = in.inMemory() || static_cast<std::int64_t>(lanes) * in.columnBytes <= kTileReadBytes;
    if (!atHand) {
        LaneCodes kind[kTile];
        for (int j = 0; j < kTile; ++j) {
            if (j >= lanes) {
                kind[j] = LaneCodes::Past;
                continue;
            }
            const void* p = w.reader.column(in, firstSnp + s0 + j, firstSnp + s0 + lanes);
            kind[j] = laneAlone(CellsOf<Cells>::make(p, in, byteLevel), in, n, j, s0 + j, lv, w);
        }
        idsToLevels(kind, n, w);
        writeRows(reinterpret_cast<const std::int8_t*>(w.ids.get()), static_cast<std::size_t>(n),
                  lv.tileCells(t), 0, n);
        return;
    }
    const unsigned char* held = in.inMemory()
                                    ? nullptr
                                    : w.reader.columns(in, firstSnp + s0, lanes, firstSnp + s0 + lanes);
    Cells g[kTile];
    const std::uint8_t* bytes[kTile];
    for (int j = 0; j < kTile; ++j) {
        const void* p;
        if (j >= lanes) {
            // a .bed's lanes past the last SNP read a column of missing calls;
            // other sources' are never read
            p = w.noCalls.data();
        } else if (in.inMemory()) {
            p = static_cast<const char*>(in.data) +
                in.sourceColumn(firstSnp + s0 + j) * in.rows * static_cast<std::int64_t>(cellBytes);
        } else {
            p = held + static_cast<std::size_t>(j) * in.columnBytes;
        }
        g[j] = CellsOf<Cells>::make(p, in, byteLevel);
        bytes[j] = static_cast<const std::uint8_t*>(p);
    }
    if (in.type == CellType::Bed) {
        // the missing-call codes are in the byte table; a table whose calls
        // are not all 0/1/2 levels or missing cannot come from setByteCodes()
        bool plainCalls = true;
        for (int b = 0; b < 256; ++b) plainCalls = plainCalls && !in.bedByte[b].other;
        if (plainCalls) {
            bedTile(bytes, in, lanes, t, byteLevel, lv);
            return;
        }
    }
    blockedTile(g, lanes, in, t, lv, w);
}

// Cells of numbers, read through the missing codes when there are any.
template <class Cells>
void convertNumbers(bool withMissing, const GenotypeInput& in, int firstSnp, SnpLevels& lv, int t,
                    LevelScratch& w, const std::int8_t* byteLevel) {
    if (withMissing) convertCells<WithMissing<Cells>>(in, firstSnp, lv, t, w, byteLevel);
    else convertCells<Cells>(in, firstSnp, lv, t, w, byteLevel);
}

}  // namespace

void convertTile(const GenotypeInput& in, int firstSnp, SnpLevels& lv, int t, LevelScratch& w) {
    static std::atomic<std::uint64_t> stamps{0};
    lv.tileStamp[t] = stamps.fetch_add(1, std::memory_order_relaxed) + 1;
    std::int8_t byteLevel[256];
    if (in.type == CellType::Byte || in.type == CellType::Bed)
        for (int b = 0; b < 256; ++b) byteLevel[b] = static_cast<std::int8_t>(plainLevel(in.byteValue[b]));
    if (in.type == CellType::Bed) {
        const std::size_t need = static_cast<std::size_t>(in.columnBytes) + 2;
        if (w.noCalls.size() < need) w.noCalls.assign(need, 0x55);  // every call 01, missing
    }
    const bool withMissing = !in.missing.empty();
    switch (in.type) {
    case CellType::Double:
        convertNumbers<DoubleCells>(withMissing, in, firstSnp, lv, t, w, byteLevel);
        break;
    case CellType::Int32:
        convertNumbers<IntCells>(withMissing, in, firstSnp, lv, t, w, byteLevel);
        break;
    case CellType::Float:
        convertNumbers<FloatCells>(withMissing, in, firstSnp, lv, t, w, byteLevel);
        break;
    case CellType::UInt16:
        convertNumbers<UInt16Cells>(withMissing, in, firstSnp, lv, t, w, byteLevel);
        break;
    case CellType::Byte:
        convertCells<ByteCells>(in, firstSnp, lv, t, w, byteLevel);
        break;
    case CellType::Bed:
        convertCells<BedCells>(in, firstSnp, lv, t, w, byteLevel);
        break;
    }
}
