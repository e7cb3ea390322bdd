// The R side of the two registered scans: result matrices allocated under
// R's unwind protection, the data pointers the drivers use, and the result
// list. Everything here runs on R's thread.
#include "r_scan.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace {

struct MatrixRequest {
    int rows;
    int cols;
    bool zero;
};

// Runs inside R's unwind protection: nothing here owns a C++ resource, so an
// R error (negative extents, memory R cannot find) unwinds cleanly.
SEXP allocZeroMatrix(void* data) {
    const MatrixRequest* req = static_cast<const MatrixRequest*>(data);
    SEXP m = Rf_allocMatrix(REALSXP, req->rows, req->cols);
    const R_xlen_t cells = static_cast<R_xlen_t>(req->rows) * req->cols;
    if (req->zero && cells > 0) std::memset(REAL(m), 0, sizeof(double) * static_cast<size_t>(cells));
    return m;
}

// zero = false only for matrices whose every cell the scan writes.
Rcpp::NumericMatrix zeroMatrix(int rows, int cols, bool zero = true) {
    MatrixRequest req = {rows, cols, zero};
    Rcpp::Shield<SEXP> m(Rcpp::unwindProtect(allocZeroMatrix, &req));
    return Rcpp::NumericMatrix(static_cast<SEXP>(m));
}

struct ListRequest {
    SEXP first;
    SEXP second;  // R_NilValue when the list has one element
};

SEXP allocResultList(void* data) {
    const ListRequest* req = static_cast<const ListRequest*>(data);
    const int n = req->second == R_NilValue ? 1 : 2;
    SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, n));
    SET_VECTOR_ELT(list, 0, req->first);
    SET_STRING_ELT(names, 0, Rf_mkChar("J"));
    if (n == 2) {
        SET_VECTOR_ELT(list, 1, req->second);
        SET_STRING_ELT(names, 1, Rf_mkChar("gSnipID"));
    }
    Rf_setAttrib(list, R_NamesSymbol, names);
    UNPROTECT(2);
    return list;
}

}  // namespace

ScanSetup prepareScan(const Rcpp::NumericMatrix& responseMat,
                      const Rcpp::NumericMatrix& genotypeMat, bool topOnly, int topCount) {
    const int nSnps = genotypeMat.ncol();
    const int nSamples = responseMat.nrow();
    const int nResponses = responseMat.ncol();
    if (genotypeMat.nrow() < nSamples) {
        std::ostringstream msg;
        msg << "genotypeMat has " << genotypeMat.nrow() << " rows but responseMat has "
            << nSamples << ": every response row needs a genotype row for the same sample";
        throw std::invalid_argument(msg.str());
    }

    // indexMatrix comes first and always has topCount rows, so a negative
    // topCount is refused by R in both modes.
    // All-pairs mode writes every statistic cell and does not return the
    // index matrix: no zero-fill there, the cells are first touched by the
    // threads that own them.
    Rcpp::NumericMatrix indexMatrix = zeroMatrix(topCount, nResponses, topOnly);
    const int outRows = topOnly ? std::min(topCount, nSnps) : nSnps;
    Rcpp::NumericMatrix standardizedMatrix = zeroMatrix(outRows, nResponses, topOnly);
    Rcpp::NumericMatrix rawMatrix = zeroMatrix(outRows, nResponses, topOnly);
    ScanSetup setup{indexMatrix, standardizedMatrix, rawMatrix, ScanData()};

    ScanData& d = setup.data;
    d.response = responseMat.begin();
    d.responseRows = responseMat.nrow();
    d.genotype = genotypeMat.begin();
    d.genotypeRows = genotypeMat.nrow();
    d.nSamples = nSamples;
    d.nResponses = nResponses;
    d.nSnps = nSnps;
    d.topOnly = topOnly;
    d.outRows = outRows;
    d.standardized = setup.standardizedMatrix.begin();
    d.raw = setup.rawMatrix.begin();
    d.index = setup.indexMatrix.begin();
    d.indexRows = topCount;
    d.naValue = NA_REAL;
    return setup;
}

Rcpp::List assembleResult(const ScanSetup& setup, bool topOnly, bool standardize) {
    ListRequest req = {standardize ? setup.standardizedMatrix : setup.rawMatrix,
                       topOnly ? static_cast<SEXP>(setup.indexMatrix) : R_NilValue};
    Rcpp::Shield<SEXP> list(Rcpp::unwindProtect(allocResultList, &req));
    return Rcpp::List(static_cast<SEXP>(list));
}

Rcpp::List ordix(Rcpp::NumericMatrix responseMat, Rcpp::NumericMatrix genotypeMat,
                 bool topOnly, int topCount, bool standardize) {
    ScanSetup setup = prepareScan(responseMat, genotypeMat, topOnly, topCount);
    scanSerial(setup.data);
    return assembleResult(setup, topOnly, standardize);
}

// The parallel engine's own name for the serial one's adapter.
Rcpp::List ordixmp(Rcpp::NumericMatrix responseMat, Rcpp::NumericMatrix genotypeMat,
                   bool topOnly, int threadCount, int topCount, bool standardize) {
    ScanSetup setup = prepareScan(responseMat, genotypeMat, topOnly, topCount);
    scanParallel(setup.data, threadCount);
    return assembleResult(setup, topOnly, standardize);
}
