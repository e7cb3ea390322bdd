// Genotype codes to level numbers, tile by tile.
#include "levels.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>

#include "missing.h"

void LevelScratch::allocate(int nSamples) {
    // left uninitialized: a scan of 0/1/2 codes never touches these pages
    ids.reset(new std::uint8_t[static_cast<std::size_t>(kTile) * nSamples]);
    levelOfId.reset(new std::int8_t[kTile * 256]);
    table.clear();
}

void SnpLevels::allocate(int samples, int snps) {
    nSamples = samples;
    nSnps = snps;
    nTiles = (snps + kTile - 1) / kTile;
    // a batch after the first reuses the pages of the one before
    const std::size_t need = static_cast<std::size_t>(nTiles) * samples * kTile;
    if (need > tileCapacity || !tiles) {
        tiles.reset(new std::int8_t[need]);
        tileCapacity = need;
    }
    levelCount.assign(snps, 0);
    present.assign(snps, 0);
    wide.assign(snps, std::vector<std::int32_t>());
    lowCode.assign(snps, std::numeric_limits<double>::quiet_NaN());
    alleleSum.assign(snps, -1);
    twos.assign(snps, -1);
}

namespace {

// How a lane of a tile gets its levels.
enum class LaneCodes : std::uint8_t { Past, PlainWritten, PlainIds, Ranked, Wide };

// Rows of a tile written together: a block of 32-byte rows stays in the
// first-level cache while every lane writes into it. Writing one lane down
// the whole tile at a time (a 32-byte stride) touches every cache line of
// the tile once per lane, which misses on every line once the tile (N x 32
// bytes) outgrows the cache.
constexpr int kRowBlock = 256;
// Up to this size a tile stays in the core's cache, and 0/1/2 lanes are
// written down the tile in the pass that checks their codes.
constexpr std::size_t kCachedTile = 256 * 1024;
// Rows of a lane checked for codes other than 0, 1 and 2 before the rest.
constexpr int kCheckBlock = 64;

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

// The most levels an int8 tile holds; a lane's ids fit a byte up to there,
// and the byte's top value marks a missing genotype.
constexpr int kInt8Levels = std::numeric_limits<std::int8_t>::max();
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
// into `out` (rows `stride` apart), if given. Branch-free, since genotypes
// are as good as random.
template <class Cells>
inline PlainCodes checkPlainCall(const Cells& g, int r, std::int8_t* out, std::size_t stride,
                                 PlainCodes c) {
    const int level = g.level(r);
    c.other |= level == kOtherCode;
    c.present += level >= 0;
    c.sum += std::max(level, 0);
    c.twos += level == 2;
    if (out) out[static_cast<std::size_t>(r) * stride] = static_cast<std::int8_t>(level);
    c.top = std::max(c.top, level);
    return c;
}
template <class Cells>
PlainCodes checkPlain(const Cells& g, int r0, int r1, std::int8_t* out, std::size_t stride,
                      PlainCodes c) {
    for (int r = r0; r < r1; ++r) c = checkPlainCall(g, r, out, stride, c);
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
    for (; r < r1 && (r & 3); ++r) c = checkPlainCall(g, r, out, stride, c);
    for (; r + 4 <= r1; r += 4) {
        const GenotypeInput::BedByte& e = g.bytes[g.p[r >> 2]];
        c.present += e.present;
        c.sum += e.sum;
        c.twos += e.twos;
        c.other |= e.other;
        c.top = std::max<int>(c.top, e.top);
        if (!out) continue;
        if (stride == 1) {
            std::memcpy(out + r, e.level, 4);
        } else {
            for (int k = 0; k < 4; ++k) out[static_cast<std::size_t>(r + k) * stride] = e.level[k];
        }
    }
    for (; r < r1; ++r) c = checkPlainCall(g, r, out, stride, c);
    return c;
}

// The levels of lane j (SNP s) of a tile whose codes are not all 0, 1 and
// 2: int8 levels through the lane's ids (written with the tile) or int32
// levels of the SNP's own. Returns how the tile gets the lane.
LaneCodes rankLane(const double* g, int n, int j, int s, SnpLevels& lv, LevelScratch& w) {
    // each row's code as the id of its first appearance, one hash lookup
    // per row; the lane's few distinct codes are sorted once and the ids
    // become levels when the tile is written
    CodeTable& table = w.table;
    table.clear();
    std::uint8_t* ids = w.ids.get() + static_cast<std::size_t>(j) * n;
    int present = 0;
    const int stop = table.record(g, 0, n, ids, kMissingId, kInt8Levels, present);
    if (stop == n) {
        std::int8_t* levelOf = w.levelOfId.get() + static_cast<std::size_t>(j) * 256;
        table.levels(levelOf);
        levelOf[kMissingId] = kMissingLevel;
        lv.present[s] = present;
        lv.levelCount[s] = table.size();
        return LaneCodes::Ranked;
    }
    // more codes than int8 levels hold: int32 levels of its own, the ids
    // recorded in them first and turned into levels in place, unless the
    // codes are so many that the column is sorted after all
    std::vector<std::int32_t>& wide = lv.wide[s];
    wide.resize(n);
    for (int r = 0; r < stop; ++r) wide[r] = ids[r] == kMissingId ? kMissingLevel : ids[r];
    int at = stop;
    // read in stretches, each up to twice the codes of the last, so the
    // choice is made again as the codes grow
    for (long limit = 2 * (kInt8Levels + 1) - 1; at < n; limit = 2 * limit + 1) {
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
double lowestFarCode(const double* g, int n) {
    const double inf = std::numeric_limits<double>::infinity();
    double low = inf, next = inf, high = -inf;
    for (int r = 0; r < n; ++r) {
        const double v = g[r];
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

// One lane (SNP s) of a tile from its cells: 0/1/2 lanes are written into
// the tile (`lane`, when the tile is cached) or the lane's ids as they are
// checked; others are ranked from the codes as doubles (`values`, or the
// source's own column when it is a double matrix).
template <class Cells>
LaneCodes convertLane(const Cells& g, const double* doubles, const GenotypeInput& in, int n,
                      int j, int s, std::int8_t* lane, SnpLevels& lv, LevelScratch& w) {
    // common case: the codes are 0, 1 and 2 themselves (-0.0 is 0); the
    // first rows are checked apart, so a lane of other codes (dosages)
    // leaves early
    std::int8_t* out = lane;
    std::size_t stride = kTile;
    if (!out) {
        // a tile too large for the cache: the levels wait in the lane's ids
        // (a byte a code, in cache) until the tile is written a block of
        // rows at a time, so the codes are read from memory once
        out = reinterpret_cast<std::int8_t*>(w.ids.get() + static_cast<std::size_t>(j) * n);
        stride = 1;
    }
    PlainCodes c = checkPlain(g, 0, std::min(n, kCheckBlock), out, stride, PlainCodes{});
    if (!c.other) c = checkPlain(g, std::min(n, kCheckBlock), n, out, stride, c);
    if (!c.other) {
        lv.present[s] = c.present;
        lv.levelCount[s] = c.top + 1;
        lv.alleleSum[s] = c.sum;
        lv.twos[s] = c.twos;
        return lane ? LaneCodes::PlainWritten : LaneCodes::PlainIds;
    }
    if (!doubles) {
        if (static_cast<int>(w.values.size()) < n) w.values.resize(n);
        for (int r = 0; r < n; ++r) w.values[r] = g.value(r);
        doubles = w.values.data();
    }
    if (in.lookForMissingCodes) lv.lowCode[s] = lowestFarCode(doubles, n);
    return rankLane(doubles, n, j, s, lv, w);
}

}  // namespace

void convertTile(const GenotypeInput& in, int firstSnp, SnpLevels& lv, int t, LevelScratch& w) {
    const int n = lv.nSamples;
    std::int8_t* tile = lv.tiles.get() + static_cast<std::size_t>(t) * n * kTile;
    const bool cached = static_cast<std::size_t>(n) * kTile <= kCachedTile;
    LaneCodes kind[kTile];
    const bool direct = in.type == CellType::Double && in.inMemory() && in.missing.empty();
    const bool withMissing = !in.missing.empty();
    std::int8_t byteLevel[256];
    if (in.type == CellType::Byte || in.type == CellType::Bed)
        for (int b = 0; b < 256; ++b) byteLevel[b] = static_cast<std::int8_t>(plainLevel(in.byteValue[b]));
    const int lastSnp = std::min(lv.nSnps, (t + 1) * kTile);

    // first the codes of each lane: 0, 1 and 2 as they are, others ranked
    // among the lane's distinct codes (equal as doubles compare)
    for (int j = 0; j < kTile; ++j) {
        const int s = t * kTile + j;
        if (s >= lv.nSnps) {  // lanes past the last SNP are missing
            kind[j] = LaneCodes::Past;
            continue;
        }
        const std::int64_t col = firstSnp + s;
        std::int8_t* lane = cached ? tile + j : nullptr;
        const void* cells;
        if (in.inMemory()) {
            const std::size_t size = in.type == CellType::Double ? 8 : in.type == CellType::Int32 ? 4 : 1;
            cells = static_cast<const char*>(in.data) +
                    in.sourceColumn(col) * in.rows * static_cast<std::int64_t>(size);
        } else {
            cells = w.reader.column(in, static_cast<int>(col), firstSnp + lastSnp);
        }
        switch (in.type) {
        case CellType::Double: {
            const DoubleCells g{static_cast<const double*>(cells)};
            kind[j] = withMissing ? convertLane(WithMissing<DoubleCells>{g, &in}, nullptr, in, n, j, s, lane, lv, w)
                                  : convertLane(g, direct ? g.p : nullptr, in, n, j, s, lane, lv, w);
            break;
        }
        case CellType::Int32: {
            const IntCells g{static_cast<const std::int32_t*>(cells)};
            kind[j] = withMissing ? convertLane(WithMissing<IntCells>{g, &in}, nullptr, in, n, j, s, lane, lv, w)
                                  : convertLane(g, nullptr, in, n, j, s, lane, lv, w);
            break;
        }
        case CellType::Float: {
            const FloatCells g{static_cast<const float*>(cells)};
            kind[j] = withMissing ? convertLane(WithMissing<FloatCells>{g, &in}, nullptr, in, n, j, s, lane, lv, w)
                                  : convertLane(g, nullptr, in, n, j, s, lane, lv, w);
            break;
        }
        case CellType::UInt16: {
            const UInt16Cells g{static_cast<const std::uint16_t*>(cells)};
            kind[j] = withMissing ? convertLane(WithMissing<UInt16Cells>{g, &in}, nullptr, in, n, j, s, lane, lv, w)
                                  : convertLane(g, nullptr, in, n, j, s, lane, lv, w);
            break;
        }
        case CellType::Byte:
            kind[j] = convertLane(ByteCells{static_cast<const std::uint8_t*>(cells), byteLevel, in.byteValue},
                                  nullptr, in, n, j, s, lane, lv, w);
            break;
        case CellType::Bed:
            kind[j] = convertLane(BedCells{static_cast<const std::uint8_t*>(cells), byteLevel, in.byteValue,
                                           in.bedByte},
                                  nullptr, in, n, j, s, lane, lv, w);
            break;
        }
    }

    // then the tile, a block of rows at a time
    for (int r0 = 0; r0 < n; r0 += kRowBlock) {
        const int r1 = std::min(n, r0 + kRowBlock);
        for (int j = 0; j < kTile; ++j) {
            std::int8_t* lane = tile + j;
            switch (kind[j]) {
            case LaneCodes::PlainWritten:
                break;
            case LaneCodes::Past:
            case LaneCodes::Wide:
                for (int r = r0; r < r1; ++r) lane[static_cast<std::size_t>(r) * kTile] = kMissingLevel;
                break;
            case LaneCodes::PlainIds: {
                const std::int8_t* ids =
                    reinterpret_cast<const std::int8_t*>(w.ids.get() + static_cast<std::size_t>(j) * n);
                for (int r = r0; r < r1; ++r) lane[static_cast<std::size_t>(r) * kTile] = ids[r];
                break;
            }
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
