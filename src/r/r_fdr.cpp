// The R side of the Benjamini-Hochberg adjustment (src/driver/fdr.h) of a long
// table's p-values. Plain R API on R's thread; the C++ work is done and its
// memory released before any R error is raised.
#include <cmath>
#include <cstdint>
#include <new>

#include "fdr.h"

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

// stats::p.adjust(p[use], "BH", n) put back at the places `use` marks, NA
// elsewhere (`use` NULL: every place; a double vector, such as a table's z
// column: the places where it is not NA or NaN): p-values that are NA or
// NaN stay as they are, n defaults (NA) to the number of the others. On up
// to `threads` threads, the same values on any count.
extern "C" SEXP ordix_bhAdjust(SEXP p, SEXP use, SEXP nTests, SEXP threads) {
    if (TYPEOF(p) != REALSXP) Rf_error("bhAdjust: p must be a double vector");
    const R_xlen_t len = XLENGTH(p);
    if (use != R_NilValue && ((TYPEOF(use) != LGLSXP && TYPEOF(use) != REALSXP) ||
                              XLENGTH(use) != len))
        Rf_error("bhAdjust: use must be NULL or a logical or double vector as long as p");
    FdrUse taking;
    if (TYPEOF(use) == LGLSXP) taking.flags = LOGICAL(use);
    if (TYPEOF(use) == REALSXP) taking.values = REAL(use);
    if (len > static_cast<R_xlen_t>(UINT32_MAX)) Rf_error("bhAdjust: too many p-values");
    const double n = Rf_asReal(nTests);
    const int threadCount = Rf_asInteger(threads);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, len));
    const char* failure = nullptr;
    try {
        if (!bhAdjust(REAL(p), taking,
                      static_cast<std::size_t>(len), n, NA_REAL, REAL(out),
                      threadCount == NA_INTEGER ? 1 : threadCount))
            failure = "bhAdjust: n is below the number of p-values";
    } catch (const std::bad_alloc&) {
        failure = "bhAdjust: out of memory";
    }
    if (failure) Rf_error("%s", failure);
    UNPROTECT(1);
    return out;
}
