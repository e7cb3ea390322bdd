// The R side of the cis driver: the windows and settings checked and fixed,
// the pair columns allocated before any thread starts, and the result list.
// Everything here runs on R's thread.
#include <Rcpp.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cisscan.h"
#include "r_scan.h"
#include "r_sources.h"

namespace {

const int* integers(SEXP x, R_xlen_t length, const char* name) {
    if (TYPEOF(x) != INTSXP || Rf_xlength(x) != length)
        throw std::invalid_argument(std::string(name) + " must be an integer vector, one per window");
    return INTEGER(x);
}

Rcpp::NumericVector asDoubles(const std::vector<double>& x) {
    Rcpp::NumericVector v = doubleVector(static_cast<R_xlen_t>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) v[i] = std::isnan(x[i]) ? NA_REAL : x[i];
    return v;
}

}  // namespace

// The cis pairs of every window: response column columns[k] (1-based, of
// responseMat) against SNPs lo[k]..hi[k] (1-based, of the SNP list: `cols`,
// the source columns, or the source's own columns when NULL; hi < lo: none).
// mode 0 every pair, 2 the pairs with p < threshold, 3 only the counts of
// pairs with a test. Returns per pair (window order, then SNP) `response`,
// `snp` (in the list), `n`, `J`, `z`, `p`, `law` (NULL with exact 0),
// `effect`; per window `tests`; the allele counts `af`, `maSamples`,
// `maCount` of SNPs firstSnp, firstSnp + 1, ... of the list; and the SNPs of
// the list whose lowest code lies far below the others (`lowSnp`,
// `lowCode`). `orders` is NULL (the call orders every column of
// responseMat) or responseOrders() of responseMat.
Rcpp::List cisScanCall(Rcpp::NumericMatrix responseMat, SEXP genotype, SEXP missing, SEXP cols,
                       SEXP columns, SEXP lo, SEXP hi, int mode, double threshold,
                       int alternative, int exact, int threadCount, SEXP orders, int chunkSnps) {
    if (mode != 0 && mode != 2 && mode != 3) throw std::invalid_argument("mode must be 0, 2 or 3");
    if (alternative < 0 || alternative > 2 || exact < 0 || exact > 2)
        throw std::invalid_argument("alternative and exact must be 0, 1 or 2");
    OpenSource source;
    openSource(genotype, missing, source);
    const int nSamples = responseMat.nrow(), nResponses = responseMat.ncol();
    checkGenotypeRows(static_cast<int>(source.rows), nSamples);

    CisData d;
    const R_xlen_t nWindows = Rf_xlength(columns);
    const int* col = integers(columns, nWindows, "columns");
    const int* from = integers(lo, nWindows, "lo");
    const int* to = integers(hi, nWindows, "hi");
    const std::int64_t listLength = cols == R_NilValue ? source.cols : Rf_xlength(cols);
    int first = -1, last = -1;
    d.windows.resize(nWindows);
    for (R_xlen_t k = 0; k < nWindows; ++k) {
        if (col[k] == NA_INTEGER || col[k] < 1 || col[k] > nResponses)
            throw std::invalid_argument("columns must be columns of responseMat");
        const bool none = from[k] == NA_INTEGER || to[k] == NA_INTEGER || to[k] < from[k];
        if (!none && (from[k] < 1 || to[k] > listLength))
            throw std::invalid_argument("a window lies outside the SNP list");
        d.windows[k] = none ? CisWindow{col[k] - 1, 0, -1} : CisWindow{col[k] - 1, from[k] - 1, to[k] - 1};
        if (none) continue;
        first = first < 0 ? from[k] - 1 : std::min(first, from[k] - 1);
        last = std::max(last, to[k] - 1);
    }
    if (first >= 0) useColumnList(cols, first, last - first + 1, source);

    std::vector<ColumnOrder> ownOrders;
    ScanData& st = d.settings;
    st.response = responseMat.begin();
    st.responseRows = nSamples;
    st.nSamples = nSamples;
    st.nResponses = nResponses;
    if (orders != R_NilValue) {
        st.orders = heldOrders(orders, responseMat);
    } else {
        ownOrders = buildOrders(responseMat.begin(), nSamples, nSamples, nResponses, threadCount);
        st.orders = &ownOrders;
    }
    st.input = &source.input;
    st.alternative = static_cast<Alternative>(alternative);
    st.exact = static_cast<ExactMode>(exact);
    st.hitsOnly = mode == 2;
    st.pThreshold = threshold;
    if (st.hitsOnly) {
        st.keepAbove = keepCutoff(threshold, st.alternative);
        st.keepAboveTied = keepCutoff(std::max(threshold, kConditionalGate), st.alternative);
    }
    st.needSpread = true;
    st.naValue = NA_REAL;
    st.poll = pollForInterrupt;
    d.naInteger = NA_INTEGER;
    d.nSnps = static_cast<int>(listLength);
    d.countOnly = mode == 3;
    d.chunkSnps = std::max(1, chunkSnps);

    // all pairs: the columns are allocated here and written by the threads
    const R_xlen_t slots = mode == 0 ? static_cast<R_xlen_t>(cisPairCount(d.windows)) : 0;
    Rcpp::IntegerVector response = integerVector(slots), snp = integerVector(slots),
                        kept = integerVector(slots);
    Rcpp::NumericVector j = doubleVector(slots), z = doubleVector(slots), p = doubleVector(slots),
                        effect = doubleVector(slots);
    Rcpp::IntegerVector law = integerVector(exact != 0 ? slots : 0);
    d.pairs = CisPairColumns{response.begin(), snp.begin(), kept.begin(), j.begin(), z.begin(),
                             p.begin(), exact != 0 ? law.begin() : nullptr, effect.begin()};
    const CisSummary sum = cisScan(d, threadCount);

    if (mode == 2) {
        const R_xlen_t n = static_cast<R_xlen_t>(sum.hits.size());
        response = integerVector(n);
        snp = integerVector(n);
        kept = integerVector(n);
        j = doubleVector(n);
        z = doubleVector(n);
        p = doubleVector(n);
        effect = doubleVector(n);
        law = integerVector(exact != 0 ? n : 0);
        for (R_xlen_t i = 0; i < n; ++i) {
            const Hit& h = sum.hits[i];
            response[i] = d.windows[h.column].column + 1;
            snp[i] = h.snp + 1;
            kept[i] = h.kept;
            j[i] = h.j;
            z[i] = h.jStar;
            p[i] = h.p;
            effect[i] = h.effect;
            if (exact != 0) law[i] = h.law;
        }
    }
    const R_xlen_t nAlleles = static_cast<R_xlen_t>(sum.alleles.size());
    Rcpp::NumericVector af = doubleVector(nAlleles);
    Rcpp::IntegerVector maSamples = integerVector(nAlleles), maCount = integerVector(nAlleles);
    for (R_xlen_t i = 0; i < nAlleles; ++i) {
        const AlleleCounts& a = sum.alleles[i];
        af[i] = std::isnan(a.af) ? NA_REAL : a.af;
        maSamples[i] = a.maSamples < 0 ? NA_INTEGER : a.maSamples;
        maCount[i] = a.maCount < 0 ? NA_INTEGER : a.maCount;
    }
    const R_xlen_t nLow = static_cast<R_xlen_t>(sum.lowCodes.size());
    Rcpp::IntegerVector lowSnp = integerVector(nLow);
    Rcpp::NumericVector lowCode = doubleVector(nLow);
    for (R_xlen_t i = 0; i < nLow; ++i) {
        lowSnp[i] = sum.lowCodes[i].first + 1;
        lowCode[i] = sum.lowCodes[i].second;
    }
    Rcpp::NumericVector tests = asDoubles(sum.tests);
    Rcpp::IntegerVector firstSnp = integerVector(1);
    firstSnp[0] = sum.firstSnp + 1;
    return resultList({{"response", response}, {"snp", snp}, {"n", kept}, {"J", j}, {"z", z},
                       {"p", p}, {"law", exact != 0 ? static_cast<SEXP>(law) : R_NilValue},
                       {"effect", effect}, {"tests", tests},
                       {"firstSnp", firstSnp}, {"af", af},
                       {"maSamples", maSamples}, {"maCount", maCount}, {"lowSnp", lowSnp},
                       {"lowCode", lowCode}});
}
