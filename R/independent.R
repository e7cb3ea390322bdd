#' Conditionally independent signals per response
#'
#' For every response significant in a permutation table (its `q.value` at
#' most `fdr`), finds the SNPs that carry independent associations, the way
#' tensorQTL's `map_independent` and FastQTL's conditional pass do: a
#' forward pass adds signals one by one, each found by the permutation scan
#' of the response conditioned on the signals so far, and a backward pass
#' re-tests each signal conditioned on all the others.
#'
#' @inheritParams jtPermutationScan
#' @param permutationTable The result of [jtPermutationScan()] on the same
#'   `response`, `genotype`, covariates and cis window; its significant
#'   responses are searched and its best SNP of each is the first signal.
#' @param permutations Shuffles of each conditional scan; by default those of
#'   `permutationTable`.
#' @param fdr The false discovery rate that makes a response significant; by
#'   default that of `permutationTable`.
#' @param maxSignals The most signals kept per response.
#'
#' @details
#' **Conditioning.** A response is conditioned on a set of SNPs by replacing
#' it with its least-squares residuals on an intercept, the covariates and
#' the SNPs' additive codes (a missing call takes the SNP's mean code over
#' the samples with a call), as [jtScan()] handles covariates: with
#' `covariateScale = "rank"` (the default) the residuals of the response's
#' normal scores, with `"raw"` those of the response itself, with or without
#' other covariates; ties of samples with equal responses, covariates and
#' codes are kept. The
#' residuals are then scanned by [jtPermutationScan()] over the response's
#' SNPs (its cis window when positions are given), with `permutations`
#' shuffles.
#'
#' **The threshold** is that of tensorQTL's independent mapping: the largest
#' `p.beta` of the significant responses of `permutationTable`.
#'
#' **Forward pass.** The first signal is the response's best SNP in
#' `permutationTable`. Each further step conditions on the signals found so
#' far and keeps the best SNP of the conditional scan as a new signal while
#' its `p.beta` is at most the threshold (and at most `maxSignals` signals).
#'
#' **Backward pass.** With two or more signals, each is dropped and the
#' response conditioned on the others; the best SNP of that scan is reported
#' for the signal's rank if its `p.beta` is at most the threshold, and the
#' signal is dropped otherwise (so ranks can have gaps, as tensorQTL's do;
#' a SNP reached from two ranks is reported at the first). A response with
#' one signal reports its row of `permutationTable`.
#'
#' **Reproducibility.** Each response's conditional scans draw their shuffles
#' from the response's own L'Ecuyer-CMRG stream (`future.seed = TRUE`), so
#' [set.seed()] gives the same signals under every [future::plan()]; with a
#' parallel plan the responses are spread over the workers.
#'
#' @return A data frame with one row per signal, ordered by response and
#'   `rank` (the signal's step in the forward pass, 1 for the response's
#'   best SNP):
#'   `response`, `rank`, `snp`, `snpIndex` (its column in `genotype`),
#'   `nSnps`, `z`, `p.nominal`, `permutations`, `p.perm`, `shape1`, `shape2`
#'   and `p.beta` of the scan that found it, conditioned on the response's
#'   other signals, and the signal's `effect`, `af`, `maSamples` and
#'   `maCount` (as in [jtScan()]'s long tables, of the response as that scan
#'   tested it); with positions also its `distance`, `snpChr` and `snpPos`.
#'   Attributes `threshold` (the p.beta threshold) and `fdr`.
#' @section Column names in tensorQTL:
#' The table stands where tensorQTL's `cis_independent` output does, with
#' the names of [jtPermutationScan()]: `response` ~ `phenotype_id`, `rank`
#' ~ `rank`, `snp` ~ `variant_id`, `nSnps` ~ `num_var`, `p.nominal` ~
#' `pval_nominal`, `p.perm` ~ `pval_perm`, `shape1`, `shape2` ~
#' `beta_shape1`, `beta_shape2`, `p.beta` ~ `pval_beta`. `z` (J* of the
#' conditioned response) takes the place of `slope` and `slope_se`;
#' `snpIndex` and `permutations` have no counterpart. FastQTL's conditional
#' pass and MatrixEQTL have no such table.
#' @seealso [jtPermutationScan()], [jtSignificantPairs()]
#' @examples
#' data(ordixExample)
#' g <- ordixExample$genotype
#' y <- ordixExample$response
#' # two signals planted in the first response
#' y[, 1] <- y[, 1] + 1.5 * g[, 3] - 1.2 * g[, 40]
#' set.seed(1)
#' perm <- jtPermutationScan(y, g, permutations = 100)
#' jtIndependentScan(y, g, perm, permutations = 100)
#' @export
jtIndependentScan <- function(response, genotype, permutationTable, covariates = NULL,
                              snpPositions = NULL, responsePositions = NULL,
                              cisDistance = 1e6, permutations = NULL, fdr = NULL,
                              maxSignals = 10, threads = 1, stopAfter = NULL, missing = NULL,
                              covariateScale = c("rank", "raw"), maf = NULL) {
  input <- scanInputs(response, genotype, missing)
  y <- input$y
  responseNames <- input$responseNames
  snpNames <- input$snpNames
  need <- c("response", "snp", "q.value", "p.beta")
  if (!is.data.frame(permutationTable) || !all(need %in% names(permutationTable))) {
    stop(paste("`permutationTable` must be a result of jtPermutationScan() on the same",
               "responses"), call. = FALSE)
  }
  if (is.null(permutations)) permutations <- attr(permutationTable, "permutations")
  permutations <- checkCount(permutations, "permutations", min = 10)
  if (is.null(fdr)) fdr <- attr(permutationTable, "fdr")
  if (is.null(fdr)) fdr <- 0.05
  fdr <- checkFdr(fdr)
  maxSignals <- checkCount(maxSignals, "maxSignals", min = 1)
  threads <- checkThreads(threads)
  stopAfter <- checkCount(stopAfter, "stopAfter", min = 1, allowNull = TRUE)
  covariateScale <- checkCovariateScale(covariateScale)
  maf <- checkMaf(maf)
  checkShuffleBlock(nrow(y), permutations, stopAfter)
  at <- match(as.character(permutationTable$response), responseNames)
  if (anyNA(at)) {
    stop(sprintf(paste("`permutationTable` has responses that are no column of `response`",
                       "(%s); give the table of a permutation scan of these responses"),
                 nameFew(permutationTable$response[is.na(at)])), call. = FALSE)
  }
  significant <- which(!is.na(permutationTable$q.value) & permutationTable$q.value <= fdr)
  threshold <- if (length(significant)) max(permutationTable$p.beta[significant]) else NA_real_
  # covariates checked (and their messages given) once for the whole run
  design <- if (is.null(covariates)) NULL else {
    invisible(residualizeResponses(y[, at[significant], drop = FALSE], covariates,
                                   covariateScale))
    covariates
  }
  cis <- cisSetup(snpPositions, responsePositions, cisDistance, snpNames, responseNames, threads)
  keep <- mafKeep(maf, input$source, nrow(y), input$dims[2L], threads)
  win <- scanWindows(cis, keep, ncol(y), input$dims[2L])
  first <- match(as.character(permutationTable$snp[significant]), snpNames)
  # a job reads its window where the genotype lies: a file is read by the
  # native scan (on a worker too, which opens it), a matrix travels as the
  # window's columns, another container as the window read here
  source <- input$source
  native <- nativeGenotype(source)
  file <- !is.null(unclass(source)$file)
  jobs <- lapply(seq_along(significant), function(k) {
    r <- at[significant[k]]
    cols <- win$order[seq.int(win$lo[r], length.out = max(0L, win$hi[r] - win$lo[r] + 1L))]
    cols <- as.integer(cols)
    own <- if (file) source
           else if (!is.null(native)) genotypeSource(native[, cols, drop = FALSE],
                                                     unclass(source)$missing)
           else genotypeSource(readBlock(source, cols), numeric(0))
    list(y = y[, r, drop = FALSE], source = own, cols = cols,
         at = if (file) cols else seq_along(cols), first = match(first[k], cols),
         row = permutationTable[significant[k], , drop = FALSE])
  })
  run <- function(job) {
    independentSignals(job, design, covariateScale, threshold, permutations, maxSignals,
                       threads, stopAfter)
  }
  parts <- withMissingCodeCheck(future.apply::future_lapply(jobs, run, future.seed = TRUE,
                                                            future.packages = "ordix"),
                                snpNames)
  columns <- c("rank", "snp", "snpIndex", "nSnps", "z", "p.nominal", "permutations",
               "p.perm", "shape1", "shape2", "p.beta", leadColumns)
  empty <- data.frame(response = character(0), rank = integer(0), snp = character(0),
                      snpIndex = integer(0), nSnps = integer(0), z = numeric(0),
                      p.nominal = numeric(0), permutations = integer(0), p.perm = numeric(0),
                      shape1 = numeric(0), shape2 = numeric(0), p.beta = numeric(0),
                      effect = numeric(0), af = numeric(0), maSamples = integer(0),
                      maCount = integer(0), stringsAsFactors = FALSE)
  rows <- lapply(seq_along(jobs), function(k) {
    part <- parts[[k]]
    if (!nrow(part)) return(NULL)
    part$snpIndex <- jobs[[k]]$cols[part$snpIndex]
    part$snp <- snpNames[part$snpIndex]
    cbind(data.frame(response = responseNames[at[significant[k]]], stringsAsFactors = FALSE),
          part[columns])
  })
  out <- do.call(rbind, c(list(empty), rows))
  rownames(out) <- NULL
  out <- withLeadPositions(out, cis, match(out$response, responseNames), out$snpIndex)
  structure(out, threshold = threshold, fdr = fdr)
}

