// Signed distances from SNP positions to response spans, for the long cis
// and trans tables: 0 inside the span, negative before its start, positive
// past its end (src/driver/spandistance.h).
#include "spandistance.h"

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

namespace {

const double* doubles(SEXP x, const char* name) {
    if (TYPEOF(x) != REALSXP) Rf_error("spanDistance: %s must be a double vector", name);
    return REAL(x);
}

// The 1-based index k of `at` (NULL: k itself) into a vector of `size`.
R_xlen_t place(SEXP at, R_xlen_t k, R_xlen_t size) {
    if (at == R_NilValue) return k;
    const int i = INTEGER(at)[k];
    if (i == NA_INTEGER || i < 1 || i > size) Rf_error("spanDistance: an index lies outside its vector");
    return i - 1;
}

}  // namespace

// Pair k: the SNP at pos[snp[k]] against the span start[resp[k]] ..
// end[resp[k]]; `snp` and `resp` NULL: pos[k], start[k], end[k].
extern "C" SEXP ordix_spanDistance(SEXP pos, SEXP start, SEXP end, SEXP snp, SEXP resp) {
    const double* p = doubles(pos, "pos");
    const double* a = doubles(start, "start");
    const double* b = doubles(end, "end");
    if (XLENGTH(start) != XLENGTH(end)) Rf_error("spanDistance: start and end differ in length");
    if ((snp != R_NilValue && TYPEOF(snp) != INTSXP) || (resp != R_NilValue && TYPEOF(resp) != INTSXP))
        Rf_error("spanDistance: snp and resp must be NULL or integer vectors");
    const R_xlen_t n = snp != R_NilValue ? XLENGTH(snp) : XLENGTH(pos);
    if ((resp != R_NilValue ? XLENGTH(resp) : XLENGTH(start)) != n ||
        (snp == R_NilValue && XLENGTH(pos) != n))
        Rf_error("spanDistance: the pairs differ in number");
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    double* d = REAL(out);
    const R_xlen_t nPos = XLENGTH(pos), nSpan = XLENGTH(start);
    for (R_xlen_t k = 0; k < n; ++k) {
        const double x = p[place(snp, k, nPos)];
        const R_xlen_t r = place(resp, k, nSpan);
        d[k] = spanDistance(x, a[r], b[r]);
    }
    UNPROTECT(1);
    return out;
}
