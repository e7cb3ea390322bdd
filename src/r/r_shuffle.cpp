// The R side of the shuffles and of the permutation scans: argument checks,
// the result matrices and the seeds as 64-bit words, all on R's thread
// before any shuffling or scanning starts.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "permutation.h"
#include "r_sources.h"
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

// ---------------------------------------------------------------------------
// Permutation scans over each response's window (see permutation.h).

namespace {

int intArg(SEXP x, const char* what, int min) { return wholeNumber(x, what, min); }

// The scan's outcome and the error or interrupt that ended it, if any: the
// source is closed and every C++ object gone before R is told.
struct PermuteOutcome {
    PermutationResult result;
    char error[1024] = {0};
    bool interrupted = false;
};

struct Interrupted {};

void checkInterrupt(void*) { R_CheckUserInterrupt(); }

// Between chunks, on R's thread: R's check runs in a top-level context of
// its own, so that an interrupt comes back here and the scan unwinds as a
// C++ exception, freeing what it holds, before R is told.
void pollInterrupt(void*) {
    if (R_ToplevelExec(checkInterrupt, nullptr) == FALSE) throw Interrupted();
}

void runPermute(SEXP y, SEXP seeds, SEXP genotype, SEXP missing, SEXP cols, SEXP windowStart,
                SEXP windowLength, SEXP rounds, int stopAfter, int exact, int threads,
                PermuteOutcome& outcome) {
    try {
        OpenSource source;
        openSource(genotype, missing, source);
        if (source.rows < Rf_nrows(y))
            throw std::invalid_argument("the genotype has fewer rows than the responses");
        const R_xlen_t nCols = Rf_xlength(cols);
        const int* c = INTEGER(cols);
        for (R_xlen_t i = 0; i < nCols; ++i)
            if (c[i] == NA_INTEGER || c[i] < 1 || c[i] > source.cols)
                throw std::invalid_argument("cols holds an entry that is no genotype column");
        const int k = Rf_ncols(y);
        const double* start = REAL(windowStart);
        const int* length = INTEGER(windowLength);
        std::vector<std::int64_t> from(k);
        for (int r = 0; r < k; ++r) {
            if (!(start[r] >= 0) || length[r] == NA_INTEGER || length[r] < 0 ||
                start[r] + length[r] > static_cast<double>(nCols))
                throw std::invalid_argument("a window lies outside cols");
            from[r] = static_cast<std::int64_t>(start[r]);
        }
        source.input.columns = c;
        std::vector<std::uint64_t> seed64(k);
        const double* words = REAL(seeds);
        for (int r = 0; r < k; ++r)
            seed64[r] = (seedWord(words[2 * r]) << 32) | seedWord(words[2 * r + 1]);
        PermutationJob job;
        job.responses = REAL(y);
        job.nSamples = Rf_nrows(y);
        job.nResponses = k;
        job.seeds = seed64.data();
        job.input = &source.input;
        job.windowStart = from.data();
        job.windowLength = length;
        job.rounds = INTEGER(rounds);
        job.nRounds = static_cast<int>(Rf_xlength(rounds));
        job.stopAfter = stopAfter;
        job.exact = static_cast<ExactMode>(exact);
        job.naValue = NA_REAL;
        job.poll = pollInterrupt;
        outcome.result = permutationScan(job, threads);
    } catch (Interrupted&) {
        outcome.interrupted = true;
    } catch (std::exception& e) {
        std::snprintf(outcome.error, sizeof outcome.error, "%s", e.what());
    } catch (...) {
        std::snprintf(outcome.error, sizeof outcome.error, "the permutation scan failed");
    }
}

SEXP namedResult(const char** names, SEXP* items, int n) {
    SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
    for (int i = 0; i < n; ++i) {
        SET_VECTOR_ELT(list, i, items[i]);
        SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
    }
    Rf_setAttrib(list, R_NamesSymbol, nm);
    UNPROTECT(2);
    return list;
}

}  // namespace

