#' ordix: genome-wide Jonckheere-Terpstra trend tests
#'
#' Tests every (response, SNP) pair for a monotone trend of the response
#' across the ordered genotype groups.
#'
#' @keywords internal
#' @importFrom Rcpp sourceCpp
#' @useDynLib ordix, .registration = TRUE
"_PACKAGE"
