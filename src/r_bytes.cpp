// Counting the bytes of one value in a raw vector: the line ends of a
// result file read back in pieces, without a logical vector per piece.
#include <cstring>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

extern "C" SEXP ordix_countByte(SEXP bytes, SEXP value) {
    if (TYPEOF(bytes) != RAWSXP) Rf_error("countByte: bytes must be a raw vector");
    const int v = Rf_asInteger(value);
    if (v == NA_INTEGER || v < 0 || v > 255) Rf_error("countByte: value must be a byte, 0 to 255");
    const unsigned char* from = RAW(bytes);
    const unsigned char* end = from + XLENGTH(bytes);
    double n = 0;
    while (from < end) {
        const void* hit = std::memchr(from, v, static_cast<std::size_t>(end - from));
        if (!hit) break;
        ++n;
        from = static_cast<const unsigned char*>(hit) + 1;
    }
    return Rf_ScalarReal(n);
}
