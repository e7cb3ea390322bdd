// The R side of the two registered scans: result matrices allocated under
// R's unwind protection, the data pointers the drivers use, and the result
// list. Everything here runs on R's thread.
#include "r_scan.h"

#include "hugepages.h"
#include "r_sources.h"

#include "omp_compat.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

struct MatrixRequest {
    int rows;
    int cols;
    bool zero;
    bool hugePages;
};

// A result matrix of a one-pass scan is fresh memory that the threads fill
// once: in 4 KB pages, 72 MB take 18,000 page faults on the threads' way
// through it and as many page-table entries to unmap when R frees it, so it
// asks for huge pages before the first touch (src/sys/hugepages.h). Only
// matrices of at least 32 MB, which glibc maps on their own (unless its mmap
// threshold was raised by hand), so that the advice covers this matrix's
// pages alone.
constexpr std::size_t kHugeMatrixBytes = std::size_t(32) << 20;

// Runs inside R's unwind protection: nothing here owns a C++ resource, so an
// R error (negative extents, memory R cannot find) unwinds cleanly.
SEXP allocZeroMatrix(void* data) {
    const MatrixRequest* req = static_cast<const MatrixRequest*>(data);
    SEXP m = Rf_allocMatrix(REALSXP, req->rows, req->cols);
    const R_xlen_t cells = static_cast<R_xlen_t>(req->rows) * req->cols;
    const std::size_t bytes = sizeof(double) * static_cast<size_t>(cells);
    if (req->hugePages && !req->zero && bytes >= kHugeMatrixBytes) adviseHugePages(REAL(m), bytes);
    if (req->zero && cells > 0) std::memset(REAL(m), 0, sizeof(double) * static_cast<size_t>(cells));
    return m;
}

// zero = false only for matrices whose every cell the scan writes;
// hugePages for those that the one-pass scan's threads fill.
Rcpp::NumericMatrix zeroMatrix(int rows, int cols, bool zero = true, bool hugePages = false) {
    MatrixRequest req = {rows, cols, zero, hugePages};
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

struct VectorRequest {
    SEXPTYPE type;
    R_xlen_t length;
};

SEXP allocPlainVector(void* data) {
    const VectorRequest* req = static_cast<const VectorRequest*>(data);
    return Rf_allocVector(req->type, req->length);
}

// A vector whose every element the caller writes.
template <class Vector>
Vector plainVector(SEXPTYPE type, R_xlen_t length) {
    VectorRequest req = {type, length};
    Rcpp::Shield<SEXP> v(Rcpp::unwindProtect(allocPlainVector, &req));
    return Vector(static_cast<SEXP>(v));
}

SEXP allocNamedList(void* data) {
    const std::vector<std::pair<const char*, SEXP>>* items =
        static_cast<const std::vector<std::pair<const char*, SEXP>>*>(data);
    const R_xlen_t n = static_cast<R_xlen_t>(items->size());
    SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) {
        SET_VECTOR_ELT(list, i, (*items)[i].second);
        SET_STRING_ELT(names, i, Rf_mkChar((*items)[i].first));
    }
    Rf_setAttrib(list, R_NamesSymbol, names);
    UNPROTECT(2);
    return list;
}

// The handles in `items` are held by the caller until the list holds them.
Rcpp::List namedList(const std::vector<std::pair<const char*, SEXP>>& items) {
    Rcpp::Shield<SEXP> list(Rcpp::unwindProtect(
        allocNamedList, const_cast<std::vector<std::pair<const char*, SEXP>>*>(&items)));
    return Rcpp::List(static_cast<SEXP>(list));
}

Rcpp::NumericVector asNumeric(const std::vector<double>& x) {
    Rcpp::NumericVector v = plainVector<Rcpp::NumericVector>(REALSXP, x.size());
    std::copy(x.begin(), x.end(), v.begin());
    return v;
}

void requireGenotypeRows(int genotypeRows, int nSamples) {
    if (genotypeRows >= nSamples) return;
    std::ostringstream msg;
    msg << "genotypeMat has " << genotypeRows << " rows but responseMat has " << nSamples
        << ": every response row needs a genotype row for the same sample";
    throw std::invalid_argument(msg.str());
}

