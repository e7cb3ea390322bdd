// The R side of gzip inputs: a file inflated to a temporary one for fread,
// with what is wrong when it is not whole (see io/gzipinput.h).
#include <cstdio>
#include <string>

#include <Rinternals.h>

#include "gzipinput.h"

// Internal: NULL when the gzip file at `path` is whole, else what is wrong;
// with `to` (a path, or NULL) its content is written there.
extern "C" SEXP ordix_gzipCheck(SEXP path, SEXP to) {
    const auto isPath = [](SEXP x) {
        return TYPEOF(x) == STRSXP && Rf_xlength(x) == 1 && STRING_ELT(x, 0) != NA_STRING;
    };
    if (!isPath(path) || (to != R_NilValue && !isPath(to)))
        Rf_error("path and to must be single strings");
    const std::string from = R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
    std::FILE* out = nullptr;
    if (to != R_NilValue) {
        out = std::fopen(R_ExpandFileName(Rf_translateChar(STRING_ELT(to, 0))), "wb");
        if (!out) return Rf_mkString("its content could not be written to a temporary file");
    }
    std::string problem = inflateWhole(from.c_str(), out);
    if (out && std::fclose(out) != 0 && problem.empty())
        problem = "writing its content failed (is the disk full?)";
    if (problem.empty()) return R_NilValue;
    return Rf_mkString(problem.c_str());
}