# The forward and backward passes of one response. `job$source` holds the
# response's SNPs as columns `job$at` (its window `job$cols` of the
# genotype); snpIndex in the result is an entry of the window.
independentSignals <- function(job, covariates, scale, threshold, permutations, maxSignals,
                               threads, stopAfter) {
  # the exact laws behind p.nominal are freed when the response is done
  exactCacheSetup()
  on.exit(exactCacheFree(), add = TRUE)
  nSnps <- length(job$cols)
  win <- list(order = job$at, lo = 1L, hi = nSnps)
  # the missing-code warnings of the window's scans name genotype columns
  named <- function(w) {
    w$snps <- job$cols[match(w$snps, job$at)]
    warning(w)
    invokeRestart("muffleWarning")
  }
  # conditional permutation scan of the response given the SNPs `given`,
  # over the response's window, with a stream drawn as a permutation scan of
  # the one response draws it
  scanGiven <- function(given) {
    codes <- readBlock(job$source, job$at[given], warn = FALSE)
    for (j in seq_len(ncol(codes))) {
      miss <- is.na(codes[, j])
      if (any(miss)) codes[miss, j] <- mean(codes[!miss, j])
    }
    colnames(codes) <- paste0("signal", seq_len(ncol(codes)))
    x <- if (is.null(covariates)) as.data.frame(codes) else
      cbind(as.data.frame(if (is.null(dim(covariates))) list(covariate = covariates)
                          else covariates), as.data.frame(codes))
    resid <- suppressMessages(residualizeResponses(job$y, x, scale))
    dimnames(resid) <- NULL
    seeds <- streamSeeds(responseStreams(1L))
    best <- withCallingHandlers(
      permutationCore(resid, job$source, win, seeds, permutations, threads, stopAfter),
      ordixMissingCode = named)
    pPerm <- (1 + best$exceed) / (1 + as.numeric(best$used))
    pPerm[is.na(best$z)] <- NA_real_
    cbind(data.frame(snpIndex = match(best$snpIndex, job$at), nSnps = nSnps, z = best$z,
                     p.nominal = best$p, permutations = best$used, p.perm = pPerm,
                     shape1 = best$shape1, shape2 = best$shape2,
                     p.beta = stats::pbeta(best$p, best$shape1, best$shape2)),
          leadOf(resid, best$snpIndex))
  }
  # a signal's effect and allele counts, of the response as its scan tested it
  leadOf <- function(y, snp) as.data.frame(leadPairs(y, job$source, 1L, snp, threads))
  keep <- c("snpIndex", "nSnps", "z", "p.nominal", "permutations", "p.perm", "shape1",
            "shape2", "p.beta", leadColumns)
  first <- job$row
  first$snpIndex <- job$first
  adjusted <- if (is.null(covariates)) job$y
              else suppressMessages(residualizeResponses(job$y, covariates, scale))
  first[leadColumns] <- leadOf(adjusted, job$at[job$first])
  forward <- list(first[keep])
  signals <- job$first
  if (is.na(threshold) || is.na(job$first)) return(data.frame(rank = integer(0), first[0, keep]))
  while (length(signals) < maxSignals) {
    res <- scanGiven(signals)
    if (is.na(res$p.beta) || res$p.beta > threshold || res$snpIndex %in% signals) break
    forward[[length(forward) + 1L]] <- res[keep]
    signals <- c(signals, res$snpIndex)
  }
  if (length(signals) == 1L) return(data.frame(rank = 1L, forward[[1L]]))
  back <- lapply(seq_along(signals), function(k) {
    res <- scanGiven(signals[-k])
    if (is.na(res$p.beta) || res$p.beta > threshold) return(NULL)
    data.frame(rank = k, res[keep])
  })
  out <- do.call(rbind, back)
  if (is.null(out)) return(data.frame(rank = integer(0), first[0, keep]))
  # two ranks that lead to one SNP are one signal, reported at the first
  out[!duplicated(out$snpIndex), , drop = FALSE]
}
