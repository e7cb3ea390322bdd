// The R side of a scan, shared by both engines: sizes, result matrices and
// the result list. Everything here runs on R's thread.
#ifndef ORDIX_R_SCAN_H
#define ORDIX_R_SCAN_H

#include <Rcpp.h>
#include "scan.h"

struct ScanSetup {
    Rcpp::NumericMatrix indexMatrix;
    Rcpp::NumericMatrix standardizedMatrix;
    Rcpp::NumericMatrix rawMatrix;
    ScanData data;
};

// Reads the sizes, refuses a genotype matrix with fewer rows than the
// response matrix, creates the three zero-filled result matrices and fixes
// the data pointers that the column scans use.
ScanSetup prepareScan(const Rcpp::NumericMatrix& responseMat,
                      const Rcpp::NumericMatrix& genotypeMat, bool topOnly, int topCount);

// "J" (standardized or raw) and, in top-only mode, "gSnipID".
Rcpp::List assembleResult(const ScanSetup& setup, bool topOnly, bool standardize);


Rcpp::List ordix(Rcpp::NumericMatrix responseMat, Rcpp::NumericMatrix genotypeMat,
                 bool topOnly, int topCount, bool standardize);
Rcpp::List ordixmp(Rcpp::NumericMatrix responseMat, Rcpp::NumericMatrix genotypeMat,
                   bool topOnly, int threadCount, int topCount, bool standardize);

// The internal one-pass scan behind jtScan(): mode 0 every pair, 1 the top
// topCount SNPs of each response, 2 the pairs with a p-value below
// threshold; alternative 0 two-sided, 1 increasing, 2 decreasing. Scans
// the snpCount SNP columns from firstSnp (0-based) on. With `into`, a list
// of the whole scan's J*, p-value and raw J matrices (all pairs only), the
// cells go to rows intoRow, ... of those and only the test counts return.
// exact: 0 the normal law everywhere, 1 the default rule, 2 an exact law for
// every pair (pairlaw.h); with 1 or 2 the law of each p-value comes back too
// ("law": 0 normal, 1 exact, 2 given the ties; `into`'s fourth matrix).
Rcpp::List scanAll(Rcpp::NumericMatrix responseMat, Rcpp::NumericMatrix genotypeMat, int mode,
                   int topCount, double threshold, int alternative, bool wantRaw,
                   int threadCount, int firstSnp, int snpCount, SEXP into, int intoRow,
                   int exact);

// A double matrix left unfilled, for results whose every cell a scan writes.
Rcpp::NumericMatrix resultMatrix(int rows, int cols);

// Distinct codes of the snpCount SNP columns from firstSnp on, counted up to
// kCodeCap, on up to threadCount threads.
Rcpp::IntegerVector levelCounts(const Rcpp::NumericMatrix& genotypeMat, int threadCount,
                                int firstSnp, int snpCount);

// Every SNP's levels (NA for a missing genotype), level counts and rows with
// a genotype, as one call of a scan converts them; for the tests.
Rcpp::List genotypeLevels(const Rcpp::NumericMatrix& genotypeMat);

#endif
