// The R side of the Benjamini-Hochberg adjustment (src/fdr.h) of a long
// table's p-values. Plain R API on R's thread; the C++ work is done and its
// memory released before any R error is raised.
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "fdr.h"

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

// stats::p.adjust(p[use], "BH", n) put back at the places `use` marks, NA
// elsewhere (`use` NULL: every place): p-values that are NA or NaN stay as
// they are, n defaults (NA) to the number of the others.
extern "C" SEXP ordix_bhAdjust(SEXP p, SEXP use, SEXP nTests) {
    if (TYPEOF(p) != REALSXP) Rf_error("bhAdjust: p must be a double vector");
    const R_xlen_t len = XLENGTH(p);
    if (use != R_NilValue && (TYPEOF(use) != LGLSXP || XLENGTH(use) != len))
        Rf_error("bhAdjust: use must be NULL or a logical vector as long as p");
    if (len > static_cast<R_xlen_t>(UINT32_MAX)) Rf_error("bhAdjust: too many p-values");
    const double n = Rf_asReal(nTests);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, len));
    const double* pv = REAL(p);
    double* q = REAL(out);
    const int* u = use == R_NilValue ? nullptr : LOGICAL(use);
    const char* failure = nullptr;
    try {
        std::vector<double> kept;
        std::vector<R_xlen_t> at;
        for (R_xlen_t i = 0; i < len; ++i) {
            if (u && u[i] != 1) {
                q[i] = NA_REAL;
            } else if (std::isnan(pv[i])) {
                q[i] = pv[i];
            } else {
                kept.push_back(pv[i]);
                at.push_back(i);
            }
        }
        const double tests = ISNAN(n) ? static_cast<double>(kept.size()) : n;
        if (tests < static_cast<double>(kept.size())) {
            failure = "bhAdjust: n is below the number of p-values";
        } else {
            std::vector<double> adjusted(kept.size());
            RadixScratch scratch;
            bhAdjust(kept.data(), kept.size(), tests, adjusted.data(), scratch);
            for (std::size_t k = 0; k < kept.size(); ++k) q[at[k]] = adjusted[k];
        }
    } catch (const std::bad_alloc&) {
        failure = "bhAdjust: out of memory";
    }
    if (failure) Rf_error("%s", failure);
    UNPROTECT(1);
    return out;
}
