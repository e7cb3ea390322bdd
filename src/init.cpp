// Call entry: the registered .Call routines (the two scan routines and the
// package's internal ones), their argument conversion, the translation of
// C++ exceptions into R conditions, and the registration table.
#include <algorithm>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "omp_compat.h"
#include "r_scan.h"
#include "threads.h"
#include "r_sources.h"
#include "r_namecolumn.h"

#include <R_ext/Rdynload.h>
#ifndef _WIN32
#include <pthread.h>
#endif

namespace {

// The innermost R function call active when the routine was entered.
// sys.calls() only numbers the frames below the function context whose
// environment it was called from, so it is evaluated through evalq() on the
// global environment, whose context it then finds; the calls from that evalq
// on are our own and dropped. sys.calls() hands back copies of the calls, so
// ours is recognised by its argument, a fresh object nobody else holds.
SEXP callerCall() {
    SEXP inner = PROTECT(Rf_lang1(Rf_install("sys.calls")));
    SEXP probe = PROTECT(Rf_lang3(Rf_install("evalq"), inner, R_GlobalEnv));
    SEXP calls = PROTECT(Rf_eval(probe, R_BaseEnv));
    SEXP found = R_NilValue;
    for (SEXP cur = calls; cur != R_NilValue; cur = CDR(cur)) {
        SEXP call = CAR(cur);
        if (TYPEOF(call) == LANGSXP && CDR(call) != R_NilValue && CADR(call) == inner) break;
        found = call;
    }
    UNPROTECT(3);
    return found;
}

// Rcpp builds the condition (demangled class, message, class vector); the
// call is looked up here because Rcpp's own lookup comes out NULL while its
// unwind protection is on.
template <class Exception>
SEXP toCondition(const Exception& ex, bool includeCall) {
    if (!includeCall) return exception_to_condition_template(ex, false);
    Rcpp::Shield<SEXP> stack(rcpp_get_stack_trace());
    Rcpp::Shield<SEXP> call(callerCall());
    SEXP condition = PROTECT(exception_to_condition_template(ex, false));
    SET_VECTOR_ELT(condition, 1, call);
    SET_VECTOR_ELT(condition, 2, stack);
    UNPROTECT(1);
    return condition;
}

// R errors in a coercion must not jump over our preserved handles, so the
// coercion that Rcpp would make runs under R's unwind protection first.
SEXP coerceToDouble(void* x) { return Rf_coerceVector(static_cast<SEXP>(x), REALSXP); }

Rcpp::NumericMatrix asMatrix(SEXP x) {
    switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case CPLXSXP:
    case RAWSXP: {
        Rcpp::Shield<SEXP> coerced(Rcpp::unwindProtect(coerceToDouble, x));
        return Rcpp::NumericMatrix(static_cast<SEXP>(coerced));
    }
    default:
        return Rcpp::NumericMatrix(x);
    }
}

// A matrix whose dim claims more (or fewer) cells than its vector holds,
// as a corrupted object can, is refused before any cell is read.
void checkShape(SEXP x, const char* name) {
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2) return;
    const double cells = static_cast<double>(INTEGER(dim)[0]) * INTEGER(dim)[1];
    if (cells == static_cast<double>(Rf_xlength(x))) return;
    std::ostringstream msg;
    msg << name << " has dim " << INTEGER(dim)[0] << " x " << INTEGER(dim)[1] << " ("
        << cells << " cells) but holds " << static_cast<double>(Rf_xlength(x))
        << " values: rebuild it with matrix()";
    throw std::invalid_argument(msg.str());
}

