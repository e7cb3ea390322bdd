// The R side of a scan, shared by both engines: sizes, result matrices and
// the result list. Everything here runs on R's thread.
#ifndef ORDIX_R_SCAN_H
#define ORDIX_R_SCAN_H

#include <Rcpp.h>
#include "r_sources.h"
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
// The genotype is a double, integer, logical or raw matrix or a file
// description (see r_sources.h), with missing-call codes `missing`; with no
// missing codes the result also names the SNPs whose lowest code lies far
// below the others (`lowSnp`, 1-based in the call, and `lowCode`). `orders`
// is NULL or what responseOrders() made of this responseMat. Interrupts are
// looked for between batches of tiles. exact: 0 the normal law everywhere,
// 1 the default rule, 2 an exact law for every pair (pairlaw.h); with 1 or 2
// the law of each p-value comes back too ("law": 0 normal, 1 exact, 2 given
// the ties; `into`'s fourth matrix). All pairs (not in place) also give
// every SNP's allele counts ("af", "maSamples", "maCount") and, with
// wantEffect, every pair's concordance ("effect"). `cols` is NULL (SNP s of
// the call is column firstSnp + s of the source) or a 1-based integer vector
// of source columns (SNP s is column cols[firstSnp + s]; snpCount < 0 takes
// the rest of the list).
Rcpp::List scanAll(Rcpp::NumericMatrix responseMat, SEXP genotype, SEXP missing, int mode,
                   int topCount, double threshold, int alternative, bool wantRaw,
                   int threadCount, int firstSnp, int snpCount, SEXP into, int intoRow,
                   SEXP orders, int exact, bool wantEffect, SEXP cols = R_NilValue);

// Points `source` at the column list `cols` (NULL: none) after checking that
// its entries from..from + count - 1 are columns of the source; returns the
// list's length, or the source's columns without one.
std::int64_t useColumnList(SEXP cols, int from, int count, OpenSource& source);

// Every column of responseMat ordered once, for the calls of one scan: an
// external pointer that holds responseMat.
SEXP responseOrders(SEXP responseMat, int threadCount);

// A double matrix left unfilled, for results whose every cell a scan writes.
Rcpp::NumericMatrix resultMatrix(int rows, int cols);
// The same, of integers (a law matrix).
Rcpp::IntegerMatrix integerResultMatrix(int rows, int cols);

// For the other scan boundaries: the genotype rows check, the orders of
// `orders` (made by responseOrders() of this responseMat, else an error),
// the interrupt poll between batches, vectors whose every element the
// caller writes, and a named list of the handles in `items`.
void checkGenotypeRows(int genotypeRows, int nSamples);
const std::vector<ColumnOrder>* heldOrders(SEXP orders, const Rcpp::NumericMatrix& responseMat);
void pollForInterrupt(void* data);
Rcpp::NumericVector doubleVector(R_xlen_t length);
Rcpp::IntegerVector integerVector(R_xlen_t length);
Rcpp::List resultList(const std::vector<std::pair<const char*, SEXP>>& items);

// Every SNP's levels (NA for a missing genotype), level counts, rows with a
// genotype and lowest far codes, as one call of a scan converts them from
// any source; for the tests.
Rcpp::List genotypeLevels(SEXP genotype, SEXP missing);

#endif
