// The R side of genotype sources: a matrix in memory, or a .bed or backing
// file named by a small description list that R builds (see R/genotype.R),
// opened for the call and checked to be the file the description names.
#ifndef ORDIX_R_SOURCES_H
#define ORDIX_R_SOURCES_H

#include <Rcpp.h>

#include "sources.h"

// A genotype source open for one call; closes its file when it goes.
struct OpenSource {
    GenotypeInput input;
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    OpenSource() = default;
    OpenSource(const OpenSource&) = delete;
    OpenSource& operator=(const OpenSource&) = delete;
    ~OpenSource();
};

// Fills `out` from a double, integer, logical or raw matrix, or from a file
// description, with the missing-call codes `missing` (a double vector).
// Throws std::invalid_argument or std::runtime_error naming the file when it
// is not the file described (another file at the path, another size, not a
// SNP-major .bed).
void openSource(SEXP genotype, SEXP missing, OpenSource& out);

// The identity of the file at `path` as character strings (device, inode,
// modification seconds and nanoseconds, size, host name), after checking
// that its size is `expectedSize` (and, for kind "bed", its magic bytes).
Rcpp::CharacterVector fileIdentity(const std::string& path, double expectedSize,
                                   const std::string& kind);

#endif
