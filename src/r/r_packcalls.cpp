// Genotype columns packed for a future worker: 0/1/2 calls as the 2-bit
// codes of a SNP-major PLINK .bed, four calls a byte, so a worker gets an
// eighth (from integers) to a thirty-second (from doubles) of the bytes and
// scans them through the native .bed reader. Nothing here holds a C++
// resource, so R errors unwind cleanly.
#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The 2-bit code of a call as BEDMatrix reads it back: 00 two copies of the
// first allele, 01 missing, 10 one copy, 11 none.
constexpr Rbyte kTwo = 0, kMissing = 1, kOne = 2, kZero = 3;

bool isMissingCode(double v, const double* missing, R_xlen_t nMissing) {
    for (R_xlen_t m = 0; m < nMissing; ++m)
        if (v == missing[m]) return true;
    return false;
}

// The code of a cell, or kBad when it is no 0/1/2 call nor missing.
constexpr Rbyte kBad = 4;
inline Rbyte codeOf(double v, bool na, const double* missing, R_xlen_t nMissing) {
    if (na || (nMissing && isMissingCode(v, missing, nMissing))) return kMissing;
    if (v == 0) return kZero;
    if (v == 1) return kOne;
    if (v == 2) return kTwo;
    return kBad;
}

// Packs `rows` cells of one column into bytes `to`; false when some cell is
// no call. `code(r)` gives the code of cell r (kBad for no call).
template <class Code>
bool packColumn(Code code, R_xlen_t rows, Rbyte* to) {
    Rbyte bad = 0;
    const R_xlen_t whole = rows / 4;
    for (R_xlen_t b = 0; b < whole; ++b) {
        const Rbyte c0 = code(4 * b), c1 = code(4 * b + 1), c2 = code(4 * b + 2), c3 = code(4 * b + 3);
        bad |= c0 | c1 | c2 | c3;
        to[b] = static_cast<Rbyte>(c0 | c1 << 2 | c2 << 4 | c3 << 6);
    }
    if (whole * 4 < rows) {
        Rbyte last = 0;  // the pad of a last byte is 00, as PLINK writes it
        for (R_xlen_t r = whole * 4; r < rows; ++r) {
            const Rbyte c = code(r);
            bad |= c;
            last = static_cast<Rbyte>(last | (c & 3) << (2 * (r - whole * 4)));
        }
        to[whole] = last;
    }
    return !(bad & kBad);
}

// Eight raw cells of 0, 1 or 2 as the two bytes of their codes, at once in
// a 64-bit word (lane k holds cell k: little-endian byte order); false, and
// nothing written, when some cell is another value. A cell b gets the code
// bit 0 = (b == 0) and bit 1 = (b < 2): 0 -> 11, 1 -> 10, 2 -> 00.
inline bool packEightCalls(const Rbyte* x, Rbyte* to) {
    constexpr std::uint64_t lane = 0x0101010101010101ULL;
    std::uint64_t w;
    std::memcpy(&w, x, sizeof w);
    const std::uint64_t high = (w >> 1) & lane;  // bit 1 of each cell
    if ((w & 0xFCFCFCFCFCFCFCFCULL) | (w & high)) return false;
    std::uint64_t c = (~(w | high) & lane) | ((~high & lane) << 1);
    c |= c >> 6;   // cells 2k and 2k + 1 side by side
    c |= c >> 12;  // cells 4k .. 4k + 3 in the low byte of lane 4k
    to[0] = static_cast<Rbyte>(c);
    to[1] = static_cast<Rbyte>(c >> 32);
    return true;
}

bool littleEndian() {
    const std::uint16_t one = 1;
    Rbyte first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// A raw column: eight cells at a time where they are all 0/1/2 calls (the
// common case), through the byte table elsewhere.
bool packRawColumn(const Rbyte* x, const Rbyte* byteCode, R_xlen_t rows, Rbyte* to) {
    const R_xlen_t eights = rows / 8;
    for (R_xlen_t e = 0; e < eights; ++e) {
        if (packEightCalls(x + 8 * e, to + 2 * e)) continue;
        const Rbyte* cell = x + 8 * e;
        if (!packColumn([cell, byteCode](R_xlen_t r) { return byteCode[cell[r]]; }, 8,
                        to + 2 * e))
            return false;
    }
    const Rbyte* rest = x + 8 * eights;
    return packColumn([rest, byteCode](R_xlen_t r) { return byteCode[rest[r]]; },
                      rows - 8 * eights, to + 2 * eights);
}

}  // namespace