// The body returns the bare result list once every hold has been released.
// Failures are reported only after the body's handles are gone.
template <class Body>
SEXP callBoundary(SEXP stopSym, Body body) {
    int outcome = 0;  // 1 interrupt, 2 error object, 3 R jump to resume
    SEXP payload = R_NilValue;
    int nprot = 0;
    try {
        return body();
    } catch (Rcpp::internal::InterruptedException&) {
        outcome = 1;
    } catch (Rcpp::LongjumpException& ex) {
        outcome = 3;
        payload = ex.token;
    } catch (Rcpp::exception& ex) {
        ex.copy_stack_trace_to_r();
        payload = PROTECT(toCondition(ex, ex.include_call()));
        ++nprot;
        outcome = 2;
    } catch (std::exception& ex) {
        payload = PROTECT(toCondition(ex, true));
        ++nprot;
        outcome = 2;
    } catch (...) {
        payload = PROTECT(string_to_try_error("c++ exception (unknown reason)"));
        ++nprot;
        outcome = 2;
    }
    if (outcome == 1) Rf_onintr();
    if (outcome == 3) Rcpp::internal::resumeJump(payload);
    if (outcome == 2) {
        SEXP expr = PROTECT(Rf_lang2(stopSym, payload));
        ++nprot;
        Rf_eval(expr, R_BaseEnv);
    }
    UNPROTECT(nprot);
    return R_NilValue;
}

// Keeps the engine's list across the release of the other handles.
SEXP holdResult(Rcpp::RObject& holder, const Rcpp::List& result) {
    SEXP list = PROTECT(static_cast<SEXP>(result));
    holder = list;
    UNPROTECT(1);
    return list;
}

// One scan call: the scalars are converted first, by `scalars`, last
// argument first, so that with several bad arguments the last is reported;
// then the genotype and the response matrix; then `engine` runs. The handles
// go in the order list, response, genotype, then the RNG scope, then the
// holder of the bare list that is returned.
template <class Scalars, class Engine>
SEXP runScan(SEXP stopSym, SEXP responseMat, SEXP genotypeMat, Scalars scalars, Engine engine) {
    return callBoundary(stopSym, [&]() -> SEXP {
        SEXP out;
        Rcpp::RObject holder;
        {
            Rcpp::RNGScope rngScope;
            const auto args = scalars();
            checkShape(genotypeMat, "genotypeMat");
            checkShape(responseMat, "responseMat");
            Rcpp::NumericMatrix genotype = asMatrix(genotypeMat);
            Rcpp::NumericMatrix response = asMatrix(responseMat);
            Rcpp::List result = engine(response, genotype, args);
            out = holdResult(holder, result);
        }
        return out;
    });
}

}  // namespace