// y: double matrix of responses; seeds: 2 x ncol(y) as for ordix_shuffle;
// genotype, missing: as the scan takes them; cols: integer vector of 1-based
// genotype columns holding every response's window one after another;
// windowStart (double, 0-based into cols), windowLength (integer): response
// r's window; rounds: integer sizes of the rounds of shuffles; stopAfter: 0
// for none; exact: the law code of the best SNP's p-value.
extern "C" SEXP ordix_permute(SEXP y, SEXP seeds, SEXP genotype, SEXP missing, SEXP cols,
                              SEXP windowStart, SEXP windowLength, SEXP rounds, SEXP stopAfter,
                              SEXP exact, SEXP threads) {
    R_CheckUserInterrupt();
    if (!Rf_isReal(y) || !Rf_isMatrix(y)) Rf_error("'y' must be a double matrix");
    const int k = Rf_ncols(y);
    if (!Rf_isReal(seeds) || Rf_xlength(seeds) != 2 * static_cast<R_xlen_t>(k))
        Rf_error("'seeds' must be a double matrix of 2 rows and one column per response");
    if (TYPEOF(cols) != INTSXP) Rf_error("'cols' must be an integer vector");
    if (!Rf_isReal(windowStart) || Rf_xlength(windowStart) != k || TYPEOF(windowLength) != INTSXP ||
        Rf_xlength(windowLength) != k)
        Rf_error("'windowStart' and 'windowLength' must give one window per response");
    if (TYPEOF(rounds) != INTSXP) Rf_error("'rounds' must be an integer vector");
    for (R_xlen_t i = 0; i < Rf_xlength(rounds); ++i)
        if (INTEGER(rounds)[i] == NA_INTEGER || INTEGER(rounds)[i] < 0)
            Rf_error("'rounds' must hold counts");
    const int stop = intArg(stopAfter, "stopAfter", 0);
    const int exactCode = intArg(exact, "exact", 0);
    if (exactCode > 2) Rf_error("'exact' must be 0, 1 or 2");
    const int threadCount = intArg(threads, "threads", 1);
    double total = 0;
    for (R_xlen_t i = 0; i < Rf_xlength(rounds); ++i) total += INTEGER(rounds)[i];
    if (total * k > static_cast<double>(R_XLEN_T_MAX) || total > INT_MAX)
        Rf_error("too many shuffles for one matrix");

    PermuteOutcome* outcome = new PermuteOutcome();
    runPermute(y, seeds, genotype, missing, cols, windowStart, windowLength, rounds, stop,
               exactCode, threadCount, *outcome);
    if (outcome->interrupted) {
        delete outcome;
        Rf_onintr();
    }
    if (outcome->error[0]) {
        char msg[1024];
        std::snprintf(msg, sizeof msg, "%s", outcome->error);
        delete outcome;
        Rf_error("%s", msg);
    }
    const PermutationResult& res = outcome->result;
    SEXP items[8];
    int prot = 0;
    items[0] = PROTECT(Rf_allocVector(INTSXP, k)); ++prot;
    items[1] = PROTECT(Rf_allocVector(REALSXP, k)); ++prot;
    items[2] = PROTECT(Rf_allocVector(REALSXP, k)); ++prot;
    items[3] = PROTECT(Rf_allocVector(INTSXP, k)); ++prot;
    items[4] = PROTECT(Rf_allocVector(INTSXP, k)); ++prot;
    items[5] = PROTECT(Rf_allocMatrix(REALSXP, res.permutations, k)); ++prot;
    const R_xlen_t nLow = static_cast<R_xlen_t>(res.lowCodes.size());
    items[6] = PROTECT(Rf_allocVector(REALSXP, nLow)); ++prot;
    items[7] = PROTECT(Rf_allocVector(REALSXP, nLow)); ++prot;
    for (int r = 0; r < k; ++r) {
        INTEGER(items[0])[r] = res.snp[r] < 0 ? NA_INTEGER : res.snp[r] + 1;
        REAL(items[1])[r] = res.z[r];
        REAL(items[2])[r] = res.p[r];
        INTEGER(items[3])[r] = res.snp[r] < 0 ? NA_INTEGER : res.law[r];
        INTEGER(items[4])[r] = res.drawn[r];
    }
    if (!res.permZ.empty())
        std::copy(res.permZ.begin(), res.permZ.end(), REAL(items[5]));
    for (R_xlen_t i = 0; i < nLow; ++i) {
        REAL(items[6])[i] = static_cast<double>(res.lowCodes[i].first) + 1;
        REAL(items[7])[i] = res.lowCodes[i].second;
    }
    delete outcome;
    const char* names[8] = {"snpIndex", "z", "p", "law", "drawn", "permZ", "lowEntry", "lowCode"};
    SEXP out = namedResult(names, items, 8);
    UNPROTECT(prot);
    return out;
}