// Columns `cols` (1-based) of a double, integer, logical or raw matrix as
// the cells of a .bed after its three magic bytes: (rows + 3) / 4 bytes a
// column, cells equal to a code of `missing` (a double vector) as missing
// calls. NULL when some other cell is not a 0/1/2 call (or NA, for
// doubles, integers and logicals).
extern "C" SEXP ordix_packCalls(SEXP g, SEXP cols, SEXP missing) {
    SEXP dim = Rf_getAttrib(g, R_DimSymbol);
    const int type = TYPEOF(g);
    if (TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2 || TYPEOF(cols) != INTSXP ||
        TYPEOF(missing) != REALSXP ||
        (type != REALSXP && type != INTSXP && type != LGLSXP && type != RAWSXP))
        Rf_error("packCalls needs a double, integer, logical or raw matrix, integer columns "
                 "and double missing codes");
    const R_xlen_t rows = INTEGER(dim)[0], nCols = Rf_xlength(cols);
    const R_xlen_t perColumn = (rows + 3) / 4;
    const int* col = INTEGER(cols);
    for (R_xlen_t k = 0; k < nCols; ++k)
        if (col[k] == NA_INTEGER || col[k] < 1 || col[k] > INTEGER(dim)[1])
            Rf_error("packCalls: cols[%ld] is not a column", static_cast<long>(k + 1));
    const double* miss = REAL(missing);
    const R_xlen_t nMissing = Rf_xlength(missing);
    SEXP out = PROTECT(Rf_allocVector(RAWSXP, perColumn * nCols));
    Rbyte* to = RAW(out);
    // each byte's code, and each cell's below, with the missing codes applied
    Rbyte byteCode[256];
    for (int v = 0; v < 256; ++v) byteCode[v] = codeOf(v, false, miss, nMissing);
    // whole words of raw cells where 0, 1 and 2 are calls (no missing code)
    const bool wordwise = littleEndian() && byteCode[0] == kZero && byteCode[1] == kOne &&
                          byteCode[2] == kTwo;
    bool ok = true;
    for (R_xlen_t k = 0; ok && k < nCols; ++k) {
        const R_xlen_t from = static_cast<R_xlen_t>(col[k] - 1) * rows;
        Rbyte* column = to + k * perColumn;
        if (type == RAWSXP && wordwise) {
            ok = packRawColumn(RAW(g) + from, byteCode, rows, column);
        } else if (type == RAWSXP) {
            const Rbyte* x = RAW(g) + from;
            ok = packColumn([x, &byteCode](R_xlen_t r) { return byteCode[x[r]]; }, rows, column);
        } else if (type == REALSXP) {
            const double* x = REAL(g) + from;
            // 0, 1 and 2 through the table, without a branch on the value
            ok = packColumn(
                [=, &byteCode](R_xlen_t r) {
                    const double v = x[r];
                    if (v >= 0 && v <= 2) {
                        const int whole = static_cast<int>(v);
                        return whole == v ? byteCode[whole] : kBad;
                    }
                    return codeOf(v, std::isnan(v), miss, nMissing);
                },
                rows, column);
        } else {
            const int* x = (type == INTSXP ? INTEGER(g) : LOGICAL(g)) + from;
            ok = packColumn(
                [=, &byteCode](R_xlen_t r) {
                    const int v = x[r];
                    if (v == NA_INTEGER) return kMissing;
                    return static_cast<unsigned>(v) < 256 ? byteCode[v]
                                                           : codeOf(v, false, miss, nMissing);
                },
                rows, column);
        }
    }
    UNPROTECT(1);
    return ok ? out : R_NilValue;
}
