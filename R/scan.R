#' Jonckheere-Terpstra trend scan of responses against SNPs
#'
#' Tests every (response, SNP) pair for a monotone trend of the response
#' across the genotype groups, ordered by genotype code (for instance 0, 1, 2
#' copies of the minor allele). For each pair the samples with both values
#' present are grouped by code and the Jonckheere-Terpstra statistic J is
#' computed in exact integer arithmetic, together with its tie-corrected
#' standardized form J*, which is referred to the standard normal
#' distribution for a p-value.
#'
#' @param response The responses: a numeric matrix with one row per sample and
#'   one column per response (gene, metabolite, dose ...), a numeric vector
#'   (one response), or a data frame of numeric columns.
#' @param genotype The genotypes of the same samples in the same order: a
#'   numeric matrix with one column per SNP and codes such as 0/1/2 or `NA`,
#'   a data frame of numeric columns, or any matrix-like object that supports
#'   `dim()` and column subsetting `x[, j]`, such as a file-backed matrix from
#'   [genotypeFile()]. It is read block by block. Only the order of the codes
#'   matters.
#' @param top `NULL` (the default) to report every pair, or a whole number K
#'   to report only the K SNPs with the largest |J*| for each response. The
#'   ranking is by |J*| whatever the `alternative`; equal magnitudes rank the
#'   SNP that comes first in `genotype` first, and pairs whose J* is undefined
#'   (no spread in the response) rank after every number.
#' @param threads Number of OpenMP threads per scan, at least 1; capped at the
#'   cores available. Results are identical for every thread count.
#' @param alternative Direction of the trend the p-values are for:
#'   `"two.sided"`, `"increasing"` (the response rises with the genotype code,
#'   J* > 0) or `"decreasing"`.
#' @param raw `TRUE` to report the raw statistic J beside J*. It comes from
#'   the same pass over the data; only its matrix is extra.
#' @param threshold `NULL` (the default), or a p-value in (0, 1]: report only
#'   the pairs whose p-value (for `alternative`) is below it, as a long table
#'   with Benjamini-Hochberg FDR over every pair tested. The all-pairs
#'   matrices are never built, so this scales to any number of SNPs.
#'   Cannot be combined with `top`.
#' @param file With `threshold`: `NULL` to keep the hits in the result, or a
#'   path to write them to as tab-separated text with a header (gzip
#'   compressed when the name ends in `.gz`), block by block; the result then
#'   records the file and the counts only. The path is checked for writing
#'   before any work.
#' @param blockSize Number of SNP columns per block, or `NULL` to choose one
#'   that keeps a block near 32 MB (option `ordix.blockBytes`; a plain double
#'   matrix is scanned in place, without block copies) and, under a
#'   parallel [future::plan()], gives every worker a block. Each block is
#'   scanned in native calls of about 6e8 sample updates per thread (option
#'   `ordix.blockWork`), weighted by what the kernels cost for the SNPs'
#'   numbers of genotype levels, so that an interrupt is noticed within
#'   about a second for biallelic codes and dosages alike.
#'
#' @details
#' **Missing values.** A sample enters a pair only when both its response and
#' its genotype are present (`NA` or `NaN` is missing). A pair with fewer than
#' two genotype groups among those samples has no test: its J* and p-value
#' are `NA`, and in top mode it is never listed.
#'
#' **Blocks, progress and interrupts.** The SNP columns are scanned in blocks
#' of `blockSize` columns, one native scan per block, so only one block of
#' `genotype` is held as a double matrix at a time. Progress is reported
#' through \pkg{progressr}: wrap the call in `progressr::with_progress()` or
#' set `progressr::handlers(global = TRUE)` to see a bar. The scan can be
#' interrupted between blocks. The result does not depend on the block size.
#'
#' **Parallel and distributed scans.** With a parallel [future::plan()] set
#' (for instance `plan(multisession)`, a cluster of other hosts, or a
#' scheduler backend), the blocks are sent to the workers with
#' \pkg{future.apply}. Each worker receives only its own block; a
#' [genotypeFile()] is not shipped at all: each worker reads its own column
#' range from the file, which must then be visible to the workers under the
#' same path. The result is identical to the one from a single process.
#'
#' **Threshold scans.** With `threshold`, each block's pairs with
#' p < `threshold` are kept (ordered by SNP, then response) and every pair
#' with a p-value is counted. The `FDR` column is `p.adjust(p, "BH", n =
#' nTests)` over the kept pairs: it is the Benjamini-Hochberg value of the
#' whole scan wherever it is at most `threshold` (all pairs with a smaller
#' p-value are kept), and above that an upper bound of it.
#' With `file`, the hits of each block are staged in binary next to `file`
#' and written once the scan is done, when the FDR is known.
#'
#' **Threads.** `threads` is passed to the parallel region of each call; the
#' process-wide OpenMP setting is left as it was. A forked child process
#' (`parallel::mclapply()`, `future::plan(multicore)`) scans on one thread,
#' since the OpenMP runtime's threads do not survive the fork.
#'
#' @return An object of class `"jtScan"`, a list with
#' \describe{
#'   \item{`statistic`}{J*. All pairs: a SNPs x responses matrix with the SNP
#'     and response names as dimnames. Top mode: a rank x responses matrix,
#'     row r holding the r-th best SNP of each response, `NA` past the SNPs
#'     listed.}
#'   \item{`p.value`}{Normal-approximation p-values of J* for `alternative`,
#'     shaped like `statistic`.}
#'   \item{`raw`}{The raw statistic J in the same layout, or `NULL` unless
#'     `raw = TRUE`.}
#'   \item{`snpIndex`, `snp`}{Top mode only: 1-based column numbers and names
#'     of the listed SNPs in `genotype`, `NA` past the SNPs listed.}
#'   \item{`snpNames`, `responseNames`}{Names of all SNPs and responses
#'     (`snp1`, ... and `response1`, ... when the inputs have none).}
#'   \item{`nTests`, `responseTests`}{Pairs with a p-value, in the whole
#'     scan and per response.}
#'   \item{`top`, `alternative`, `nSamples`, `call`}{How the scan was run.}
#' }
#' A threshold scan gives `mode = "hits"` and the table `hits` (see
#' [as.data.frame.jtScan()]) instead of the matrices, with `threshold` and
#' `file`.
#' Use [print()], [summary()], [as.data.frame()] and [plot()] on it.
#'
#' @seealso [plot.jtScan()], [jtPairPlot()], [as.data.frame.jtScan()],
#'   [genotypeFile()], the data set [ordixExample].
#' @examples
#' data(ordixExample)
#' fit <- jtScan(ordixExample$response, ordixExample$genotype)
#' fit
#' summary(fit)
#' head(as.data.frame(fit))
#'
#' # only the three strongest SNPs of each response, with the raw J
#' best <- jtScan(ordixExample$response, ordixExample$genotype, top = 3,
#'                raw = TRUE)
#' as.data.frame(best)
#'
#' # a one-sided question for one response given as a vector
#' jtScan(ordixExample$response[, "geneA"], ordixExample$genotype,
#'        top = 5, alternative = "increasing")
#'
#' # the pairs with p below 1e-3, with FDR, written to a compressed file
#' out <- file.path(tempdir(), "hits.tsv.gz")
#' hits <- jtScan(ordixExample$response, ordixExample$genotype,
#'                threshold = 1e-3, file = out)
#' hits
#' head(read.delim(out))
#'
#' \donttest{
#' # spread the blocks over two local R sessions
#' oplan <- future::plan(future::multisession, workers = 2)
#' par <- jtScan(ordixExample$response, ordixExample$genotype, blockSize = 50)
#' future::plan(oplan)
#' identical(par$statistic, fit$statistic)
#' }
#' @export
jtScan <- function(response, genotype, top = NULL, threads = 1,
                   alternative = c("two.sided", "increasing", "decreasing"),
                   raw = FALSE, blockSize = NULL, threshold = NULL, file = NULL) {
  call <- match.call()
  y <- asResponseMatrix(response)
  dims <- checkGenotype(genotype)
  top <- checkCount(top, "top", min = 0, allowNull = TRUE)
  threads <- checkThreads(threads)
  alternative <- checkChoice(alternative, "alternative",
                             c("two.sided", "increasing", "decreasing"))
  raw <- checkFlag(raw, "raw")
  blockSize <- checkCount(blockSize, "blockSize", min = 1, allowNull = TRUE)
  threshold <- checkThreshold(threshold, top, file)
  file <- checkOutFile(file, threshold)
  if (dims[1L] != nrow(y)) {
    stop(sprintf(paste("`response` and `genotype` must have the same samples (rows):",
                       "`response` has %d, `genotype` has %.0f"), nrow(y), dims[1L]),
         call. = FALSE)
  }
  if (ncol(y) == 0L) stop("`response` must have at least one column, not 0", call. = FALSE)
  if (dims[2L] == 0) stop("`genotype` must have at least one SNP column, not 0", call. = FALSE)
  if (dims[2L] > .Machine$integer.max) {
    stop("`genotype` has more SNP columns than R can index", call. = FALSE)
  }
  checkSampleNames(rownames(y), tryCatch(rownames(genotype), error = function(e) NULL))

  responseNames <- colnames(y)
  if (is.null(responseNames)) responseNames <- paste0("response", seq_len(ncol(y)))
  snpNames <- tryCatch(colnames(genotype), error = function(e) NULL)
  if (is.null(snpNames)) snpNames <- paste0("snp", seq_len(dims[2L]))
  dimnames(y) <- NULL

  if (!is.null(threshold)) {
    return(hitScan(y, genotype, threshold, file, alternative, threads, blockSize,
                   snpNames, responseNames, call))
  }
  # a top count beyond the SNPs lists them all, as that many does; capping it
  # keeps a huge count from becoming a huge allocation
  res <- blockScan(y, genotype, top = if (!is.null(top)) min(top, as.integer(dims[2L])),
                   raw = raw, threads = threads, blockSize = blockSize,
                   alternative = alternative)
  newJtScan(res, top, alternative, snpNames, responseNames, nrow(y), call)
}

