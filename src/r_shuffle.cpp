// The R side of the shuffles: argument checks, the result matrix and the
// seeds as 64-bit words, all on R's thread before the shuffling starts.
#include <climits>
#include <cmath>
#include <cstdint>

#define R_NO_REMAP
#include <Rinternals.h>

#include "shuffle.h"

namespace {

int wholeNumber(SEXP x, const char* what, int min) {
    if (Rf_length(x) != 1) Rf_error("'%s' must be a single whole number", what);
    const double v = Rf_asReal(x);
    if (!(v >= min && v <= INT_MAX) || v != std::floor(v)) {
        Rf_error("'%s' must be a single whole number >= %d", what, min);
    }
    return static_cast<int>(v);
}

// A 32-bit word of a seed, held in a double.
std::uint64_t seedWord(double w) { return static_cast<std::uint64_t>(w); }

}  // namespace

// columns: double matrix, one response per column; seeds: double matrix
// with two rows, the high and the low 32-bit word of each column's seed;
// shuffles, first: how many shuffles of each column and the number of the
// first; withOriginal: TRUE to put each column before its shuffles.
// Nothing here holds a C++ resource, so R errors unwind cleanly.
extern "C" SEXP ordix_shuffle(SEXP columns, SEXP seeds, SEXP shuffles, SEXP first,
                              SEXP withOriginal, SEXP threads) {
    if (!Rf_isReal(columns) || !Rf_isMatrix(columns)) Rf_error("'columns' must be a double matrix");
    const int n = Rf_nrows(columns);
    const int k = Rf_ncols(columns);
    if (!Rf_isReal(seeds) || !Rf_isMatrix(seeds) || Rf_nrows(seeds) != 2 || Rf_ncols(seeds) != k) {
        Rf_error("'seeds' must be a double matrix of 2 rows and one column per response");
    }
    const double* words = REAL(seeds);
    for (R_xlen_t i = 0; i < 2 * static_cast<R_xlen_t>(k); ++i) {
        if (!(words[i] >= 0 && words[i] < 4294967296.0) || words[i] != std::floor(words[i])) {
            Rf_error("'seeds' must hold whole numbers in [0, 2^32)");
        }
    }
    const int nShuffles = wholeNumber(shuffles, "shuffles", 0);
    const int firstShuffle = wholeNumber(first, "first", 0);
    const int lead = Rf_asLogical(withOriginal);
    if (lead == NA_LOGICAL) Rf_error("'withOriginal' must be TRUE or FALSE");
    const int threadCount = wholeNumber(threads, "threads", 1);
    const double outColumns = static_cast<double>(k) * (static_cast<double>(nShuffles) + (lead ? 1 : 0));
    if (outColumns > INT_MAX || outColumns * n > static_cast<double>(R_XLEN_T_MAX))
        Rf_error("too many shuffles for one matrix: %.0f columns", outColumns);

    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, n, static_cast<int>(outColumns)));
    SEXP seedBuffer = PROTECT(Rf_allocVector(RAWSXP, sizeof(std::uint64_t) * static_cast<R_xlen_t>(k)));
    std::uint64_t* seed64 = reinterpret_cast<std::uint64_t*>(RAW(seedBuffer));
    for (int c = 0; c < k; ++c) seed64[c] = (seedWord(words[2 * c]) << 32) | seedWord(words[2 * c + 1]);

    ShuffleJob job;
    job.columns = REAL(columns);
    job.nSamples = n;
    job.nColumns = k;
    job.seeds = seed64;
    job.shuffles = nShuffles;
    job.first = firstShuffle;
    job.withOriginal = lead != 0;
    shuffleColumns(job, threadCount, REAL(out));
    UNPROTECT(2);
    return out;
}
