#' ordix: genome-wide Jonckheere-Terpstra trend tests
#'
#' Tests every (response, SNP) pair for a monotone trend of the response
#' across the ordered genotype groups (0, 1, 2 copies of an allele), with
#' the Jonckheere-Terpstra statistic counted exactly and its tie-corrected
#' standardized form J*.
#'
#' @section Scans:
#' - [jtScan()] runs the scan on matrices, data frames, PLINK `.bed` files
#'   (BEDMatrix), bigstatsr FBMs and \pkg{Matrix} objects, in blocks, on
#'   OpenMP threads and on \pkg{future} workers: all pairs, the top SNPs of
#'   each response, the pairs below a p-value `threshold` (in memory or
#'   written to a file), or, with positions, a cis scan of the pairs within
#'   a window of each response (every cis pair can be streamed to files, one
#'   per chromosome, as tab-separated text or Parquet) and a trans scan of
#'   the other pairs (`scope`), with covariates. Its long tables carry an
#'   effect size and allele counts.
#' - [jtPermutationScan()] calibrates each response's best nominal p-value
#'   by permutations and a beta fit, as FastQTL and tensorQTL do, with
#'   q-values over the responses (eGenes; Storey's pi0 on request) and each
#'   response's nominal p-value threshold.
#' - [jtSignificantPairs()] lists the cis pairs below their response's
#'   threshold, from a cis scan in memory or on files.
#' - [jtIndependentScan()] finds the conditionally independent signals of
#'   each significant response by a forward-backward stepwise search.
#'
#' @section Reading files:
#' [jtReadPlink()] and [jtReadPgen()] open PLINK 1 and 2 genotypes (read
#' from disk block by block); [jtReadPhenotypes()] reads expression tables
#' such as tensorQTL's BED and [jtReadCovariates()] covariate files, both
#' put in the genotype's sample order by their ids. [main()] runs the same
#' steps from the command line (`ordix cis`, `cis-nominal`, `independent`,
#' `trans`).
#'
#' @section Results:
#' - [print.jtScan()] and [summary.jtScan()] describe a scan and count its
#'   hits (the summary prints the strongest responses and the totals);
#'   [as.data.frame.jtScan()] gives the long table (its help page lists the
#'   matching tensorQTL and MatrixEQTL column names).
#' - [plot.jtScan()] draws -log10 p along the genome, Q-Q plots and cis
#'   locus plots; [jtPairPlot()] draws one pair by genotype group.
#' - [jtLambda()] is the genomic inflation factor.
#' - The data set [ordixExample] has a small simulated scan to try them on;
#'   `vignette("ordix")` walks through a scan of a real F2 intercross and an
#'   eQTL analysis from files (cis, trans, permutations and independent
#'   signals).
#'
#' @section Options:
#' - `ordix.maxResultBytes`: the largest all-pairs result (J* and p, and J
#'   when kept, 8 bytes each per pair) a scan builds; a larger one is refused
#'   before any work, with its size and a pointer to `threshold` and `top`.
#'   By default half the physical memory (read from `/proc/meminfo`), or
#'   4 GiB where that cannot be read.
#' - `ordix.maxHitBytes`: the same bound for the table of a threshold scan
#'   (trans scans included). A threshold keeps about that share of the pairs
#'   where there is no effect, so a threshold near 1 keeps most of them, at
#'   some 85 bytes a row (240 while the table is put together; 16 a row of
#'   p-values and FDR when it goes to a `file`); a table over the bound is
#'   refused before any work, and one over 256 MB (in memory or on disk) is
#'   warned of.
#' - `ordix.blockBytes`, `ordix.blockWork`: the size of a block of SNP
#'   columns and of a native call (see `blockSize` in [jtScan()]).
#' - `ordix.cisFutureWork`: a cis scan under a parallel [future::plan()]
#'   goes to the workers from this much work on (default 1e9, about 0.08 s
#'   of a core): a sample update (cis pairs times samples) counts one, and a
#'   genotype cell read (SNPs within some window times samples) 20; a
#'   smaller scan runs in the session, where it costs less than the
#'   futures (under `plan(multisession)` on the workers' cores: `threads`
#'   times the workers, as many as the machine has). On `plan(multisession)`
#'   each task's responses and in-memory genotype (as 2-bit codes) reach
#'   the worker through files, in `/dev/shm` where the system has it, else
#'   in [tempdir()], removed with the scan; the futures' small messages
#'   wait about 40 ms in the session's socket unless
#'   `options(socketOptions = "no-delay")` is set before `plan()`.
#'
#' @examples
#' data(ordixExample)
#' fit <- jtScan(ordixExample$response, ordixExample$genotype, top = 3)
#' as.data.frame(fit)
#' @keywords internal
#' @importFrom Rcpp sourceCpp
#' @useDynLib ordix, .registration = TRUE
"_PACKAGE"
