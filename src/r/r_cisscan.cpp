// The R side of the cis driver: the windows and settings checked and fixed,
// the pair columns allocated before any thread starts, and the result list.
// Everything here runs on R's thread.
#include <Rcpp.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cisscan.h"
#include "hugepages.h"
#include "r_namecolumn.h"
#include "r_scan.h"
#include "r_sources.h"

namespace {

const int* integers(SEXP x, R_xlen_t length, const char* name) {
    if (TYPEOF(x) != INTSXP || Rf_xlength(x) != length)
        throw std::invalid_argument(std::string(name) + " must be an integer vector, one per window");
    return INTEGER(x);
}

// Element `name` of the list x, or R_NilValue when x has none.
SEXP optionalMember(SEXP x, const char* name) {
    SEXP names = Rf_getAttrib(x, R_NamesSymbol);
    for (R_xlen_t k = 0; k < Rf_xlength(x); ++k)
        if (names != R_NilValue && std::string(CHAR(STRING_ELT(names, k))) == name)
            return VECTOR_ELT(x, k);
    return R_NilValue;
}

// Element `name` of the list x, which must be of type `type`.
SEXP member(SEXP x, const char* name, int type) {
    SEXP v = optionalMember(x, name);
    if (v == R_NilValue || TYPEOF(v) != type)
        throw std::invalid_argument(std::string("into lacks its element ") + name + " of the right type");
    return v;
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
// `maCount` of SNPs firstSnp, firstSnp + 1, ... of the list (none with
// `into`, whose rows hold them); and the SNPs of
// the list whose lowest code lies far below the others (`lowSnp`,
// `lowCode`). `orders` is NULL (the call orders the columns its windows
// name) or responseOrders() of responseMat.
// With `into` (mode 0 only), the pairs go instead straight into the rows of
// a cis table made by cisTable(), in their final form, and no pair comes
// back: `into` is list(table, base, snpOf, snpPos, start, end, and
// optionally responseOf), window k's pair with SNP lo[k] + i at row base[k]
// + i (0-based); snpOf[s] is the scan's index of SNP s of the list, by which
// snpPos is read and the table's SNP names and chromosomes are indexed;
// responseOf[c] (1-based, default c) the table's response index of column c
// of responseMat, start and end per column of responseMat. Every column,
// the names included, is written by the threads.
namespace {

// The rows of a name column of the table, which must be one (any character
// vector made of earlier rows dropped), and how many names they index.
int* nameRows(SEXP column, R_xlen_t& nNames) {
    if (!isNameColumn(column)) throw std::invalid_argument("the table's name columns must be made by cisTable()");
    int* rows = nameColumnIndex(column);
    nNames = Rf_xlength(nameColumnParts(column).names);
    return rows;
}

// Points the call's pair columns at the rows of the table `into` names
// (see cisScanCall()), checked to hold every window's pairs.
void setTableTarget(SEXP into, CisData& d) {
    SEXP table = member(into, "table", VECSXP);
    SEXP base = member(into, "base", REALSXP);
    SEXP snpOf = member(into, "snpOf", INTSXP);
    SEXP position = member(into, "snpPos", REALSXP);
    SEXP start = member(into, "start", REALSXP), end = member(into, "end", REALSXP);
    SEXP responseOf = optionalMember(into, "responseOf");
    SEXP response = member(table, "response", STRSXP);
    const R_xlen_t rows = Rf_xlength(response);
    const auto column = [&](const char* name, int type) {
        SEXP v = member(table, name, type);
        if (Rf_xlength(v) != rows) throw std::invalid_argument("the table's columns differ in length");
        return v;
    };
    SEXP snp = column("snp", STRSXP), snpChr = column("snpChr", STRSXP), law = column("law", STRSXP);
    const R_xlen_t nWindows = static_cast<R_xlen_t>(d.windows.size());
    if (Rf_xlength(base) != nWindows) throw std::invalid_argument("base must hold one row per window");
    if (Rf_xlength(snpOf) != d.nSnps) throw std::invalid_argument("snpOf must hold one index per SNP of the list");
    const R_xlen_t nScanSnps = Rf_xlength(position);
    CisPairColumns& out = d.pairs;
    R_xlen_t nTableResponses = 0, nSnpNames = 0, nSnpChr = 0, nLaws = 0;
    out.response = nameRows(response, nTableResponses);
    // the SNP's name and chromosome columns share their rows
    out.snpNameIndex = nameRows(snp, nSnpNames);
    if (nameRows(snpChr, nSnpChr) != out.snpNameIndex)
        throw std::invalid_argument("the table's snp and snpChr columns must share their rows");
    if (nSnpNames != nScanSnps || nSnpChr != nScanSnps)
        throw std::invalid_argument("the table's SNP names and chromosomes must be one per SNP of snpPos");
    // law codes, 0 the normal law, NA where a pair has no test
    out.law = nameRows(law, nLaws);
    out.lawOrigin = 0;
    const int* of = INTEGER(snpOf);
    const double* b0 = REAL(base);
    d.slotBase.assign(nWindows, 0);
    for (R_xlen_t k = 0; k < nWindows; ++k) {
        const CisWindow& w = d.windows[k];
        if (w.hi < w.lo) continue;
        const double b = b0[k];
        if (!(b >= 0) || b + (w.hi - w.lo + 1) > static_cast<double>(rows))
            throw std::invalid_argument("a window's rows lie outside the table");
        d.slotBase[k] = static_cast<std::int64_t>(b);
    }
    for (int s = 0; s < d.nSnps; ++s)
        if (of[s] == NA_INTEGER || of[s] < 1 || of[s] > nScanSnps)
            throw std::invalid_argument("snpOf holds an index outside the scan's SNPs");
    const int nResponses = d.settings.nResponses;
    if (Rf_xlength(start) != nResponses || Rf_xlength(end) != nResponses)
        throw std::invalid_argument("start and end must hold one per response column");
    if (responseOf != R_NilValue) {
        if (TYPEOF(responseOf) != INTSXP || Rf_xlength(responseOf) != nResponses)
            throw std::invalid_argument("responseOf must hold one index per response column");
        for (int c = 0; c < nResponses; ++c)
            if (INTEGER(responseOf)[c] == NA_INTEGER || INTEGER(responseOf)[c] < 1 ||
                INTEGER(responseOf)[c] > nTableResponses)
                throw std::invalid_argument("responseOf holds an index outside the table's responses");
    } else if (nResponses > nTableResponses) {
        throw std::invalid_argument("the table names fewer responses than responseMat has");
    }
    out.responseOf = responseOf != R_NilValue ? INTEGER(responseOf) : nullptr;
    out.snp = INTEGER(column("snpIndex", INTSXP));
    out.n = INTEGER(column("n", INTSXP));
    out.j = REAL(column("J", REALSXP));
    out.z = REAL(column("z", REALSXP));
    out.p = REAL(column("p.value", REALSXP));
    out.effect = REAL(column("effect", REALSXP));
    out.snpOf = of;
    out.distance = REAL(column("distance", REALSXP));
    out.snpPos = REAL(column("snpPos", REALSXP));
    out.position = REAL(position);
    out.spanStart = REAL(start);
    out.spanEnd = REAL(end);
    out.af = REAL(column("af", REALSXP));
    out.maSamples = INTEGER(column("maSamples", INTSXP));
    out.maCount = INTEGER(column("maCount", INTSXP));
}

}  // namespace

Rcpp::List cisScanCall(Rcpp::NumericMatrix responseMat, SEXP genotype, SEXP missing, SEXP cols,
                       SEXP columns, SEXP lo, SEXP hi, int mode, double threshold,
                       int alternative, int exact, int threadCount, SEXP orders, int chunkSnps,
                       SEXP into) {
    if (into != R_NilValue && (mode != 0 || TYPEOF(into) != VECSXP))
        throw std::invalid_argument("into must be NULL or, with mode 0, a list");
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
        ownOrders.resize(nResponses);
        orderWindowColumns(responseMat.begin(), nSamples, nSamples, d.windows, threadCount, ownOrders);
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

    // all pairs: the columns are allocated here (or are the table's) and
    // written by the threads
    const R_xlen_t slots = mode == 0 && into == R_NilValue
                               ? static_cast<R_xlen_t>(cisPairCount(d.windows)) : 0;
    Rcpp::IntegerVector response = integerVector(slots), snp = integerVector(slots),
                        kept = integerVector(slots);
    Rcpp::NumericVector j = doubleVector(slots), z = doubleVector(slots), p = doubleVector(slots),
                        effect = doubleVector(slots);
    Rcpp::IntegerVector law = integerVector(exact != 0 ? slots : 0);
    d.pairs = CisPairColumns{response.begin(), snp.begin(), kept.begin(), j.begin(), z.begin(),
                             p.begin(), exact != 0 ? law.begin() : nullptr, effect.begin()};
    if (into != R_NilValue) setTableTarget(into, d);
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
    // written into a table, the pairs hold their SNPs' allele counts already
    const R_xlen_t nAlleles = into != R_NilValue ? 0 : static_cast<R_xlen_t>(sum.alleles.size());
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

// An empty cis table of `rows` rows for cisScanCall()'s `into`: its columns
// in the table's order (FDR left out), none written yet. The response, SNP,
// chromosome and law columns are name columns (r_namecolumn.h) over
// responseNames, snpNames and snpChr (1-based indices; the SNP's two share
// theirs) and lawNames (the law codes, from 0).
SEXP cisTable(double rows, SEXP responseNames, SEXP snpNames, SEXP snpChr, SEXP lawNames) {
    if (!(rows >= 0) || rows > static_cast<double>(R_XLEN_T_MAX))
        throw std::invalid_argument("rows must be a count");
    if (TYPEOF(responseNames) != STRSXP || TYPEOF(snpNames) != STRSXP || TYPEOF(snpChr) != STRSXP ||
        TYPEOF(lawNames) != STRSXP || Rf_xlength(snpChr) != Rf_xlength(snpNames))
        throw std::invalid_argument("the names must be character vectors, snpChr one per SNP name");
    const R_xlen_t n = static_cast<R_xlen_t>(rows);
    static const std::pair<const char*, SEXPTYPE> columns[] = {
        {"response", STRSXP}, {"snp", STRSXP},      {"snpIndex", INTSXP}, {"n", INTSXP},
        {"J", REALSXP},       {"z", REALSXP},       {"p.value", REALSXP}, {"law", STRSXP},
        {"distance", REALSXP}, {"snpChr", STRSXP},  {"snpPos", REALSXP},  {"effect", REALSXP},
        {"af", REALSXP},      {"maSamples", INTSXP}, {"maCount", INTSXP}};
    const int nColumns = static_cast<int>(sizeof columns / sizeof columns[0]);
    Rcpp::Shield<SEXP> out(Rf_allocVector(VECSXP, nColumns));
    Rcpp::Shield<SEXP> names(Rf_allocVector(STRSXP, nColumns));
    // the rows of the name columns, written by the scan's threads
    const auto rowsOf = [n]() {
        SEXP v = Rf_allocVector(INTSXP, n);
        adviseHugePages(INTEGER(v), n * sizeof(int));
        return v;
    };
    Rcpp::Shield<SEXP> responseRows(rowsOf()), snpRows(rowsOf()), lawRows(rowsOf());
    for (int k = 0; k < nColumns; ++k) {
        const char* name = columns[k].first;
        const std::string label(name);
        SEXP v;
        if (label == "response") v = newNameColumn(responseRows, responseNames, 1);
        else if (label == "snp") v = newNameColumn(snpRows, snpNames, 1);
        else if (label == "snpChr") v = newNameColumn(snpRows, snpChr, 1);
        else if (label == "law") v = newNameColumn(lawRows, lawNames, 0);
        else v = Rf_allocVector(columns[k].second, n);
        SET_VECTOR_ELT(out, k, v);
        SET_STRING_ELT(names, k, Rf_mkChar(name));
        // the numbers' columns are first written by the scan's threads
        if (columns[k].second == REALSXP) adviseHugePages(REAL(v), n * sizeof(double));
        if (columns[k].second == INTSXP) adviseHugePages(INTEGER(v), n * sizeof(int));
    }
    Rf_setAttrib(out, R_NamesSymbol, names);
    return out;
}