checkThreshold <- function(threshold, top, file) {
  if (is.null(threshold)) {
    if (!is.null(file)) {
      stop("`file` needs `threshold`: only a threshold scan writes its pairs to a file",
           call. = FALSE)
    }
    return(NULL)
  }
  if (!is.numeric(threshold) || length(threshold) != 1L || is.na(threshold) ||
      threshold <= 0 || threshold > 1) {
    argError("threshold", "a single p-value in (0, 1] or NULL", threshold)
  }
  if (!is.null(top)) {
    stop("`top` and `threshold` cannot be combined: give one of them", call. = FALSE)
  }
  as.double(threshold)
}

# Sample names are compared only when both inputs have them: a different
# order of the same samples is the mistake this catches.
checkSampleNames <- function(a, b) {
  if (is.null(a) || is.null(b) || identical(a, b)) return(invisible())
  i <- which(a != b)[1L]
  stop(sprintf(paste("`response` and `genotype` name their samples differently",
                     "(row %d: \"%s\" and \"%s\"); put both in the same sample order"),
               i, a[i], b[i]), call. = FALSE)
}

newJtScan <- function(res, top, alternative, snpNames, responseNames, nSamples, call) {
  out <- list(top = top, alternative = alternative, nSamples = nSamples,
              snpNames = snpNames, responseNames = responseNames, call = call,
              nTests = sum(res$tests),
              responseTests = stats::setNames(res$tests, responseNames))
  dn <- if (is.null(top)) list(snpNames, responseNames) else list(NULL, responseNames)
  name <- function(m) {
    if (!is.null(m)) dimnames(m) <- dn
    m
  }
  out$statistic <- name(res$z)
  out$p.value <- name(res$p)
  out$raw <- name(res$raw)
  if (!is.null(top)) {
    index <- name(res$snpIndex)
    out$snpIndex <- index
    out$snp <- matrix(snpNames[index], nrow(index), ncol(index), dimnames = dn)
  }
  structure(out, class = "jtScan")
}
