#' ordix: genome-wide Jonckheere-Terpstra trend tests
#'
#' Tests every (response, SNP) pair for a monotone trend of the response
#' across the ordered genotype groups (0, 1, 2 copies of an allele), with
#' the Jonckheere-Terpstra statistic counted exactly and its tie-corrected
#' standardized form J*.
#'
#' - [jtScan()] runs the scan, for all pairs or the top SNPs of each
#'   response, on matrices, data frames, PLINK `.bed` files (BEDMatrix),
#'   bigstatsr FBMs and \pkg{Matrix} objects, in blocks, on OpenMP threads
#'   and on \pkg{future} workers.
#' - [print.jtScan()], [summary.jtScan()], [as.data.frame.jtScan()] and
#'   [plot.jtScan()] show and hand on its result; [jtPairPlot()] draws one
#'   pair; [jtLambda()] is the genomic inflation factor.
#' - `vignette("ordix")` walks through a scan of a real F2 intercross.
#'
#' @examples
#' data(ordixExample)
#' fit <- jtScan(ordixExample$response, ordixExample$genotype, top = 3)
#' as.data.frame(fit)
#' @keywords internal
#' @importFrom Rcpp sourceCpp
#' @useDynLib ordix, .registration = TRUE
"_PACKAGE"
