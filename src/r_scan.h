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

#endif
