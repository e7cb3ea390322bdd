// The R side of the null laws: the shared cache's size and contents, and
// single laws computed on request (for the tests and the calibration).
#include <exception>
#include <string>

#include <R.h>
#include <Rinternals.h>

#include "lawcache.h"
#include "pairlaw.h"
#include "untiedlaw.h"

// ordix_exactCache(sizeMB, clear): sets the cache's size limit (unless
// NULL) and frees every law when clear is TRUE; returns the laws held, the
// megabytes they take and the limit.
extern "C" SEXP ordix_exactCache(SEXP sizeMB, SEXP clear) {
    LawCache& cache = lawCache();
    if (!Rf_isNull(sizeMB)) cache.setCapacity(Rf_asReal(sizeMB) * 1048576.0);
    if (Rf_asLogical(clear) == 1) cache.clear();
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 3));
    REAL(out)[0] = static_cast<double>(cache.entries());
    REAL(out)[1] = cache.bytesHeld() / 1048576.0;
    REAL(out)[2] = cache.capacity() / 1048576.0;
    UNPROTECT(1);
    return out;
}

// ordix_nullLaw(groups, blocks, j, alternative, kind): p-values of the
// statistics j (alternative 0 two-sided, 1 increasing, 2 decreasing) under
// the untied law of the group sizes (kind 1) or the law given the tie
// blocks' sizes in ascending order of the response (kind 2; NA past the
// budget of exact = TRUE).
extern "C" SEXP ordix_nullLaw(SEXP groups, SEXP blocks, SEXP j, SEXP alternative, SEXP kind) {
    if (TYPEOF(groups) != INTSXP || TYPEOF(blocks) != INTSXP || TYPEOF(j) != REALSXP)
        Rf_error("groups and blocks must be integer vectors, j a double vector");
    const int side = Rf_asInteger(alternative), k = Rf_asInteger(kind);
    const R_xlen_t n = Rf_xlength(j);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    std::string failure;
    try {
        LawScratch w;
        std::vector<int> sizes(INTEGER(groups), INTEGER(groups) + Rf_xlength(groups));
        const NullLaw* law = nullptr;
        if (k == 1) {
            law = untiedLawCached(sizes, w);
        } else {
            TiePattern tp;
            for (int s : sizes)
                if (s > 0) tp.groups.push_back(s);
            for (R_xlen_t b = 0; b < Rf_xlength(blocks); ++b) tp.addBlock(INTEGER(blocks)[b]);
            law = conditionalLawCached(tp, kAlwaysBudget, w);
        }
        for (R_xlen_t i = 0; i < n; ++i)
            REAL(out)[i] = law ? lawPValue(*law, REAL(j)[i], static_cast<TailSide>(side)) : NA_REAL;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) Rf_error("%s", failure.c_str());
    UNPROTECT(1);
    return out;
}