// The inputs of a scan of nSnps SNP columns from firstSnp on; the outputs
// are the caller's to fix.
ScanData inputData(const Rcpp::NumericMatrix& responseMat, const double* genotype,
                   std::int64_t genotypeRows, int nSnps, bool topOnly) {
    ScanData d{};
    d.response = responseMat.begin();
    d.responseRows = responseMat.nrow();
    d.genotype = genotype;
    d.genotypeRows = genotypeRows;
    d.nSamples = responseMat.nrow();
    d.nResponses = responseMat.ncol();
    d.nSnps = nSnps;
    d.topOnly = topOnly;
    return d;
}

}  // namespace

ScanSetup prepareScan(const Rcpp::NumericMatrix& responseMat,
                      const Rcpp::NumericMatrix& genotypeMat, bool topOnly, int topCount) {
    const int nSnps = genotypeMat.ncol();
    const int nSamples = responseMat.nrow();
    const int nResponses = responseMat.ncol();
    requireGenotypeRows(genotypeMat.nrow(), nSamples);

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
    d = inputData(responseMat, genotypeMat.begin(), genotypeMat.nrow(), nSnps, topOnly);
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

namespace {

void checkInterrupt(void*) { R_CheckUserInterrupt(); }

// Between batches of a scan, on R's thread: R's check runs in a top-level
// context of its own, so that an interrupt comes back here as FALSE and the
// scan unwinds as a C++ exception, freeing what it holds, before R is told.
void pollInterrupt(void*) {
    if (R_ToplevelExec(checkInterrupt, nullptr) == FALSE) throw Rcpp::internal::InterruptedException();
}

struct HeldOrders {
    std::vector<ColumnOrder> orders;
    const double* response;
    int rows, cols;
};

void finalizeOrders(SEXP xp) {
    delete static_cast<HeldOrders*>(R_ExternalPtrAddr(xp));
    R_ClearExternalPtr(xp);
}

}  // namespace

SEXP responseOrders(SEXP responseMat, int threadCount) {
    Rcpp::NumericMatrix y(responseMat);
    std::unique_ptr<HeldOrders> held(new HeldOrders());
    held->orders = buildOrders(y.begin(), y.nrow(), y.nrow(), y.ncol(), threadCount);
    held->response = y.begin();
    held->rows = y.nrow();
    held->cols = y.ncol();
    Rcpp::Shield<SEXP> xp(R_MakeExternalPtr(held.get(), R_NilValue, responseMat));
    held.release();
    R_RegisterCFinalizerEx(xp, finalizeOrders, TRUE);
    return xp;
}

// The one-pass scan: only the matrices that are returned are allocated (the
// raw J of a top list, a few cells, is always kept by the list itself).
Rcpp::List scanAll(Rcpp::NumericMatrix responseMat, SEXP genotype, SEXP missing, int mode,
                   int topCount, double threshold, int alternative, bool wantRaw,
                   int threadCount, int firstSnp, int snpCount, SEXP into, int intoRow,
                   SEXP orders, int exact, bool wantEffect, SEXP cols) {
    OpenSource source;
    openSource(genotype, missing, source);
    const std::int64_t listLength = cols == R_NilValue ? source.cols : Rf_xlength(cols);
    if (snpCount < 0) snpCount = static_cast<int>(listLength - firstSnp);
    const bool topOnly = mode == 1, hitsOnly = mode == 2;
    const bool inPlace = into != R_NilValue;
    if (firstSnp < 0 || snpCount < 0 || firstSnp > listLength - snpCount)
        throw std::invalid_argument("the SNP range lies outside genotypeMat");
    useColumnList(cols, firstSnp, snpCount, source);
    const int nSnps = snpCount;
    const int nSamples = responseMat.nrow();
    const int nResponses = responseMat.ncol();
    requireGenotypeRows(static_cast<int>(source.rows), nSamples);
    if (topOnly && topCount < 0) throw std::invalid_argument("topCount must be >= 0");
    const int outRows = hitsOnly ? 0 : topOnly ? std::min(topCount, nSnps) : nSnps;
    // all-pairs cells are all written by the threads that own them: no fill
    const int own = inPlace ? 0 : outRows;
    const bool allPairs = mode == 0;
    Rcpp::NumericMatrix z = zeroMatrix(own, nResponses, topOnly, allPairs);
    Rcpp::NumericMatrix p = zeroMatrix(own, nResponses, topOnly, allPairs);
    Rcpp::NumericMatrix raw = zeroMatrix(wantRaw || topOnly ? own : 0, nResponses, topOnly, allPairs);
    Rcpp::NumericMatrix index = zeroMatrix(topOnly ? outRows : 0, nResponses, true);
    // the effect sizes of all pairs, only when asked for (not in place);
    // a top list always keeps its own
    wantEffect = (wantEffect && mode == 0 && !inPlace) || topOnly;
    Rcpp::NumericMatrix effect = zeroMatrix(wantEffect ? own : 0, nResponses, topOnly, allPairs);
    // the law of each p-value, kept only when some pair may have an exact one
    const bool wantLaw = exact != 0 && !hitsOnly;
    Rcpp::IntegerMatrix law(wantLaw ? own : 0, nResponses);
    double *zCells = z.begin(), *pCells = p.begin(), *rawCells = raw.begin();
    int* lawCells = wantLaw ? law.begin() : nullptr;
    long stride = outRows;
    bool listExact = false;
    if (inPlace) {
        // the caller's own result matrices of the whole scan (all pairs):
        // this call writes its rows intoRow, intoRow + 1, ...
        if (mode != 0 || TYPEOF(into) != VECSXP || Rf_xlength(into) < 3 || Rf_xlength(into) > 4)
            throw std::invalid_argument("into must be list(z, p, raw[, law]) in all-pairs mode");
        double* cells[3] = {nullptr, nullptr, nullptr};
        long rows = -1;
        for (int k = 0; k < 3; ++k) {
            SEXP m = VECTOR_ELT(into, k);
            if (k == 2 && !wantRaw) continue;
            SEXP dim = Rf_getAttrib(m, R_DimSymbol);
            if (TYPEOF(m) != REALSXP || TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2 ||
                INTEGER(dim)[1] != nResponses || (rows >= 0 && INTEGER(dim)[0] != rows) ||
                intoRow < 0 || intoRow > INTEGER(dim)[0] - nSnps)
                throw std::invalid_argument("into's matrices do not fit this call");
            rows = INTEGER(dim)[0];
            cells[k] = REAL(m) + intoRow;
        }
        zCells = cells[0];
        pCells = cells[1];
        rawCells = cells[2];
        stride = rows;
        lawCells = nullptr;
        // without a law matrix the cells of exact p-values are listed
        listExact = wantLaw && (Rf_xlength(into) < 4 || VECTOR_ELT(into, 3) == R_NilValue);
        if (wantLaw && Rf_xlength(into) == 4 && VECTOR_ELT(into, 3) != R_NilValue) {
            SEXP m = VECTOR_ELT(into, 3);
            SEXP dim = Rf_getAttrib(m, R_DimSymbol);
            if (TYPEOF(m) != INTSXP || TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2 ||
                INTEGER(dim)[0] != rows || INTEGER(dim)[1] != nResponses)
                throw std::invalid_argument("into's law matrix does not fit this call");
            lawCells = INTEGER(m) + intoRow;
        }
    }

    ScanData d = inputData(responseMat, nullptr, source.rows, nSnps, topOnly);
    d.input = &source.input;
    d.inputFirst = firstSnp;
    if (orders != R_NilValue) d.orders = heldOrders(orders, responseMat);
    d.poll = pollInterrupt;
    d.outRows = stride;
    d.standardized = zCells;
    d.raw = wantRaw || topOnly ? rawCells : nullptr;
    d.index = index.begin();
    d.indexRows = outRows;
    d.naValue = NA_REAL;
    d.pValue = pCells;
    d.alternative = static_cast<Alternative>(alternative);
    d.hitsOnly = hitsOnly;
    d.pThreshold = threshold;
    if (hitsOnly) {
        d.keepAbove = keepCutoff(threshold, d.alternative);
        d.keepAboveTied = keepCutoff(std::max(threshold, kLawScreen), d.alternative);
    }
    d.exact = static_cast<ExactMode>(exact);
    d.law = lawCells;
    d.needSpread = true;
    d.effect = wantEffect ? effect.begin() : nullptr;
    d.listExactCells = listExact;
    ScanSummary sum = scanOnePass(d, threadCount);

    Rcpp::NumericVector tests = asNumeric(sum.tests);
    const R_xlen_t nLow = static_cast<R_xlen_t>(sum.lowCodes.size());
    Rcpp::IntegerVector lowSnp = plainVector<Rcpp::IntegerVector>(INTSXP, nLow);
    Rcpp::NumericVector lowCode = plainVector<Rcpp::NumericVector>(REALSXP, nLow);
    for (R_xlen_t i = 0; i < nLow; ++i) {
        lowSnp[i] = sum.lowCodes[i].first + 1;
        lowCode[i] = sum.lowCodes[i].second;
    }
    if (hitsOnly) {
        const R_xlen_t n = static_cast<R_xlen_t>(sum.hits.size());
        Rcpp::IntegerVector col = plainVector<Rcpp::IntegerVector>(INTSXP, n);
        Rcpp::IntegerVector snp = plainVector<Rcpp::IntegerVector>(INTSXP, n);
        Rcpp::IntegerVector kept = plainVector<Rcpp::IntegerVector>(INTSXP, n);
        Rcpp::NumericVector j = plainVector<Rcpp::NumericVector>(REALSXP, n);
        Rcpp::NumericVector js = plainVector<Rcpp::NumericVector>(REALSXP, n);
        Rcpp::NumericVector pv = plainVector<Rcpp::NumericVector>(REALSXP, n);
        Rcpp::NumericVector effect = plainVector<Rcpp::NumericVector>(REALSXP, n);
        Rcpp::NumericVector af = plainVector<Rcpp::NumericVector>(REALSXP, n);
        Rcpp::IntegerVector maSamples = plainVector<Rcpp::IntegerVector>(INTSXP, n);
        Rcpp::IntegerVector maCount = plainVector<Rcpp::IntegerVector>(INTSXP, n);
        Rcpp::IntegerVector lw = plainVector<Rcpp::IntegerVector>(INTSXP, n);
        for (R_xlen_t i = 0; i < n; ++i) {
            const Hit& h = sum.hits[i];
            col[i] = h.column + 1;
            snp[i] = h.snp + 1;
            kept[i] = h.kept;
            j[i] = h.j;
            js[i] = h.jStar;
            pv[i] = h.p;
            effect[i] = h.effect;
            af[i] = std::isnan(h.af) ? NA_REAL : h.af;
            maSamples[i] = h.maSamples < 0 ? NA_INTEGER : h.maSamples;
            maCount[i] = h.maCount < 0 ? NA_INTEGER : h.maCount;
            lw[i] = h.law;
        }
        return namedList({{"response", col}, {"snpIndex", snp}, {"n", kept}, {"J", j},
                          {"z", js}, {"p", pv}, {"law", lw}, {"effect", effect}, {"af", af},
                          {"maSamples", maSamples}, {"maCount", maCount}, {"tests", tests},
                          {"lowSnp", lowSnp}, {"lowCode", lowCode}});
    }
    // all pairs: how many p-values came from an exact law (none: the law
    // matrix need not be looked at)
    Rcpp::NumericVector exactPairs = asNumeric({static_cast<double>(sum.exactLaws)});
    if (inPlace) {
        // listed exact cells: 1-based cells of into's matrices and their laws
        const R_xlen_t ne = listExact ? static_cast<R_xlen_t>(sum.exactCells.size()) : 0;
        Rcpp::NumericVector cell = plainVector<Rcpp::NumericVector>(REALSXP, ne);
        Rcpp::IntegerVector code = plainVector<Rcpp::IntegerVector>(INTSXP, ne);
        for (R_xlen_t i = 0; i < ne; ++i) {
            cell[i] = static_cast<double>(sum.exactCells[i].first + intoRow) + 1;
            code[i] = sum.exactCells[i].second;
        }
        return namedList({{"tests", tests}, {"lowSnp", lowSnp}, {"lowCode", lowCode},
                          {"exactPairs", exactPairs}, {"exactCell", cell}, {"exactLaw", code}});
    }
    if (!topOnly) {
        // every SNP's allele counts, as the hits carry them
        const R_xlen_t ns = static_cast<R_xlen_t>(sum.alleles.size());
        Rcpp::NumericVector af = plainVector<Rcpp::NumericVector>(REALSXP, ns);
        Rcpp::IntegerVector maSamples = plainVector<Rcpp::IntegerVector>(INTSXP, ns);
        Rcpp::IntegerVector maCount = plainVector<Rcpp::IntegerVector>(INTSXP, ns);
        for (R_xlen_t i = 0; i < ns; ++i) {
            const AlleleCounts& a = sum.alleles[i];
            af[i] = std::isnan(a.af) ? NA_REAL : a.af;
            maSamples[i] = a.maSamples < 0 ? NA_INTEGER : a.maSamples;
            maCount[i] = a.maCount < 0 ? NA_INTEGER : a.maCount;
        }
        return namedList({{"z", z}, {"p", p}, {"raw", wantRaw ? static_cast<SEXP>(raw) : R_NilValue},
                          {"law", wantLaw ? static_cast<SEXP>(law) : R_NilValue},
                          {"effect", wantEffect ? static_cast<SEXP>(effect) : R_NilValue},
                          {"af", af}, {"maSamples", maSamples}, {"maCount", maCount},
                          {"tests", tests}, {"lowSnp", lowSnp}, {"lowCode", lowCode},
                          {"exactPairs", exactPairs}});
    }
    Rcpp::IntegerMatrix snpIndex(outRows, nResponses);
    Rcpp::IntegerVector listed = plainVector<Rcpp::IntegerVector>(INTSXP, nResponses);
    // the listed SNPs' allele counts, looked up among those the scan kept
    // (by SNP: a search per cell costs more than the lists themselves)
    Rcpp::NumericMatrix af = zeroMatrix(outRows, nResponses, false);
    Rcpp::IntegerMatrix maSamples(outRows, nResponses);
    Rcpp::IntegerMatrix maCount(outRows, nResponses);
    std::vector<std::int32_t> keptAt(outRows > 0 ? nSnps : 0, -1);
    for (std::size_t i = 0; i < sum.listedAlleles.size(); ++i)
        keptAt[sum.listedAlleles[i].first] = static_cast<std::int32_t>(i);
    for (int c = 0; c < nResponses; ++c) {
        listed[c] = static_cast<int>(sum.listed[c]);
        for (int r = 0; r < outRows; ++r) {
            const std::int64_t cell = static_cast<std::int64_t>(c) * outRows + r;
            snpIndex[cell] = r < listed[c] ? static_cast<int>(index[cell]) + 1 : NA_INTEGER;
            if (r >= listed[c]) z[cell] = p[cell] = raw[cell] = effect[cell] = NA_REAL;
            if (r >= listed[c] && wantLaw) law[cell] = NA_INTEGER;
            AlleleCounts a{NA_REAL, -1, -1};
            if (r < listed[c]) {
                const std::int32_t at = keptAt[static_cast<int>(index[cell])];
                if (at >= 0) a = sum.listedAlleles[at].second;
            }
            af[cell] = std::isnan(a.af) ? NA_REAL : a.af;
            maSamples[cell] = a.maSamples < 0 ? NA_INTEGER : a.maSamples;
            maCount[cell] = a.maCount < 0 ? NA_INTEGER : a.maCount;
        }
    }
    return namedList({{"z", z}, {"p", p}, {"raw", wantRaw ? static_cast<SEXP>(raw) : R_NilValue},
                      {"law", wantLaw ? static_cast<SEXP>(law) : R_NilValue},
                      {"snpIndex", snpIndex}, {"listed", listed}, {"effect", effect},
                      {"af", af}, {"maSamples", maSamples}, {"maCount", maCount},
                      {"tests", tests}, {"lowSnp", lowSnp}, {"lowCode", lowCode}});
}

// Every SNP's levels as the pair kernels get them (NA where the genotype is
// missing), with the level counts and the rows with a genotype.
Rcpp::List genotypeLevels(SEXP genotype, SEXP missing) {
    OpenSource source;
    openSource(genotype, missing, source);
    const int n = static_cast<int>(source.rows), nSnps = static_cast<int>(source.cols);
    SnpLevels lv;
    lv.allocate(n, nSnps);
    LevelScratch scratch;
    scratch.allocate(n);
    for (int t = 0; t < lv.nTiles; ++t) convertTile(source.input, 0, lv, t, scratch);
    Rcpp::IntegerMatrix levels(n, nSnps);
    for (int s = 0; s < nSnps; ++s) {
        const std::int8_t* tile = lv.tile(s / kTile) + s % kTile;
        for (int r = 0; r < n; ++r) {
            const int level = lv.wide[s].empty() ? tileLevel(tile[static_cast<std::size_t>(r) * kTile])
                                                 : lv.wide[s][r];
            levels[static_cast<std::int64_t>(s) * n + r] = level < 0 ? NA_INTEGER : level;
        }
    }
    return namedList({{"levels", levels},
                      {"levelCount", Rcpp::wrap(lv.levelCount)},
                      {"present", Rcpp::wrap(lv.present)},
                      {"lowCode", Rcpp::wrap(lv.lowCode)}});
}

Rcpp::NumericMatrix resultMatrix(int rows, int cols) { return zeroMatrix(rows, cols, false, true); }

std::int64_t useColumnList(SEXP cols, int from, int count, OpenSource& source) {
    if (cols == R_NilValue) return source.cols;
    if (TYPEOF(cols) != INTSXP) throw std::invalid_argument("cols must be an integer vector");
    const std::int64_t n = Rf_xlength(cols);
    if (from < 0 || count < 0 || from > n - count)
        throw std::invalid_argument("the SNP range lies outside the column list");
    const int* c = INTEGER(cols);
    for (std::int64_t i = from; i < from + count; ++i)
        if (c[i] == NA_INTEGER || c[i] < 1 || c[i] > source.cols) {
            std::ostringstream msg;
            msg << "cols[" << i + 1 << "] is not a column of genotypeMat (1 to " << source.cols << ")";
            throw std::invalid_argument(msg.str());
        }
    source.input.columns = c;
    return n;
}

// The helpers above, for the cis driver's boundary (r_cisscan.cpp).
void checkGenotypeRows(int genotypeRows, int nSamples) { requireGenotypeRows(genotypeRows, nSamples); }

const std::vector<ColumnOrder>* heldOrders(SEXP orders, const Rcpp::NumericMatrix& responseMat) {
    const HeldOrders* held =
        TYPEOF(orders) == EXTPTRSXP ? static_cast<const HeldOrders*>(R_ExternalPtrAddr(orders)) : nullptr;
    if (!held || held->response != responseMat.begin() || held->rows != responseMat.nrow() ||
        held->cols != responseMat.ncol())
        throw std::invalid_argument("orders were not made of this responseMat");
    return &held->orders;
}

void pollForInterrupt(void* data) { pollInterrupt(data); }

Rcpp::NumericVector doubleVector(R_xlen_t length) {
    return plainVector<Rcpp::NumericVector>(REALSXP, length);
}

Rcpp::IntegerVector integerVector(R_xlen_t length) {
    return plainVector<Rcpp::IntegerVector>(INTSXP, length);
}

Rcpp::List resultList(const std::vector<std::pair<const char*, SEXP>>& items) { return namedList(items); }

namespace {
SEXP allocIntegerMatrix(void* data) {
    const MatrixRequest* req = static_cast<const MatrixRequest*>(data);
    return Rf_allocMatrix(INTSXP, req->rows, req->cols);
}
}  // namespace

Rcpp::IntegerMatrix integerResultMatrix(int rows, int cols) {
    MatrixRequest req = {rows, cols, false, false};
    Rcpp::Shield<SEXP> m(Rcpp::unwindProtect(allocIntegerMatrix, &req));
    return Rcpp::IntegerMatrix(static_cast<SEXP>(m));
}