extern "C" SEXP ordix_shuffle(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP ordix_permute(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP ordix_betaFit(SEXP, SEXP, SEXP, SEXP, SEXP);

extern "C" SEXP ordix_ordix(SEXP responseMat, SEXP genotypeMat, SEXP topOnly,
                            SEXP topCount, SEXP standardize) {
    static SEXP stopSym = Rf_install("stop");
    struct Args {
        bool topOnly;
        int topCount;
        bool standardize;
    };
    return runScan(
        stopSym, responseMat, genotypeMat,
        [&] {
            Args a;
            a.standardize = Rcpp::as<bool>(standardize);
            a.topCount = Rcpp::as<int>(topCount);
            a.topOnly = Rcpp::as<bool>(topOnly);
            return a;
        },
        [](Rcpp::NumericMatrix& y, Rcpp::NumericMatrix& g, const Args& a) {
            return ordix(y, g, a.topOnly, a.topCount, a.standardize);
        });
}

extern "C" SEXP ordix_ordixmp(SEXP responseMat, SEXP genotypeMat, SEXP topOnly,
                              SEXP threadCount, SEXP topCount, SEXP standardize) {
    static SEXP stopSym = Rf_install("stop");
    struct Args {
        bool topOnly;
        int threadCount;
        int topCount;
        bool standardize;
    };
    return runScan(
        stopSym, responseMat, genotypeMat,
        [&] {
            Args a;
            a.standardize = Rcpp::as<bool>(standardize);
            a.topCount = Rcpp::as<int>(topCount);
            a.threadCount = Rcpp::as<int>(threadCount);
            a.topOnly = Rcpp::as<bool>(topOnly);
            return a;
        },
        [](Rcpp::NumericMatrix& y, Rcpp::NumericMatrix& g, const Args& a) {
            return ordixmp(y, g, a.topOnly, a.threadCount, a.topCount, a.standardize);
        });
}

// Internal: the one-pass scan behind jtScan() (see scanAll()). The genotype
// is read where it lies, whatever its type (no double copy), so it skips
// runScan()'s coercion.
extern "C" SEXP ordix_scan(SEXP responseMat, SEXP genotype, SEXP missing, SEXP mode,
                           SEXP topCount, SEXP threshold, SEXP alternative, SEXP raw,
                           SEXP threadCount, SEXP firstSnp, SEXP snpCount, SEXP into,
                           SEXP intoRow, SEXP orders, SEXP exact, SEXP effect, SEXP cols) {
    static SEXP stopSym = Rf_install("stop");
    return callBoundary(stopSym, [&]() -> SEXP {
        SEXP out;
        Rcpp::RObject holder;
        {
            Rcpp::RNGScope rngScope;
            // a block-wise scan gives way to an interrupt between two calls,
            // without waiting for R's evaluator to look for one
            Rcpp::checkUserInterrupt();
            if (cols != R_NilValue && TYPEOF(cols) != INTSXP)
                throw std::invalid_argument("cols must be NULL or an integer vector");
            const int exactValue = Rcpp::as<int>(exact);
            const bool wantEffect = Rcpp::as<bool>(effect);
            const int intoRowValue = Rcpp::as<int>(intoRow);
            const int count = Rcpp::as<int>(snpCount);
            const int first = Rcpp::as<int>(firstSnp);
            const int threads = Rcpp::as<int>(threadCount);
            const bool wantRaw = Rcpp::as<bool>(raw);
            const int alt = Rcpp::as<int>(alternative);
            const double thr = Rcpp::as<double>(threshold);
            const int topValue = Rcpp::as<int>(topCount);
            const int modeValue = Rcpp::as<int>(mode);
            if (modeValue < 0 || modeValue > 2 || alt < 0 || alt > 2 || exactValue < 0 ||
                exactValue > 2)
                throw std::invalid_argument("mode, alternative and exact must be 0, 1 or 2");
            if (TYPEOF(genotype) != VECSXP) checkShape(genotype, "genotypeMat");
            checkShape(responseMat, "responseMat");
            Rcpp::NumericMatrix response = asMatrix(responseMat);
            Rcpp::List result = scanAll(response, genotype, missing, modeValue, topValue, thr, alt,
                                        wantRaw, threads, first, count, into, intoRowValue, orders,
                                        exactValue, wantEffect, cols);
            out = holdResult(holder, result);
        }
        return out;
    });
}

// r_cisscan.cpp: the cis driver.
Rcpp::List cisScanCall(Rcpp::NumericMatrix responseMat, SEXP genotype, SEXP missing, SEXP cols,
                       SEXP columns, SEXP lo, SEXP hi, int mode, double threshold,
                       int alternative, int exact, int threadCount, SEXP orders, int chunkSnps,
                       SEXP into);

// r_packcalls.cpp: genotype columns as .bed codes for a future worker.
extern "C" SEXP ordix_packCalls(SEXP g, SEXP cols, SEXP missing);

// Internal: the cis pairs of many responses, each with its own window of
// SNPs, in one call (see cisScanCall()).
extern "C" SEXP ordix_cisScan(SEXP responseMat, SEXP genotype, SEXP missing, SEXP cols,
                              SEXP columns, SEXP lo, SEXP hi, SEXP mode, SEXP threshold,
                              SEXP alternative, SEXP exact, SEXP threadCount, SEXP orders,
                              SEXP chunkSnps, SEXP into) {
    static SEXP stopSym = Rf_install("stop");
    return callBoundary(stopSym, [&]() -> SEXP {
        SEXP out;
        Rcpp::RObject holder;
        {
            Rcpp::RNGScope rngScope;
            Rcpp::checkUserInterrupt();
            if (cols != R_NilValue && TYPEOF(cols) != INTSXP)
                throw std::invalid_argument("cols must be NULL or an integer vector");
            const int chunk = Rcpp::as<int>(chunkSnps);
            const int threads = Rcpp::as<int>(threadCount);
            const int exactValue = Rcpp::as<int>(exact);
            const int alt = Rcpp::as<int>(alternative);
            const double thr = Rcpp::as<double>(threshold);
            const int modeValue = Rcpp::as<int>(mode);
            if (TYPEOF(genotype) != VECSXP) checkShape(genotype, "genotypeMat");
            checkShape(responseMat, "responseMat");
            if (TYPEOF(responseMat) != REALSXP) throw std::invalid_argument("responseMat must be double");
            Rcpp::NumericMatrix response(responseMat);
            Rcpp::List result = cisScanCall(response, genotype, missing, cols, columns, lo, hi,
                                            modeValue, thr, alt, exactValue, threads, orders, chunk,
                                            into);
            out = holdResult(holder, result);
        }
        return out;
    });
}

// r_cisscan.cpp: the columns of an all-pairs cis table, to be written in place.
SEXP cisTable(double rows, SEXP responseNames, SEXP snpNames, SEXP snpChr, SEXP lawNames);

// Internal: an all-pairs cis table of `rows` rows, its numbers unwritten, its
// name columns indexing the names given.
extern "C" SEXP ordix_cisTable(SEXP rows, SEXP responseNames, SEXP snpNames, SEXP snpChr,
                               SEXP lawNames) {
    static SEXP stopSym = Rf_install("stop");
    return callBoundary(stopSym, [&]() -> SEXP {
        SEXP out;
        Rcpp::RObject holder;
        {
            Rcpp::List table(cisTable(Rcpp::as<double>(rows), responseNames, snpNames, snpChr,
                                      lawNames));
            out = holdResult(holder, table);
        }
        return out;
    });
}

// Internal: every response column ordered once for a scan's calls.
extern "C" SEXP ordix_responseOrders(SEXP responseMat, SEXP threadCount) {
    static SEXP stopSym = Rf_install("stop");
    return callBoundary(stopSym, [&]() -> SEXP {
        SEXP out;
        Rcpp::RObject holder;
        {
            if (TYPEOF(responseMat) != REALSXP) throw std::invalid_argument("responseMat must be double");
            checkShape(responseMat, "responseMat");
            holder = responseOrders(responseMat, Rcpp::as<int>(threadCount));
            out = holder;
        }
        return out;
    });
}

// Internal: the identity of a genotype file, after its size check.
extern "C" SEXP ordix_fileIdentity(SEXP path, SEXP expectedSize, SEXP kind) {
    static SEXP stopSym = Rf_install("stop");
    return callBoundary(stopSym, [&]() -> SEXP {
        SEXP out;
        Rcpp::RObject holder;
        {
            holder = fileIdentity(Rcpp::as<std::string>(path), Rcpp::as<double>(expectedSize),
                                  Rcpp::as<std::string>(kind));
            out = holder;
        }
        return out;
    });
}

// Internal: an unfilled double (or, with integer = TRUE, integer) matrix for
// a scan to write every cell of.
extern "C" SEXP ordix_resultMatrix(SEXP rows, SEXP cols, SEXP integer) {
    static SEXP stopSym = Rf_install("stop");
    return callBoundary(stopSym, [&]() -> SEXP {
        SEXP out;
        Rcpp::RObject holder;
        {
            if (Rf_asLogical(integer) == 1) {
                Rcpp::IntegerMatrix m =
                    integerResultMatrix(Rcpp::as<int>(rows), Rcpp::as<int>(cols));
                holder = m;
                out = m;
            } else {
                Rcpp::NumericMatrix m = resultMatrix(Rcpp::as<int>(rows), Rcpp::as<int>(cols));
                holder = m;
                out = m;
            }
        }
        return out;
    });
}

// Internal, for the tests: the levels a scan makes of a genotype matrix.
extern "C" SEXP ordix_genotypeLevels(SEXP genotypeMat, SEXP missing) {
    static SEXP stopSym = Rf_install("stop");
    return callBoundary(stopSym, [&]() -> SEXP {
        SEXP out;
        Rcpp::RObject holder;
        {
            if (TYPEOF(genotypeMat) != VECSXP) checkShape(genotypeMat, "genotypeMat");
            Rcpp::List levels = genotypeLevels(genotypeMat, missing);
            holder = levels;
            out = levels;
        }
        return out;
    });
}

// Internal, for the tests: the threads' normal tail, pnorm(x, lower, log),
// over a double vector; with lanes = TRUE (not on the log scale) the tails
// of all pairs, formed over lanes at once.
extern "C" SEXP ordix_pnorm(SEXP x, SEXP lowerTail, SEXP logP, SEXP lanes) {
    const R_xlen_t n = Rf_xlength(x);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    const bool lower = Rf_asLogical(lowerTail) == 1, lg = Rf_asLogical(logP) == 1;
    if (Rf_asLogical(lanes) == 1 && !lg) {
        // the upper tail at x is the lower one at -x, to the bit
        std::vector<double> v(REAL(x), REAL(x) + n);
        if (!lower)
            for (double& e : v) e = -e;
        for (R_xlen_t i = 0; i < n; i += 64)
            normal::lowerTails(v.data() + i, REAL(out) + i, static_cast<int>(std::min<R_xlen_t>(64, n - i)));
    } else {
        for (R_xlen_t i = 0; i < n; ++i) REAL(out)[i] = normal::pnorm(REAL(x)[i], lower, lg);
    }
    UNPROTECT(1);
    return out;
}

// Internal, for the tests: the process-wide OpenMP default thread count.
extern "C" SEXP ordix_ompMaxThreads() { return Rf_ScalarInteger(omp_get_max_threads()); }
// r_exact.cpp: the law cache's size and contents
extern "C" SEXP ordix_exactCache(SEXP sizeMB, SEXP clear);
// r_kernels.cpp: lists and selects the tile kernels' builds, for tests
extern "C" SEXP ordix_kernelBuild(SEXP build);
// r_names.cpp: "prefix1", ..., "prefixN" for columns without names
extern "C" SEXP ordix_numberedNames(SEXP prefix, SEXP count);
extern "C" SEXP ordix_blankNames(SEXP names);
// r_textformat.cpp: table columns as text that reads back exactly
extern "C" SEXP ordix_exactText(SEXP x, SEXP quote);
// r_fdr.cpp: Benjamini-Hochberg values of a long table's p-values
extern "C" SEXP ordix_bhAdjust(SEXP p, SEXP use, SEXP nTests, SEXP threads);
// r_distance.cpp: SNP-to-span distances of the long tables
extern "C" SEXP ordix_spanDistance(SEXP pos, SEXP start, SEXP end, SEXP snp, SEXP resp);
// r_windows.cpp: the cis windows, and the distinct names of a long vector
extern "C" SEXP ordix_cisWindows(SEXP snpChr, SEXP snpPos, SEXP respChr, SEXP respStart,
                                 SEXP respEnd, SEXP distance);
extern "C" SEXP ordix_distinctStrings(SEXP x);
// r_ids.cpp: the first duplicated id of a position table, ids matched
extern "C" SEXP ordix_firstDuplicate(SEXP ids, SEXP threads);
extern "C" SEXP ordix_matchIds(SEXP x, SEXP table, SEXP threads);
// r_tablewriter.cpp: long tables written block by block as text
extern "C" SEXP ordix_tablePool(SEXP threads);
extern "C" SEXP ordix_tableOpen(SEXP pool, SEXP path, SEXP gzip);
extern "C" SEXP ordix_tableAppend(SEXP file, SEXP pool, SEXP part, SEXP rows, SEXP header);
extern "C" SEXP ordix_tableClose(SEXP file);
extern "C" SEXP ordix_tableDiscard(SEXP file);
// r_fingerprint.cpp: whether a resumed scan is the one that wrote its chunks
extern "C" SEXP ordix_fingerprint(SEXP x);
// r_gzipinput.cpp: a gzip input inflated, and whether it is whole
extern "C" SEXP ordix_gzipCheck(SEXP path, SEXP to);
// r_signals.cpp: SIGTERM and SIGHUP taken as interrupts by the command line
extern "C" SEXP ordix_signalsAsInterrupt(SEXP on);
extern "C" SEXP ordix_lastSignal();

static const R_CallMethodDef callMethods[] = {
    {"ordix_ordix", (DL_FUNC)&ordix_ordix, 5},
    {"ordix_ordixmp", (DL_FUNC)&ordix_ordixmp, 6},
    {"ordix_shuffle", (DL_FUNC)&ordix_shuffle, 6},
    {"ordix_permute", (DL_FUNC)&ordix_permute, 11},
    {"ordix_betaFit", (DL_FUNC)&ordix_betaFit, 5},
    {"ordix_scan", (DL_FUNC)&ordix_scan, 17},
    {"ordix_cisScan", (DL_FUNC)&ordix_cisScan, 15},
    {"ordix_packCalls", (DL_FUNC)&ordix_packCalls, 3},
    {"ordix_responseOrders", (DL_FUNC)&ordix_responseOrders, 2},
    {"ordix_cisTable", (DL_FUNC)&ordix_cisTable, 5},
    {"ordix_fileIdentity", (DL_FUNC)&ordix_fileIdentity, 3},
    {"ordix_exactCache", (DL_FUNC)&ordix_exactCache, 2},
    {"ordix_pnorm", (DL_FUNC)&ordix_pnorm, 4},
    {"ordix_resultMatrix", (DL_FUNC)&ordix_resultMatrix, 3},
    {"ordix_genotypeLevels", (DL_FUNC)&ordix_genotypeLevels, 2},
    {"ordix_ompMaxThreads", (DL_FUNC)&ordix_ompMaxThreads, 0},
    {"ordix_kernelBuild", (DL_FUNC)&ordix_kernelBuild, 1},
    {"ordix_numberedNames", (DL_FUNC)&ordix_numberedNames, 2},
    {"ordix_blankNames", (DL_FUNC)&ordix_blankNames, 1},
    {"ordix_exactText", (DL_FUNC)&ordix_exactText, 2},
    {"ordix_bhAdjust", (DL_FUNC)&ordix_bhAdjust, 4},
    {"ordix_spanDistance", (DL_FUNC)&ordix_spanDistance, 5},
    {"ordix_cisWindows", (DL_FUNC)&ordix_cisWindows, 6},
    {"ordix_distinctStrings", (DL_FUNC)&ordix_distinctStrings, 1},
    {"ordix_firstDuplicate", (DL_FUNC)&ordix_firstDuplicate, 2},
    {"ordix_matchIds", (DL_FUNC)&ordix_matchIds, 3},
    {"ordix_tablePool", (DL_FUNC)&ordix_tablePool, 1},
    {"ordix_tableOpen", (DL_FUNC)&ordix_tableOpen, 3},
    {"ordix_tableAppend", (DL_FUNC)&ordix_tableAppend, 5},
    {"ordix_tableClose", (DL_FUNC)&ordix_tableClose, 1},
    {"ordix_tableDiscard", (DL_FUNC)&ordix_tableDiscard, 1},
    {"ordix_fingerprint", (DL_FUNC)&ordix_fingerprint, 1},
    {"ordix_gzipCheck", (DL_FUNC)&ordix_gzipCheck, 2},
    {"ordix_signalsAsInterrupt", (DL_FUNC)&ordix_signalsAsInterrupt, 1},
    {"ordix_lastSignal", (DL_FUNC)&ordix_lastSignal, 0},
    {NULL, NULL, 0}};

#ifndef _WIN32
extern "C" {
static void onForkChild() { markForkedChild(); }
}
#endif

extern "C" void R_init_ordix(DllInfo* dll) {
    R_registerRoutines(dll, NULL, callMethods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    registerNameColumns(dll);
#ifndef _WIN32
    // a forked child (mclapply, multicore futures) scans on one thread
    pthread_atfork(NULL, NULL, onForkChild);
#endif
}
