// The internal routine behind the tests that run every kernel build: lists
// the builds this processor can run and switches between them.
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "kernels.h"

// ordix_kernelBuild(NULL) gives the names of the builds this processor runs,
// the selected one first; ordix_kernelBuild("avx2") selects a build for the
// scans that follow and returns the name of the previous one.
extern "C" SEXP ordix_kernelBuild(SEXP build) {
    const KernelBuild current = selectedKernelBuild();
    if (Rf_isNull(build)) {
        int n = 0;
        for (int b = 0; b < kKernelBuilds; ++b) n += kernelBuildRuns(static_cast<KernelBuild>(b));
        SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
        SET_STRING_ELT(out, 0, Rf_mkChar(kernelBuildName(current)));
        int i = 1;
        for (int b = 0; b < kKernelBuilds; ++b) {
            const KernelBuild kb = static_cast<KernelBuild>(b);
            if (kb != current && kernelBuildRuns(kb)) SET_STRING_ELT(out, i++, Rf_mkChar(kernelBuildName(kb)));
        }
        UNPROTECT(1);
        return out;
    }
    if (!Rf_isString(build) || Rf_length(build) != 1 || STRING_ELT(build, 0) == NA_STRING)
        Rf_error("the kernel build must be one name, such as \"default\"");
    const char* name = CHAR(STRING_ELT(build, 0));
    for (int b = 0; b < kKernelBuilds; ++b) {
        const KernelBuild kb = static_cast<KernelBuild>(b);
        if (std::strcmp(name, kernelBuildName(kb)) != 0) continue;
        if (!selectKernelBuild(kb))
            Rf_error("the kernel build \"%s\" cannot run on this processor", name);
        return Rf_mkString(kernelBuildName(current));
    }
    Rf_error("there is no kernel build \"%s\"", name);
    return R_NilValue;
}
