// The R side of the cis driver: the windows and settings checked and fixed,
// the pair columns allocated before any thread starts, and the result list.
// Everything here runs on R's thread.
#include <Rcpp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cisscan.h"
#include "hugepages.h"
#include "r_scan.h"
#include "r_sources.h"
#include "threads.h"

namespace {

const int* integers(SEXP x, R_xlen_t length, const char* name) {
    if (TYPEOF(x) != INTSXP || Rf_xlength(x) != length)
        throw std::invalid_argument(std::string(name) + " must be an integer vector, one per window");
    return INTEGER(x);
}

// Element `name` of the list x, which must be of type `type`.
SEXP member(SEXP x, const char* name, int type) {
    SEXP names = Rf_getAttrib(x, R_NamesSymbol);
    for (R_xlen_t k = 0; k < Rf_xlength(x); ++k)
        if (names != R_NilValue && std::string(CHAR(STRING_ELT(names, k))) == name) {
            SEXP v = VECTOR_ELT(x, k);
            if (TYPEOF(v) != type) break;
            return v;
        }
    throw std::invalid_argument(std::string("into lacks its element ") + name + " of the right type");
}

// The cis table that a call writes its pairs into (see cisScanCall()).
struct TableTarget {
    SEXP response, snp, law, snpChr;                       // made on R's thread
    SEXP responseNames, snpNames, snpChrOf, lawNames;
    const double* base = nullptr;
    R_xlen_t rows = 0;
};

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
// `lowCode`). `orders` is NULL (the call orders the columns its windows
// name) or responseOrders() of responseMat.
// With `into` (mode 0 only), the pairs go instead straight into the rows of
// a cis table, in their final form, and no pair comes back: `into` is
// list(table, base, snpOf, responseNames, snpNames, snpChr, snpPos, start,
// end, lawNames), `table` the list of the table's columns (response, snp,
// snpIndex, n, J, z, p.value, law, distance, snpChr, snpPos, effect, af,
// maSamples, maCount, all as long), window k's pair with SNP lo[k] + i at
// row base[k] + i (0-based); snpOf[s] is the scan's index of SNP s of the
// list, by which snpNames, snpChr and snpPos are read; responseNames, start
// and end are per column of responseMat; lawNames the names of the law
// codes. The numbers are written by the threads, the strings then on R's
// thread.
namespace {

// Points the call's pair columns at the rows of the table `into` names
// (see cisScanCall()), checked to hold every window's pairs; law codes,
// when kept, go to `lawCodes` (the call's span of rows) until the strings
// are made.
void setTableTarget(SEXP into, CisData& d, bool keepLaw, std::vector<std::int32_t>& lawCodes,
                    TableTarget& t) {
    SEXP table = member(into, "table", VECSXP);
    SEXP base = member(into, "base", REALSXP);
    SEXP snpOf = member(into, "snpOf", INTSXP);
    t.responseNames = member(into, "responseNames", STRSXP);
    t.snpNames = member(into, "snpNames", STRSXP);
    t.snpChrOf = member(into, "snpChr", STRSXP);
    t.lawNames = member(into, "lawNames", STRSXP);
    SEXP position = member(into, "snpPos", REALSXP);
    SEXP start = member(into, "start", REALSXP), end = member(into, "end", REALSXP);
    t.response = member(table, "response", STRSXP);
    t.rows = Rf_xlength(t.response);
    const auto column = [&](const char* name, int type) {
        SEXP v = member(table, name, type);
        if (Rf_xlength(v) != t.rows) throw std::invalid_argument("the table's columns differ in length");
        return v;
    };
    t.snp = column("snp", STRSXP);
    t.law = column("law", STRSXP);
    t.snpChr = column("snpChr", STRSXP);
    const R_xlen_t nWindows = static_cast<R_xlen_t>(d.windows.size());
    if (Rf_xlength(base) != nWindows) throw std::invalid_argument("base must hold one row per window");
    if (Rf_xlength(snpOf) != d.nSnps) throw std::invalid_argument("snpOf must hold one index per SNP of the list");
    const R_xlen_t nScanSnps = Rf_xlength(t.snpNames);
    if (Rf_xlength(t.snpChrOf) != nScanSnps || Rf_xlength(position) != nScanSnps)
        throw std::invalid_argument("snpNames, snpChr and snpPos differ in length");
    const int* of = INTEGER(snpOf);
    t.base = REAL(base);
    d.slotBase.assign(nWindows, 0);
    std::int64_t lo = t.rows, hi = 0;
    for (R_xlen_t k = 0; k < nWindows; ++k) {
        const CisWindow& w = d.windows[k];
        if (w.hi < w.lo) continue;
        const double b = t.base[k];
        if (!(b >= 0) || b + (w.hi - w.lo + 1) > static_cast<double>(t.rows))
            throw std::invalid_argument("a window's rows lie outside the table");
        d.slotBase[k] = static_cast<std::int64_t>(b);
        lo = std::min<std::int64_t>(lo, d.slotBase[k]);
        hi = std::max<std::int64_t>(hi, d.slotBase[k] + (w.hi - w.lo + 1));
    }
    for (int s = 0; s < d.nSnps; ++s)
        if (of[s] == NA_INTEGER || of[s] < 1 || of[s] > nScanSnps)
            throw std::invalid_argument("snpOf holds an index outside the scan's SNPs");
    const int nResponses = d.settings.nResponses;
    if (Rf_xlength(t.responseNames) != nResponses || Rf_xlength(start) != nResponses ||
        Rf_xlength(end) != nResponses)
        throw std::invalid_argument("responseNames, start and end must hold one per response column");
    CisPairColumns& out = d.pairs;
    out.response = nullptr;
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
    out.law = nullptr;
    if (keepLaw && hi > lo) {
        lawCodes.assign(static_cast<std::size_t>(hi - lo), 0);
        out.law = lawCodes.data();
        out.lawOrigin = lo;
    }
}

// The names of the rows of the call's windows, which depend on the windows
// only: the response's and the SNP's names, the SNP's chromosome, and the
// first law's name. On R's thread; every type and index was checked by
// setTableTarget(), so nothing here raises an R error.
void writeTableNames(const CisData& d, const TableTarget& t) {
    const CisPairColumns& out = d.pairs;
    SEXP normal = STRING_ELT(t.lawNames, 0);
    for (std::size_t k = 0; k < d.windows.size(); ++k) {
        const CisWindow& w = d.windows[k];
        if (w.hi < w.lo) continue;
        SEXP name = STRING_ELT(t.responseNames, w.column);
        const std::int64_t b = d.slotBase[k];
        for (int s = w.lo; s <= w.hi; ++s) {
            const R_xlen_t row = b + (s - w.lo);
            const int snp = out.snpOf[s] - 1;
            SET_STRING_ELT(t.response, row, name);
            SET_STRING_ELT(t.snp, row, STRING_ELT(t.snpNames, snp));
            SET_STRING_ELT(t.snpChr, row, STRING_ELT(t.snpChrOf, snp));
            SET_STRING_ELT(t.law, row, normal);
        }
    }
}

// The law names that the pairs' results change, once they are written: NA
// where a pair has no test, the law's name where it is not the first.
void writeTableLaws(const CisData& d, const TableTarget& t,
                    const std::vector<std::int32_t>& lawCodes) {
    const CisPairColumns& out = d.pairs;
    const R_xlen_t nLaws = Rf_xlength(t.lawNames);
    for (std::size_t k = 0; k < d.windows.size(); ++k) {
        const CisWindow& w = d.windows[k];
        if (w.hi < w.lo) continue;
        const std::int64_t b = d.slotBase[k];
        for (R_xlen_t row = b; row <= b + (w.hi - w.lo); ++row) {
            if (ISNAN(out.p[row])) {
                SET_STRING_ELT(t.law, row, NA_STRING);
            } else if (out.law) {
                const std::int32_t code = lawCodes[row - out.lawOrigin];
                if (code < 0 || code >= nLaws) throw std::invalid_argument("a law code has no name");
                if (code != 0) SET_STRING_ELT(t.law, row, STRING_ELT(t.lawNames, code));
            }
        }
    }
}

// Rows of a call from which its names are written beside its scan.
constexpr std::int64_t kNamesBesideRows = std::int64_t{1} << 20;

struct Stopped {};

void stopWhenTold(void* flag) {
    if (static_cast<std::atomic<bool>*>(flag)->load()) throw Stopped();
}

void checkInterrupt(void*) { R_CheckUserInterrupt(); }

// The call's scan on a thread of its own, its parallel work on one thread
// fewer than `threads`, while R's thread writes the rows' names (which need
// no result) and then looks for an interrupt until the scan is done (told,
// the scan stops at the end of its round); the law names last.
CisSummary scanBesideNames(CisData& d, const TableTarget& t,
                           const std::vector<std::int32_t>& lawCodes, int threads) {
    std::atomic<bool> stop{false}, finished{false};
    d.settings.poll = stopWhenTold;
    d.settings.pollData = &stop;
    CisSummary sum;
    std::exception_ptr failure;
    std::thread scan([&] {
        try {
            sum = cisScan(d, threads - 1);
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
    });
    writeTableNames(d, t);
    while (!finished.load()) {
        if (!stop.load() && R_ToplevelExec(checkInterrupt, nullptr) == FALSE) stop = true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    scan.join();
    if (stop.load()) throw Rcpp::internal::InterruptedException();
    if (failure) std::rethrow_exception(failure);
    writeTableLaws(d, t, lawCodes);
    return sum;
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
    TableTarget target;
    std::vector<std::int32_t> lawCodes;
    if (into != R_NilValue) setTableTarget(into, d, exact != 0, lawCodes, target);
    CisSummary sum;
    // the names beside the scan pay where they are many (an in-memory
    // table's calls); a streamed call's few are written after it, as the
    // scan's own thread and its new team cost more than they save there
    if (into != R_NilValue && usableThreads(threadCount) > 1 &&
        cisPairCount(d.windows) >= kNamesBesideRows) {
        sum = scanBesideNames(d, target, lawCodes, usableThreads(threadCount));
    } else {
        sum = cisScan(d, threadCount);
        if (into != R_NilValue) {
            writeTableNames(d, target);
            writeTableLaws(d, target, lawCodes);
        }
    }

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

// An empty cis table of `rows` rows for cisScanCall()'s `into`: its columns
// in the table's order (FDR left out), the numbers not yet written.
SEXP cisTable(double rows) {
    if (!(rows >= 0) || rows > static_cast<double>(R_XLEN_T_MAX))
        throw std::invalid_argument("rows must be a count");
    const R_xlen_t n = static_cast<R_xlen_t>(rows);
    static const std::pair<const char*, SEXPTYPE> columns[] = {
        {"response", STRSXP}, {"snp", STRSXP},      {"snpIndex", INTSXP}, {"n", INTSXP},
        {"J", REALSXP},       {"z", REALSXP},       {"p.value", REALSXP}, {"law", STRSXP},
        {"distance", REALSXP}, {"snpChr", STRSXP},  {"snpPos", REALSXP},  {"effect", REALSXP},
        {"af", REALSXP},      {"maSamples", INTSXP}, {"maCount", INTSXP}};
    const int nColumns = static_cast<int>(sizeof columns / sizeof columns[0]);
    Rcpp::Shield<SEXP> out(Rf_allocVector(VECSXP, nColumns));
    Rcpp::Shield<SEXP> names(Rf_allocVector(STRSXP, nColumns));
    for (int k = 0; k < nColumns; ++k) {
        SEXP v = Rf_allocVector(columns[k].second, n);
        SET_VECTOR_ELT(out, k, v);
        SET_STRING_ELT(names, k, Rf_mkChar(columns[k].first));
        // the numbers' columns are first written by the scan's threads
        if (columns[k].second == REALSXP) adviseHugePages(REAL(v), n * sizeof(double));
        if (columns[k].second == INTSXP) adviseHugePages(INTEGER(v), n * sizeof(int));
    }
    Rf_setAttrib(out, R_NamesSymbol, names);
    return out;
}
