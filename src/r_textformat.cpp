// Table columns as text that reads back exactly. data.table::fwrite writes
// doubles to 15 significant digits (and subnormals wrongly), so a p-value or
// z read back from a text table differs from the one in memory in its last
// bits. A double is written here as the shortest decimal that parses back to
// the same double, by a correctly rounded parser and by the long double
// ones; a name is written inside double quotes with its own
// quotes doubled, so that fwrite can then take every field as it is.
#include <R.h>
#include <Rinternals.h>

#include <climits>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#if __has_include(<charconv>)
#include <charconv>
#endif

namespace {

// Whether the decimal `text` lies inside the interval of numbers that round
// to `x` with room to spare: parsers that work in long double (fread's,
// R's) read a decimal with a relative error of a few units of 2^-64, so
// the shortest decimal, which can lie anywhere in the interval, may come
// back as a neighbour of `x` when it lies that close to the interval's end.
// Without a type wider than double nothing is taken as safe.
bool safelyInside(double x, const char* text) {
#if LDBL_MANT_DIG >= 64
    const long double d = std::strtold(text, nullptr);
    const long double lx = x;
    if (d == lx) return true;
    const bool above = d > lx;
    // the neighbour on the decimal's side, as a distance (exact in long double)
    long double step = std::nextafter(x, above ? HUGE_VAL : -HUGE_VAL) - lx;
    if (!std::isfinite(step)) step = lx - std::nextafter(x, 0.0);
    const long double end = lx + step / 2;
    return std::fabs(end - d) > std::fabs(lx) * 0x1p-58L;
#else
    (void)x;
    (void)text;
    return false;
#endif
}

// The text of a finite double with the fewest significant digits (15 at
// most, else 16, else 17) that lies safely inside `x`'s interval, so that
// it reads back to `x`; 17 digits always do. Written as printf's %.*g
// would (no trailing zeros; exponent form for large and small numbers, so
// that no long run of digits reads as an integer). `buf` holds 32 bytes;
// returns the text's length.
int exactText(double x, char* buf) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    // the digits of the shortest decimal that a correctly rounded parser
    // reads back to x
    char shortest[32];
    const char* stop = std::to_chars(shortest, shortest + 32, x, std::chars_format::scientific).ptr;
    int digits = 0;
    for (const char* c = shortest; c < stop && *c != 'e'; ++c) digits += *c >= '0' && *c <= '9';
    for (int p = digits; p <= 17; ++p) {
        const int n = static_cast<int>(
            std::to_chars(buf, buf + 31, x, std::chars_format::general, p).ptr - buf);
        buf[n] = '\0';
        if (p == 17 || safelyInside(x, buf)) return n;
    }
    return 0;  // not reached
#else
    // a decimal of up to 15 digits that reads back is what %.15g gives
    int n = 0;
    for (int p = 15; p <= 17; ++p) {
        n = std::snprintf(buf, 32, "%.*g", p, x);
        if (p == 17 || safelyInside(x, buf)) break;
    }
    return n;
#endif
}

// Whether fwrite's own text of every value of `x` already reads back
// exactly: integral values below 1e15 in magnitude (counts, positions, J)
// and the non-finite ones.
bool plainlyExact(const double* x, R_xlen_t n) {
    for (R_xlen_t i = 0; i < n; ++i) {
        const double v = x[i];
        if (!std::isfinite(v)) continue;
        if (v != std::trunc(v) || std::fabs(v) >= 1e15) return false;
    }
    return true;
}

// A table's doubles repeat (an allele frequency on each of its SNP's rows,
// FDR values of 1, the effects of equal J), so each distinct value is
// formatted, and made a CHARSXP, once.
SEXP doublesAsText(SEXP x) {
    const R_xlen_t n = Rf_xlength(x);
    const double* v = REAL(x);
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    SEXP inf = PROTECT(Rf_mkChar("Inf"));
    SEXP minusInf = PROTECT(Rf_mkChar("-Inf"));
    SEXP nan = PROTECT(Rf_mkChar("NaN"));
    // the CHARSXPs made stay protected as elements of `out`
    std::unordered_map<std::uint64_t, SEXP> done;
    done.reserve(static_cast<std::size_t>(n));
    char buf[32];
    for (R_xlen_t i = 0; i < n; ++i) {
        const double d = v[i];
        SEXP s;
        if (ISNA(d)) {
            s = NA_STRING;  // written as the table's NA text
        } else if (std::isnan(d)) {
            s = nan;
        } else if (std::isinf(d)) {
            s = d > 0 ? inf : minusInf;
        } else {
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            auto found = done.find(bits);
            if (found != done.end()) {
                s = found->second;
            } else {
                s = Rf_mkCharLenCE(buf, exactText(d, buf), CE_NATIVE);
                done.emplace(bits, s);
            }
        }
        SET_STRING_ELT(out, i, s);
    }
    UNPROTECT(4);
    return out;
}

// "name" with each " inside doubled, in the name's own encoding. A table's
// names repeat (a response on each of its rows), and R keeps one CHARSXP per
// distinct string, so each distinct name is quoted once.
SEXP quotedText(SEXP x) {
    const R_xlen_t n = Rf_xlength(x);
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    // the quoted CHARSXPs stay protected as elements of `out`
    std::unordered_map<SEXP, SEXP> done;
    std::string buf;
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP s = STRING_ELT(x, i);
        if (s == NA_STRING) {
            SET_STRING_ELT(out, i, NA_STRING);
            continue;
        }
        auto found = done.find(s);
        if (found != done.end()) {
            SET_STRING_ELT(out, i, found->second);
            continue;
        }
        const char* c = CHAR(s);
        const std::size_t len = static_cast<std::size_t>(LENGTH(s));
        buf.assign(1, '"');
        for (std::size_t k = 0; k < len; ++k) {
            if (c[k] == '"') buf.push_back('"');
            buf.push_back(c[k]);
        }
        buf.push_back('"');
        if (buf.size() > static_cast<std::size_t>(INT_MAX)) Rf_error("a name is too long to write");
        SEXP q = Rf_mkCharLenCE(buf.data(), static_cast<int>(buf.size()), Rf_getCharCE(s));
        SET_STRING_ELT(out, i, q);
        done.emplace(s, q);
    }
    UNPROTECT(1);
    return out;
}

}  // namespace

// ordix_exactText(x, quote): a column of a table as fwrite should write it
// for the text to read back identical: doubles other than plainly exact ones
// as their shortest text (NA as NA, for the table's NA text), character
// columns quoted when `quote` is TRUE; anything else (classed doubles such
// as dates included) as it is.
extern "C" SEXP ordix_exactText(SEXP x, SEXP quote) {
    if (TYPEOF(x) == REALSXP && !OBJECT(x)) {
        if (plainlyExact(REAL(x), Rf_xlength(x))) return x;
        return doublesAsText(x);
    }
    if (TYPEOF(x) == STRSXP && Rf_asLogical(quote) == TRUE) return quotedText(x);
    return x;
}
