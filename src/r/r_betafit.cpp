// The maximum-likelihood fit of the beta distribution of the shuffles' best
// p-values, by R's own L-BFGS-B (the routine behind optim()) with the
// log-likelihood and its gradient in C: the same arithmetic as the R
// closures it replaces, so the same shapes to the bit, without an R call
// per evaluation. Runs on R's thread only.
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Applic.h>
#include <Rmath.h>

#include <cmath>

namespace {

// What the log-likelihood needs of the p-values: sum(log(p)),
// sum(log1p(-p)) and their number.
struct BetaSums {
    double logP, log1P, n;
};

// The negative log-likelihood of shapes exp(s[0]), exp(s[1]).
double negLogLik(int, double* s, void* ex) {
    const BetaSums* b = static_cast<const BetaSums*>(ex);
    const double a = std::exp(s[0]), bb = std::exp(s[1]);
    const double lb = Rf_lbeta(a, bb);
    return -((a - 1) * b->logP + (bb - 1) * b->log1P - b->n * lb);
}

// Its gradient in s: d lbeta(a, b) / da = digamma(a) - digamma(a + b).
void negLogLikGradient(int, double* s, double* df, void* ex) {
    const BetaSums* b = static_cast<const BetaSums*>(ex);
    const double a = std::exp(s[0]), bb = std::exp(s[1]);
    const double ab = Rf_digamma(a + bb);
    df[0] = -(a * (b->logP - b->n * (Rf_digamma(a) - ab)));
    df[1] = -(bb * (b->log1P - b->n * (Rf_digamma(bb) - ab)));
}

}  // namespace

// start: the two log shapes to start from; logP, log1P, n: the sums and the
// count of the p-values; bounds: the lower and upper bound of both log
// shapes. The settings are optim()'s defaults for L-BFGS-B.
extern "C" SEXP ordix_betaFit(SEXP start, SEXP logP, SEXP log1P, SEXP n, SEXP bounds) {
    if (!Rf_isReal(start) || Rf_xlength(start) != 2 || !Rf_isReal(bounds) ||
        Rf_xlength(bounds) != 2)
        Rf_error("'start' and 'bounds' must be two doubles each");
    BetaSums sums = {Rf_asReal(logP), Rf_asReal(log1P), Rf_asReal(n)};
    double x[2] = {REAL(start)[0], REAL(start)[1]};
    double lower[2] = {REAL(bounds)[0], REAL(bounds)[0]};
    double upper[2] = {REAL(bounds)[1], REAL(bounds)[1]};
    int nbd[2] = {2, 2};
    double value = 0;
    int fail = 0, fnCount = 0, grCount = 0;
    char msg[60];
    lbfgsb(2, 5, x, lower, upper, nbd, &value, negLogLik, negLogLikGradient, &fail, &sums,
           1e7, 0.0, &fnCount, &grCount, 100, msg, 0, 10);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(out)[0] = x[0];
    REAL(out)[1] = x[1];
    UNPROTECT(1);
    return out;
}
