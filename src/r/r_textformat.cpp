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
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

#include "exacttext.h"

namespace {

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

// Whether a name must be quoted to read back as itself, as fwrite decides
// it: it holds a separator (tab or comma), a quote or a line end; or a
// reader would change it (empty, the table's NA text "NA", or with spaces at
// either end that readers strip).
bool needsQuotes(const char* c, std::size_t len) {
    if (len == 0 || c[0] == ' ' || c[len - 1] == ' ') return true;
    if (len == 2 && c[0] == 'N' && c[1] == 'A') return true;
    for (std::size_t k = 0; k < len; ++k) {
        const char d = c[k];
        if (d == '\t' || d == ',' || d == '"' || d == '\n' || d == '\r') return true;
    }
    return false;
}

// "name" with each " inside doubled, in the name's own encoding (with
// `always` false, only the names that need it). A table's names repeat (a
// response on each of its rows), and R keeps one CHARSXP per distinct
// string, so each distinct name is quoted once.
SEXP quotedText(SEXP x, bool always) {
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
        if (!always && !needsQuotes(c, len)) {
            SET_STRING_ELT(out, i, s);
            continue;
        }
        buf.clear();
        putQuoted(buf, c, len);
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
// columns quoted when `quote` is TRUE, only where a name needs it when
// `quote` is NA; anything else (classed doubles such as dates included) as
// it is.
extern "C" SEXP ordix_exactText(SEXP x, SEXP quote) {
    if (TYPEOF(x) == REALSXP && !OBJECT(x)) {
        if (plainlyExact(REAL(x), static_cast<std::size_t>(Rf_xlength(x)))) return x;
        return doublesAsText(x);
    }
    const int q = Rf_asLogical(quote);
    if (TYPEOF(x) == STRSXP && q != FALSE) return quotedText(x, q == TRUE);
    return x;
}
