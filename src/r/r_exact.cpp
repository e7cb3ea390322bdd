// The R side of the null laws: the shared cache's size and contents.
#include <R.h>
#include <Rinternals.h>

#include "lawcache.h"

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
