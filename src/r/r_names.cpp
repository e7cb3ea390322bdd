// Column names made up for inputs without any: "snp1", "snp2", ... built
// here because paste0() formats each number through sprintf, which costs
// more than the rest of an all-pairs scan's R work at 20,000 SNPs.
#include <R.h>
#include <Rinternals.h>

#include <cstdint>
#include <cstring>

// ordix_numberedNames(prefix, n): c(paste0(prefix, 1), ..., paste0(prefix, n))
// as the same strings (ASCII prefixes only: R's encoding of others is left
// to paste0()). The number is kept as decimal digits and incremented in
// place, one digit at a time.
extern "C" SEXP ordix_numberedNames(SEXP prefix, SEXP count) {
    if (TYPEOF(prefix) != STRSXP || Rf_xlength(prefix) != 1 || STRING_ELT(prefix, 0) == NA_STRING)
        Rf_error("prefix must be a single string");
    const int n = Rf_asInteger(count);
    if (n == NA_INTEGER || n < 0) Rf_error("n must be a whole number >= 0");
    const char* p = CHAR(STRING_ELT(prefix, 0));
    const std::size_t len = std::strlen(p);
    constexpr std::size_t kDigits = 10;  // the largest int has 10
    char buf[256];
    bool ascii = true;
    for (std::size_t i = 0; i < len; ++i) ascii = ascii && static_cast<unsigned char>(p[i]) < 128;
    if (len + kDigits > sizeof buf || !ascii)
        Rf_error("prefix must be an ASCII string of at most 240 bytes");
    std::memcpy(buf, p, len);
    char* digits = buf + len;
    int nDigits = 1;
    digits[0] = '0';
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    for (int i = 0; i < n; ++i) {
        // digits + 1: 9 carries into the next place, 99... grows a digit
        int k = nDigits - 1;
        while (k >= 0 && digits[k] == '9') digits[k--] = '0';
        if (k < 0) {
            std::memmove(digits + 1, digits, nDigits);
            digits[0] = '1';
            ++nDigits;
        } else {
            ++digits[k];
        }
        SET_STRING_ELT(out, i, Rf_mkCharLenCE(buf, static_cast<int>(len) + nDigits, CE_NATIVE));
    }
    UNPROTECT(1);
    return out;
}

// ordix_blankNames(names): which(is.na(names) | !nzchar(names)), without
// the three name-length logical vectors those make in R. R's string cache
// holds one empty string, R_BlankString, so a blank name is told by its
// pointer, like NA, without reading the strings themselves (at 200,000 SNP
// names that reading was most of the check's 2 ms).
extern "C" SEXP ordix_blankNames(SEXP names) {
    if (TYPEOF(names) != STRSXP) Rf_error("names must be a character vector");
    const R_xlen_t n = Rf_xlength(names);
    if (n > INT32_MAX) Rf_error("too many names");
    const SEXP* name = ALTREP(names) ? nullptr : STRING_PTR_RO(names);
    const auto blankAt = [&](R_xlen_t i) {
        const SEXP s = name ? name[i] : STRING_ELT(names, i);
        return s == NA_STRING || s == R_BlankString;
    };
    R_xlen_t blank = 0;
    for (R_xlen_t i = 0; i < n; ++i) blank += blankAt(i);
    SEXP out = PROTECT(Rf_allocVector(INTSXP, blank));
    R_xlen_t k = 0;
    for (R_xlen_t i = 0; i < n && k < blank; ++i)
        if (blankAt(i)) INTEGER(out)[k++] = static_cast<int>(i + 1);
    UNPROTECT(1);
    return out;
}
