#' Permutation-calibrated p-values per response
#'
#' For each response, finds its best SNP (largest |J*|) and calibrates that
#' best nominal p-value for the number of SNPs tested with the response, the
#' way FastQTL and tensorQTL do: the response's samples are shuffled
#' `permutations` times, each shuffle is scanned like the response, and a
#' beta distribution is fitted by maximum likelihood to the best p-values of
#' the shuffles. A response and all its shuffles are shuffled and scanned
#' (top-1) natively by one thread, many responses at a time over `threads`
#' threads (with fewer responses than threads, one after another over all
#' of them); a file-backed genotype is read from its file by the scan.
#'
#' @inheritParams jtScan
#' @param permutations Number of shuffles of each response, at least 10.
#' @param cisDistance With positions: the largest distance in base pairs
#'   between a SNP and the span of a response for the pair to be tested.
#' @param stopAfter `NULL` (the default) to draw all `permutations` shuffles
#'   for every response, or a whole number S: shuffles are drawn in rounds
#'   (100, then as many again as drawn so far) and a response stops once S of
#'   its shuffles reach its best |J*| (adaptive permutations: a response far
#'   from significance needs few shuffles). `p.perm` and the beta fit then
#'   use the shuffles drawn; column `permutations` says how many.
#' @param pi0 Proportion of responses without an association used for the
#'   q-values: `1` (the default) gives Benjamini-Hochberg adjusted `p.beta`;
#'   `"storey"` estimates it from `p.beta` as the qvalue package does by
#'   default: for lambda = 0.05, 0.10, ..., 0.95, pi0(lambda) is the share of
#'   `p.beta` at or above lambda divided by 1 - lambda; a cubic smoothing spline
#'   with 3 degrees of freedom ([stats::smooth.spline()]) is fitted to
#'   pi0(lambda) against lambda, and its value at lambda = 0.95, at most 1,
#'   is the estimate (1 where it is not positive); or a number in (0, 1].
#'
#' @details
#' **Covariates** are handled as in [jtScan()]: each response is replaced by
#' its least-squares residuals on an intercept and the covariates (of its
#' normal scores with `covariateScale = "rank"`, the default), and the
#' residuals are shuffled, so every permutation keeps the covariates' effect
#' removed. Samples with equal responses and equal covariates keep their tie.
#'
#' **Which SNPs.** Without positions every SNP of `genotype` (every SNP
#' whose minor allele frequency is at least `maf`, see [jtScan()]) is tested
#' with every response; `nSnps` counts the SNPs tested. With `snpPositions` and `responsePositions` (in the forms
#' [jtScan()] takes) each response is tested only with its cis SNPs, and its
#' shuffles with the same SNPs; a response without cis SNPs gets `NA`.
#'
#' **p-values.** The best SNP (the ranking is by |J*|) has the two-sided
#' nominal p-value `p.nominal` that [jtScan()] gives that pair, from the
#' null law its rule picks (see "Which null law gives a p-value" in
#' [jtScan()]); the shuffles' best SNPs, for the beta fit, take their
#' p-values by the same rule, so that the fit and `p.nominal` share their
#' law. `p.perm` is (1 + number of shuffles whose best
#' |J*| reaches the response's) / (1 + shuffles drawn), never below
#' 1 / (1 + `permutations`). `p.beta` is the upper tail of the fitted beta
#' distribution at `p.nominal`, which resolves p-values far below what the
#' shuffles alone can; `shape1`, `shape2` are its fitted parameters. When
#' fewer than two shuffles have a testable best SNP, `p.beta` is `NA`.
#'
#' **Reproducibility.** Each response has its own L'Ecuyer-CMRG stream (the
#' kind of parallel-safe streams `future.seed = TRUE` uses), all derived from
#' one draw of the session's generator; two draws from a response's stream
#' make the 64-bit seed of its shuffles. The shuffles themselves are drawn
#' natively: shuffle number p of a response (from 0) is a Fisher-Yates
#' shuffle of its samples driven by xoshiro256**, whose four state words are
#' outputs 4p + 1 to 4p + 4 of splitmix64 started at the response's seed,
#' with bounded draws by Lemire's unbiased multiply-and-reject method. A
#' shuffle therefore depends on the seed and its number only, so the same
#' [set.seed()] gives the same results for every thread count, every
#' grouping of the responses and every [future::plan()]; with a parallel
#' plan the responses are spread over the workers. The session's generator
#' kind is left as it was; its state advances by that one draw. Early
#' stopping keeps this: its rounds draw each response's shuffles in the
#' order of a run without `stopAfter`, so a response that is stopped has
#' used the first shuffles of that run, and one that is never stopped gets
#' exactly its results.
#'
#' **Per-response nominal thresholds.** A pair of a response with a SNP is
#' significant when its nominal p-value is at most the response's
#' `p.nominal.threshold` (tensorQTL's `pval_nominal_threshold`): the p.beta
#' threshold at false discovery rate `fdr` across the responses (midway
#' between the largest `p.beta` with `q.value <= fdr` and the smallest above,
#' attribute `pBetaThreshold`) turned into each response's nominal scale by
#' its fitted beta quantile, `qbeta(pBetaThreshold, shape1, shape2)`.
#' [jtSignificantPairs()] lists those pairs from a cis scan. With no response
#' significant the thresholds are `NA`.
#'
#' @param fdr False discovery rate of the per-response nominal thresholds, a
#'   number in (0, 1).
#' @param groups `NULL`, or phenotype groups (the splicing clusters of an sQTL
#'   scan, the probes of a gene): one group id per column of `response`, or a
#'   data frame whose first two columns are the response ids and their
#'   groups. Then every response of a group is shuffled alike and the table
#'   has one row per group, as tensorQTL's group mode: the group's response
#'   with the largest |J*| and its best SNP, and `p.perm` and the beta fit
#'   from each shuffle's best |J*| over all the group's responses and their
#'   SNPs; the q-values are over the groups. Cannot be combined with
#'   `stopAfter`.
#' @return A data frame with one row per response: `response`, `snp` (the
#'   best SNP), `snpIndex` (its column in `genotype`), `nSnps` (SNPs tested
#'   with the response), `z` (its J*), `p.nominal`, `permutations` (the
#'   shuffles drawn for it), `p.perm`, `shape1`,
#'   `shape2`, `p.beta`, `q.value` and `p.nominal.threshold`; with positions
#'   the best SNP's `distance`, `snpChr` and `snpPos`; then the best pair's
#'   `effect`, `af`, `maSamples` and `maCount` as the long tables of
#'   [jtScan()] define them (of the response as tested, after covariates).
#'   With `groups`,
#'   one row per group instead, in the order the groups first appear: `group`
#'   first and `groupSize` (its responses) after `nSnps`, `response` naming
#'   the group's best response and `nSnps` counting that response's SNPs.
#'   Attributes
#'   `permutations`, `pi0`, `fdr` and `pBetaThreshold` record the run.
#' @section Column names in tensorQTL:
#' The columns match those of tensorQTL's (and FastQTL's) permutation
#' output: `response` ~ `phenotype_id`, `snp` ~ `variant_id`, `nSnps` ~
#' `num_var`, `p.nominal` ~ `pval_nominal`, `p.perm` ~ `pval_perm`,
#' `shape1`, `shape2` ~ `beta_shape1`, `beta_shape2`, `p.beta` ~
#' `pval_beta`, `q.value` ~ `qval`, `p.nominal.threshold` ~
#' `pval_nominal_threshold`; with `groups`, `group` ~ `group_id` and
#' `groupSize` ~ `group_size`. `z` (J*, a standardized rank statistic)
#' has no direct analogue (tensorQTL reports a regression `slope` and
#' `slope_se`), nor do `snpIndex` and `permutations` (tensorQTL draws a fixed
#' number for every phenotype). MatrixEQTL has no permutation table.
#' @seealso [jtScan()], [jtSignificantPairs()], [jtIndependentScan()]
#' @examples
#' data(ordixExample)
#' set.seed(1)
#' perm <- jtPermutationScan(ordixExample$response, ordixExample$genotype,
#'                           permutations = 200)
#' perm
#'
#' # cis: give every response a span (here a made-up one on chromosome 1)
#' genes <- data.frame(response = colnames(ordixExample$response), chr = "1",
#'                     start = 1e6, end = 2e6)
#' snps <- ordixExample$map
#' jtPermutationScan(ordixExample$response, ordixExample$genotype,
#'                   permutations = 100, snpPositions = snps,
#'                   responsePositions = genes, cisDistance = 2e7)
#' @export
jtPermutationScan <- function(response, genotype, permutations = 1000, covariates = NULL,
                              snpPositions = NULL, responsePositions = NULL,
                              cisDistance = 1e6, threads = 1, pi0 = 1, stopAfter = NULL,
                              missing = NULL, fdr = 0.05, covariateScale = c("rank", "raw"),
                              maf = NULL, groups = NULL) {
  input <- scanInputs(response, genotype, missing)
  # the exact laws behind p.nominal are freed when the scan ends
  exactCacheSetup()
  on.exit(exactCacheFree(), add = TRUE)
  source <- input$source
  y <- input$y
  dims <- input$dims
  permutations <- checkCount(permutations, "permutations", min = 10)
  threads <- checkThreads(threads)
  pi0 <- checkPi0(pi0)
  fdr <- checkFdr(fdr)
  stopAfter <- checkCount(stopAfter, "stopAfter", min = 1, allowNull = TRUE)
  covariateScale <- checkCovariateScale(covariateScale)
  maf <- checkMaf(maf)
  responseNames <- input$responseNames
  snpNames <- input$snpNames
  checkShuffleBlock(nrow(y), permutations, stopAfter)
  group <- responseGroups(groups, responseNames)
  if (!is.null(group) && !is.null(stopAfter)) {
    stop(paste("`stopAfter` cannot be combined with `groups`: a group's shuffles are",
               "compared over all its responses, so every response draws them all"),
         call. = FALSE)
  }
  if (!is.null(covariates)) y <- residualizeResponses(y, covariates, covariateScale)
  dimnames(y) <- NULL
  cis <- cisSetup(snpPositions, responsePositions, cisDistance, snpNames, responseNames, threads)
  keep <- mafKeep(maf, source, nrow(y), dims[2L], threads)
  win <- scanWindows(cis, keep, ncol(y), dims[2L])
  nResp <- ncol(y)
  # the responses of a group share their group's stream, so each shuffle
  # moves all of them alike
  seeds <- if (is.null(group)) streamSeeds(responseStreams(nResp))
           else streamSeeds(responseStreams(length(group$names)))[, group$of, drop = FALSE]
  best <- withMissingCodeCheck(permutationCore(y, source, win, seeds, permutations, threads,
                                               stopAfter, keepShuffles = !is.null(group)),
                               input$snpNames)
  lens <- pmax(0L, win$hi - win$lo + 1L)
  if (!is.null(group)) best <- groupBest(best, group$of, length(group$names))
  shapes <- cbind(best$shape1, best$shape2)
  zObs <- best$z
  pNominal <- best$p
  used <- best$used
  pPerm <- (1 + best$exceed) / (1 + as.numeric(used))
  pPerm[is.na(zObs)] <- NA_real_
  pBeta <- stats::pbeta(pNominal, shapes[, 1L], shapes[, 2L])
  pi0Value <- if (identical(pi0, "storey")) storeyPi0(pBeta) else pi0
  q <- rep(NA_real_, length(pBeta))
  ok <- !is.na(pBeta)
  q[ok] <- pmin(1, pi0Value * stats::p.adjust(pBeta[ok], "BH"))
  pBetaThreshold <- betaThreshold(pBeta, q, fdr)
  idx <- best$snpIndex
  out <- data.frame(response = responseNames[best$resp], snp = snpNames[idx], snpIndex = idx,
                    nSnps = lens[best$resp], z = zObs,
                    p.nominal = pNominal, permutations = used, p.perm = pPerm,
                    shape1 = shapes[, 1L],
                    shape2 = shapes[, 2L], p.beta = pBeta, q.value = q,
                    p.nominal.threshold = stats::qbeta(pBetaThreshold, shapes[, 1L],
                                                       shapes[, 2L]),
                    stringsAsFactors = FALSE)
  out <- withLeadPositions(out, cis, best$resp, idx)
  out <- cbind(out, as.data.frame(leadPairs(y, source, best$resp, idx, threads)))
  if (!is.null(group)) {
    out <- cbind(data.frame(group = group$names, stringsAsFactors = FALSE), out)
    out$groupSize <- tabulate(group$of, length(group$names))
    out <- out[c("group", "response", "snp", "snpIndex", "nSnps", "groupSize",
                 setdiff(names(out), c("group", "response", "snp", "snpIndex", "nSnps",
                                       "groupSize")))]
  }
  structure(out, permutations = permutations, pi0 = pi0Value, fdr = fdr,
            pBetaThreshold = pBetaThreshold,
            cisDistance = if (is.null(cis)) Inf else cis$distance)
}

# The group of each response as `groups` gives it: one value per column of
# `response` in its order, or a data frame whose first two columns are the
# response ids and their groups (tensorQTL's phenotype groups). Groups are
# numbered in the order they first appear. NULL without groups.
responseGroups <- function(groups, responseNames) {
  if (is.null(groups)) return(NULL)
  if (is.data.frame(groups)) {
    if (ncol(groups) < 2L) {
      argError("groups", "a group per response or a data frame of response ids and groups",
               groups)
    }
    ids <- as.character(groups[[1L]])
    at <- match(responseNames, ids)
    if (anyNA(at)) {
      stop(sprintf(paste("`groups` gives no group to the responses %s; every response needs",
                         "one (a group of its own for a response alone)"),
                   nameFew(responseNames[is.na(at)])), call. = FALSE)
    }
    groups <- groups[[2L]][at]
  }
  if (!(is.atomic(groups) || is.factor(groups)) || length(groups) != length(responseNames)) {
    stop(sprintf(paste("`groups` must give one group per response (%d), or be a data frame",
                       "of response ids and groups"), length(responseNames)), call. = FALSE)
  }
  groups <- as.character(groups)
  if (anyNA(groups)) {
    stop(sprintf("`groups` has no group for the response %s", nameFew(responseNames[is.na(groups)])),
         call. = FALSE)
  }
  names <- unique(groups)
  list(of = match(groups, names), names = names)
}

# One row per group, in the layout of permutationCore(): its response with
# the largest |J*| (the first of equals), and the group's shuffles: shuffle
# k's best |J*| over all the group's responses, which moved together, so
# that p.perm and the beta fit calibrate the best of the whole group; the fit
# takes the p-value of that best pair by the scan's law, as an ungrouped
# response's does.
groupBest <- function(best, group, nGroups) {
  shuffles <- abs(attr(best, "shuffles"))
  shuffleP <- attr(best, "shuffleP")
  rows <- lapply(seq_len(nGroups), function(k) {
    members <- which(group == k)
    lead <- members[which.max(abs(best$z[members]))]
    if (!length(lead)) lead <- members[1L]
    z <- shuffles[, members, drop = FALSE]
    # the first of equal maxima, as for the group's own best
    at <- apply(z, 1L, function(v) if (all(is.na(v))) NA_integer_ else which.max(v))
    rowsAt <- seq_len(nrow(z))
    most <- z[cbind(rowsAt, at)]
    p <- shuffleP[, members, drop = FALSE][cbind(rowsAt, at)]
    row <- best[lead, , drop = FALSE]
    row$used <- length(most)
    row$exceed <- sum(most >= abs(row$z), na.rm = TRUE)
    shapes <- fitBetaShapes(p[!is.na(most)])
    row$shape1 <- shapes[1L]
    row$shape2 <- shapes[2L]
    row
  })
  do.call(rbind, rows)
}

checkFdr <- function(fdr) {
  if (!is.numeric(fdr) || length(fdr) != 1L || is.na(fdr) || fdr <= 0 || fdr >= 1) {
    argError("fdr", "a number in (0, 1)", fdr)
  }
  fdr
}

# The p.beta threshold of the responses at false discovery rate `fdr`, as
# tensorQTL takes it from the q-values: midway between the largest p.beta
# with q <= fdr and the smallest with q > fdr (the largest significant one
# when every response is significant); NA when none is.
betaThreshold <- function(pBeta, q, fdr) {
  ok <- !is.na(pBeta) & !is.na(q)
  lower <- pBeta[ok & q <= fdr]
  if (!length(lower)) return(NA_real_)
  upper <- pBeta[ok & q > fdr]
  if (!length(upper)) return(max(lower))
  (max(lower) + min(upper)) / 2
}

# A response's largest round of shuffles (and the response itself) is one
# samples x shuffles matrix; its size is checked in doubles before any
# integer arithmetic on it can overflow.
checkShuffleBlock <- function(nSamples, permutations, stopAfter) {
  rounds <- permutationRounds(permutations, stopAfter)
  cells <- as.numeric(nSamples) * (max(as.numeric(rounds)) + 1)
  if (cells > .Machine$integer.max) {
    most <- floor(.Machine$integer.max / max(1, nSamples)) - 1
    if (!is.null(stopAfter)) most <- 2 * most
    stop(sprintf(paste("`permutations` = %d with %d samples needs a %.0f-cell matrix of shuffles",
                       "for one response, more than R's matrices hold; use at most %.0f",
                       "permutations"),
                 permutations, nSamples, cells, most), call. = FALSE)
  }
  invisible()
}

checkPi0 <- function(pi0) {
  if (identical(pi0, "storey")) return(pi0)
  if (!is.numeric(pi0) || length(pi0) != 1L || is.na(pi0) || pi0 <= 0 || pi0 > 1) {
    argError("pi0", "a number in (0, 1] or \"storey\"", pi0)
  }
  pi0
}

# Storey's pi0 as qvalue computes it by default: pi0(lambda) = share of p
# at or above lambda / (1 - lambda) over a grid of lambda, smoothed by a cubic
# smoothing spline of 3 degrees of freedom, read at the largest lambda and
# capped at 1. The smoother trades the bias of a small lambda against the
# variance of a large one. A smoothed value that is not positive (p-values
# that are not p-values, or very few of them) gives 1, the conservative
# choice.
storeyPi0 <- function(p, lambda = seq(0.05, 0.95, 0.05)) {
  p <- p[!is.na(p)]
  if (!length(p)) return(1)
  raw <- vapply(lambda, function(l) mean(p >= l) / (1 - l), numeric(1))
  smooth <- stats::predict(stats::smooth.spline(lambda, raw, df = 3), x = max(lambda))$y
  if (!is.finite(smooth) || smooth <= 0) return(1)
  min(1, smooth)
}

# Runs `fun()` with the L'Ecuyer-CMRG generator in state `stream` (or seeded
# by `seed`), then gives the session back its own generator kind and state.
withStream <- function(fun, stream = NULL, seed = NULL) {
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = globalenv())
  kind <- RNGkind()
  on.exit({
    if (had) {
      # the seed's first word encodes the kinds, so this restores them too,
      # without RNGkind()'s warning about a non-uniform "Rounding" sampler
      assign(".Random.seed", old, envir = globalenv())
    } else {
      withCallingHandlers(RNGkind(kind[1L], kind[2L], kind[3L]), warning = function(w) {
        if (grepl("Rounding", conditionMessage(w), fixed = TRUE)) invokeRestart("muffleWarning")
      })
      rm(".Random.seed", envir = globalenv())
    }
  })
  RNGkind("L'Ecuyer-CMRG")
  if (is.null(stream)) set.seed(seed) else assign(".Random.seed", stream, envir = globalenv())
  fun()
}

# One L'Ecuyer-CMRG stream per response, streams of the kind future.seed uses:
# one draw from the session's generator seeds the first stream and the
# others follow by nextRNGStream(). The session's generator is left as it
# was, less that one draw.
responseStreams <- function(n) {
  seed <- sample.int(.Machine$integer.max, 1L)
  withStream(function() {
    s <- get(".Random.seed", envir = globalenv())
    out <- vector("list", n)
    for (i in seq_len(n)) {
      s <- parallel::nextRNGStream(s)
      out[[i]] <- s
    }
    out
  }, seed = seed)
}

# Seed of each response's native shuffles: two 32-bit words drawn from its
# stream (runif() of L'Ecuyer-CMRG is a multiple of 1 / (2^32 - 208), so
# floor(u * 2^32) is a whole number in [0, 2^32)); a 2 x n matrix.
streamSeeds <- function(streams) {
  if (!length(streams)) return(matrix(0, 2L, 0L))
  withStream(function() {
    vapply(streams, function(s) {
      assign(".Random.seed", s, envir = globalenv())
      floor(stats::runif(2L) * 2^32)
    }, numeric(2))
  }, stream = streams[[1L]])
}

# Shuffles `first` .. `first + shuffles - 1` of each column of `y`, drawn
# natively from the column's seed (a column of `seeds`): a samples x
# (withOriginal + shuffles) block per column, the column itself first when
# `withOriginal`. A shuffle depends only on its seed and its number, so the
# rounds of early stopping continue the shuffles of one full run.
shuffleColumns <- function(y, seeds, shuffles, first = 0L, withOriginal = FALSE, threads = 1L) {
  storage.mode(y) <- "double"
  .Call(ordix_shuffle, y, seeds, as.integer(shuffles), as.integer(first), withOriginal,
        as.integer(threads))
}

# The permutation scan of every response over its window (`win`: SNP order
# `order`, response r's SNPs order[lo[r]:hi[r]]): per response its best SNP
# (a column of the genotype), J* and nominal p-value, the shuffles drawn
# (`used`), how many of them reach its best |J*| (`exceed`) and the fitted
# beta shapes. Responses go to the native scan in calls of many responses
# each, which shuffles and scans them on its threads; with a parallel future
# plan the calls are spread over the workers.
# With `keepShuffles`, attribute "shuffles" holds every shuffle's best J*
# (shuffles x responses), for the groups' maxima, and "shuffleP" its
# p-value by the scan's law.
permutationCore <- function(y, source, win, seeds, permutations, threads, stopAfter,
                            keepShuffles = FALSE) {
  nResp <- ncol(y)
  lens <- pmax(0L, win$hi - win$lo + 1L)
  rounds <- as.integer(permutationRounds(permutations, stopAfter))
  parallel <- !inherits(future::plan(), "sequential")
  workers <- if (parallel) max(1L, as.integer(future::nbrOfWorkers())) else 1L
  native <- nativeGenotype(source)
  file <- !is.null(unclass(source)$file)
  calls <- permutationCalls(lens, nrow(y), permutations, threads, workers,
                            blocks = is.null(native) || (parallel && !file))
  parallel <- parallel && length(calls) > 1L
  progress <- progressr::progressor(steps = nResp)
  jobOf <- function(ids) permutationJob(ids, y, seeds, win, source, native, ship = parallel)
  run <- function(job) runPermutationCall(job, rounds, threads, stopAfter, keepShuffles)
  parts <- if (parallel) {
    # a worker gets its call's responses, seeds and genotype columns only
    # (a file-backed genotype: the file's description, and it reads them
    # itself), in waves of about 128 MB of those and a call per worker at
    # least, so that only those blocks are in memory at once
    cells <- vapply(calls, function(ids) {
      as.numeric(nrow(y)) * (length(ids) + if (file) 0 else sum(lens[ids]))
    }, numeric(1))
    waves <- split(seq_along(calls),
                   permutationWaves(cells, permutationLimits[["waveCells"]], workers))
    unlist(lapply(waves, function(k) {
      out <- future.apply::future_lapply(lapply(calls[k], jobOf), runPermutationCall,
                                         rounds = rounds, threads = threads,
                                         stopAfter = stopAfter, keepShuffles = keepShuffles,
                                         future.packages = "ordix",
                                         future.seed = NULL, future.scheduling = 1)
      progress(amount = sum(lengths(calls[k])))
      out
    }), recursive = FALSE)
  } else {
    lapply(calls, function(ids) {
      out <- run(jobOf(ids))
      progress(amount = length(ids))
      out
    })
  }
  best <- do.call(rbind, parts)
  o <- order(best$resp)
  out <- best[o, , drop = FALSE]
  if (keepShuffles) {
    for (a in c("shuffles", "shuffleP")) {
      attr(out, a) <- do.call(cbind, lapply(parts, attr, a))[, o, drop = FALSE]
    }
  }
  out
}

# The sizes that cut a permutation scan into native calls and future waves:
# a call's work per thread (sample updates, about a second), its shuffles'
# best J* (cells), the genotype columns it reads or ships as a block (cells
# of doubles, 64 MB), and a wave's responses and columns on the workers
# (cells of doubles, 128 MB).
permutationLimits <- c(workPerThread = 4e9, shuffleCells = 2^22, blockCells = 2^23,
                       waveCells = 2^24)

# Consecutive responses grouped into native calls within permutationLimits,
# so that progress is reported and interrupts are seen between calls (the
# genotype columns count only when a call reads or ships them as a block,
# `blocks`), and with several future workers a call per worker at least.
# (The grouping cannot change a result: every response has its own stream
# and every column its own top SNP.)
permutationCalls <- function(lens, nSamples, permutations, threads, workers, blocks) {
  n <- length(lens)
  cost <- as.numeric(nSamples) * lens * (permutations + 1)
  most <- max(1L, min(floor(permutationLimits[["shuffleCells"]] / (permutations + 1)),
                      ceiling(n / workers)))
  budget <- permutationLimits[["workPerThread"]] * max(1L, threads)
  cells <- if (blocks) as.numeric(nSamples) * lens else numeric(n)
  calls <- list()
  start <- 1L
  while (start <= n) {
    end <- start
    work <- cost[start]
    block <- cells[start]
    while (end < n && end - start + 1L < most && work + cost[end + 1L] <= budget &&
           block + cells[end + 1L] <= permutationLimits[["blockCells"]]) {
      end <- end + 1L
      work <- work + cost[end]
      block <- block + cells[end]
    }
    calls[[length(calls) + 1L]] <- start:end
    start <- end + 1L
  }
  if (workers > 1L && length(calls) %% workers != 0L) {
    # every worker gets as many calls, of about equal work: cut the
    # responses where their summed work crosses each share
    k <- min(n, ceiling(length(calls) / workers) * workers)
    at <- cumsum(cost + 1) / sum(cost + 1)
    piece <- pmin(k, pmax(1L, ceiling(at * k - 1e-9)))
    calls <- unname(split(seq_len(n), piece))
  }
  calls
}

# Sizes of the rounds of shuffles: all at once, or with early stopping 100
# first and then as many again as were drawn so far, up to the total.
permutationRounds <- function(permutations, stopAfter) {
  if (is.null(stopAfter)) return(permutations)
  rounds <- integer(0)
  while (sum(rounds) < permutations) {
    rounds <- c(rounds, min(permutations - sum(rounds), max(100L, sum(rounds))))
  }
  rounds
}

# Consecutive calls grouped into waves of at most `budget` cells each, but
# of a multiple of `workers` calls (so that no worker waits on the others
# within a wave); returns each call's wave number.
permutationWaves <- function(cells, budget, workers) {
  wave <- integer(length(cells))
  k <- 1L
  used <- 0
  count <- 0L
  for (i in seq_along(cells)) {
    if (count >= workers && count %% workers == 0L && used + cells[i] > budget) {
      k <- k + 1L
      used <- 0
      count <- 0L
    }
    wave[i] <- k
    used <- used + cells[i]
    count <- count + 1L
  }
  wave
}

# What one call needs and nothing more: its responses' columns and seeds,
# their windows as runs of one column list, and the genotype the native scan
# reads them from: the genotype itself where it lies (a matrix, or a file's
# description, which a worker opens), or, to ship a matrix to a worker or
# for a container the native scan does not read, the call's columns as a
# block (read in R, with missing codes applied, for such containers).
permutationJob <- function(ids, y, seeds, win, source, native, ship = FALSE) {
  lens <- pmax(0L, win$hi[ids] - win$lo[ids] + 1L)
  global <- unlist(lapply(seq_along(ids), function(k) {
    r <- ids[k]
    if (lens[k]) win$order[win$lo[r]:win$hi[r]]
  }), use.names = FALSE)
  global <- as.integer(global)
  start <- c(0, cumsum(as.numeric(lens)))[seq_along(ids)]
  job <- list(ids = ids, y = y[, ids, drop = FALSE], seeds = seeds[, ids, drop = FALSE],
              global = global, start = start, length = as.integer(lens))
  src <- unclass(source)
  if (!is.null(native) && (!ship || !is.null(src$file))) {
    job$g <- native
    job$cols <- global
    job$missing <- if (length(src$missing)) as.double(src$missing)
  } else {
    have <- sort(unique(global))
    job$g <- if (is.null(native)) readBlock(source, have) else native[, have, drop = FALSE]
    job$cols <- match(global, have)
    # codes read in R have their missing calls applied and looked at
    job$missing <- if (is.null(native)) numeric(0)
                   else if (length(src$missing)) as.double(src$missing)
  }
  job
}

# One native call: every response of the job and its shuffles scanned over
# its window; per response its best SNP (a genotype column), J*, p-value and
# the shuffles' summary: shuffles drawn, how many reach the response's best
# |J*|, and the beta shapes fitted to their best p-values (normal p-values
# of their J*). A SNP whose lowest code looks like a missing-call code
# signals an "ordixMissingCode" warning.
runPermutationCall <- function(job, rounds, threads, stopAfter = NULL, keepShuffles = FALSE) {
  res <- .Call(ordix_permute, job$y, job$seeds, job$g, job$missing, job$cols, job$start,
               job$length, rounds, if (is.null(stopAfter)) 0L else as.integer(stopAfter), 1L,
               as.integer(threads))
  if (length(res$lowEntry)) {
    at <- !duplicated(job$global[res$lowEntry])
    warning(structure(class = c("ordixMissingCode", "warning", "condition"),
                      list(message = "possible missing-call codes in `genotype`", call = NULL,
                           snps = job$global[res$lowEntry][at], codes = res$lowCode[at])))
  }
  # the shuffles' best p-values by the law p.nominal comes from (the
  # engine's, unless every pair has the normal law: 2 * pnorm(-|J*|)) and
  # the count of those reaching the response's |J*| come from the threads
  shapes <- vapply(seq_along(job$ids), function(r) {
    used <- seq_len(res$drawn[r])
    fitBetaShapes(res$permP[used, r][!is.na(res$permZ[used, r])])
  }, numeric(2))
  snp <- job$global[job$start + res$snpIndex]
  out <- data.frame(resp = job$ids, snpIndex = snp, z = res$z, p = res$p, used = res$drawn,
                    exceed = res$exceed, shape1 = shapes[1L, ], shape2 = shapes[2L, ])
  if (keepShuffles) {
    attr(out, "shuffles") <- res$permZ
    attr(out, "shuffleP") <- res$permP
  }
  out
}

# Beta shapes fitted by maximum likelihood to the shuffles' best p-values,
# started from the method of moments; NA when fewer than two are testable.
fitBetaShapes <- function(p) {
  if (length(p) < 2L) return(c(NA_real_, NA_real_))
  p <- pmin(pmax(p, .Machine$double.xmin), 1 - .Machine$double.eps)
  m <- mean(p)
  v <- stats::var(p)
  common <- if (v > 0) max(m * (1 - m) / v - 1, 1e-3) else 1
  start <- log(c(m * common, (1 - m) * common))
  logP <- sum(log(p))
  log1P <- sum(log1p(-p))
  # the search stays among shapes a best p-value can have; at extreme shapes
  # lbeta()'s series correction underflows to 0, which is its right value,
  # so its warning says nothing about the fit
  bounds <- log(c(1e-4, 1e9))
  start <- pmin(pmax(start, bounds[1L]), bounds[2L])
  # optim()'s L-BFGS-B with the negative log-likelihood
  #   -((a - 1) * logP + (b - 1) * log1P - length(p) * lbeta(a, b))
  # and its gradient in closed form (d lbeta(a, b) / da = digamma(a) -
  # digamma(a + b)) evaluated in C, in the same arithmetic
  fit <- suppressWarnings(.Call(ordix_betaFit, start, logP, log1P, as.double(length(p)), bounds))
  exp(fit)
}

#' Significant cis pairs at per-response nominal thresholds
#'
#' Lists the pairs of a cis scan whose nominal p-value is at most their
#' response's `p.nominal.threshold` from [jtPermutationScan()], the way
#' tensorQTL's significant pairs are taken from its nominal pass and its
#' permutation table.
#'
#' @param cisScan The result of a cis [jtScan()] (with `snpPositions` and
#'   `responsePositions`), in memory or written to files (read back one
#'   file at a time, so that a scan streamed to one file per chromosome
#'   needs memory for one chromosome's pairs only), or a data frame of pairs
#'   with columns `response` and `p.value`.
#' @param permutationTable The result of [jtPermutationScan()] for the same
#'   responses (and the same cis window).
#' @return The rows of the cis table whose `p.value` is at most their
#'   response's threshold, in the table's order, with the columns of the cis
#'   table and `p.nominal.threshold`. Responses missing from
#'   `permutationTable` or without a threshold give no rows (a message says
#'   how many). A trans scan or table, a permutation table that shares no
#'   response with `cisScan`, or one computed over another window (another
#'   `cisDistance`, or positions on one side only), is refused: its
#'   thresholds are those of other tests. This is
#'   tensorQTL's table of significant pairs (its cis-nominal columns, listed
#'   in [as.data.frame.jtScan()], and `pval_nominal_threshold`).
#' @examples
#' data(ordixExample)
#' y <- ordixExample$response
#' y[, 1] <- y[, 1] + 2 * ordixExample$genotype[, 3]
#' genes <- data.frame(response = colnames(y), chr = "1", start = 1e6, end = 2e6)
#' set.seed(1)
#' perm <- jtPermutationScan(y, ordixExample$genotype, permutations = 200,
#'                           snpPositions = ordixExample$map,
#'                           responsePositions = genes, cisDistance = 2e7)
#' cis <- jtScan(y, ordixExample$genotype, snpPositions = ordixExample$map,
#'               responsePositions = genes, cisDistance = 2e7)
#' jtSignificantPairs(cis, perm)
#' @export
jtSignificantPairs <- function(cisScan, permutationTable) {
  if (!is.data.frame(permutationTable) ||
      !all(c("response", "p.nominal.threshold") %in% names(permutationTable))) {
    stop(paste("`permutationTable` must be a result of jtPermutationScan() (with column",
               "`p.nominal.threshold`)"), call. = FALSE)
  }
  checkSignificantInputs(cisScan, permutationTable)
  thresholdOf <- function(pairs) {
    permutationTable$p.nominal.threshold[match(as.character(pairs$response),
                                               as.character(permutationTable$response))]
  }
  below <- function(pairs) {
    threshold <- thresholdOf(pairs)
    !is.na(threshold) & !is.na(pairs$p.value) & pairs$p.value <= threshold
  }
  if (inherits(cisScan, "jtScan") && isHitScan(cisScan)) {
    # a scan written to files is filtered file by file, never read whole
    out <- hitRows(cisScan, below)
  } else {
    pairs <- if (is.data.frame(cisScan)) cisScan
             else if (inherits(cisScan, "jtScan")) as.data.frame(cisScan)
             else argError("cisScan", "a cis jtScan() result or a data frame of pairs", cisScan)
    if (!all(c("response", "p.value") %in% names(pairs))) {
      stop(paste("`cisScan` must hold the pairs of a cis scan (columns `response` and",
                 "`p.value`); run jtScan() with `snpPositions` and `responsePositions`"),
           call. = FALSE)
    }
    out <- pairs[which(below(pairs)), , drop = FALSE]
  }
  out$p.nominal.threshold <- thresholdOf(out)
  rownames(out) <- NULL
  out
}

# The per-response thresholds hold for the cis pairs of the responses they
# were computed for, in the window they were computed in: a trans or
# all-pairs table, a permutation table of other responses or of another
# window would select pairs by thresholds that are not theirs.
checkSignificantInputs <- function(cisScan, permutationTable) {
  if (inherits(cisScan, "jtScopes")) {
    stop(paste("`cisScan` holds both the cis and the trans parts of a scan; give its cis",
               "part, `cisScan$cis`"), call. = FALSE)
  }
  if (inherits(cisScan, "jtScan")) {
    if (identical(cisScan$scope, "trans")) {
      stop(paste("`cisScan` is a trans scan, but the thresholds of `permutationTable` are for",
                 "cis pairs; give the cis scan of the same responses (jtScan() with",
                 "`snpPositions` and `responsePositions`)"), call. = FALSE)
    }
    responses <- cisScan$responseNames
    # a scan without positions tests each response against every SNP, as a
    # permutation scan without positions does
    window <- if (identical(cisScan$scope, "cis")) cisScan$cisDistance else Inf
  } else if (is.data.frame(cisScan)) {
    if (all(c("responseChr", "responsePos") %in% names(cisScan))) {
      stop(paste("`cisScan` is a trans table (it has the columns responseChr and responsePos),",
                 "but the thresholds of `permutationTable` are for cis pairs"), call. = FALSE)
    }
    responses <- unique(as.character(cisScan$response))
    window <- NULL
  } else {
    return(invisible())
  }
  have <- as.character(permutationTable$response)
  missing <- setdiff(responses, have)
  if (length(responses) && length(missing) == length(responses)) {
    stop(sprintf(paste("`permutationTable` has none of the responses of `cisScan` (%s); its",
                       "own are %s: give the permutation scan of the same responses"),
                 nameFew(responses), nameFew(have)), call. = FALSE)
  }
  d <- attr(permutationTable, "cisDistance")
  if (!is.null(d) && !is.null(window) && !identical(as.double(d), as.double(window))) {
    windowOf <- function(x) if (is.finite(x)) sprintf("cisDistance = %s", format(x))
                            else "every SNP (no positions)"
    stop(sprintf(paste("`permutationTable` was computed over %s and `cisScan` over %s: the",
                       "thresholds hold only for the window they were computed in"),
                 windowOf(d), windowOf(window)), call. = FALSE)
  }
  if (length(missing)) {
    message(sprintf("%d response%s of `cisScan` %s no row in `permutationTable` (%s): no pairs",
                    length(missing), if (length(missing) == 1L) "" else "s",
                    if (length(missing) == 1L) "has" else "have", nameFew(missing)))
  }
  invisible()
}

# The lead pair of each row of a permutation or independent table (response
# `resp`, a column of `y`, with SNP `snp`, a genotype column or NA): its
# effect and its SNP's allele counts as the nominal tables give them, from
# one native cis pass whose windows are each response's lead SNP alone.
leadPairs <- function(y, source, resp, snp, threads) {
  n <- length(resp)
  out <- list(effect = rep(NA_real_, n), af = rep(NA_real_, n),
              maSamples = rep(NA_integer_, n), maCount = rep(NA_integer_, n))
  ok <- which(!is.na(snp) & !is.na(resp))
  if (!length(ok)) return(out)
  native <- nativeGenotype(source)
  src <- unclass(source)
  cols <- as.integer(snp[ok])
  if (is.null(native)) {
    g <- readBlock(source, cols, warn = FALSE)
    cols <- seq_along(cols)
    missing <- numeric(0)
  } else {
    g <- native
    missing <- if (length(src$missing)) as.double(src$missing) else numeric(0)
  }
  storage.mode(y) <- "double"
  k <- seq_along(ok)
  r <- nativeCis(y, g, cols, resp[ok], k, k, 0L, NULL, "two.sided", threads, 0L,
                 missing = missing)
  # a window's pair comes back as (its response column, its place in the list)
  at <- ok[r$snp]
  out$effect[at] <- r$effect
  alleles <- r$snp - (r$firstSnp - 1L)
  out$af[at] <- r$af[alleles]
  out$maSamples[at] <- r$maSamples[alleles]
  out$maCount[at] <- r$maCount[alleles]
  out
}

leadColumns <- c("effect", "af", "maSamples", "maCount")

# The lead SNP's distance to its response's span, chromosome and position,
# as the cis tables give them, when the scan has positions.
withLeadPositions <- function(tab, cis, resp, snp) {
  if (is.null(cis)) return(tab)
  ok <- which(!is.na(snp) & !is.na(resp))
  distance <- rep(NA_real_, nrow(tab))
  if (length(ok)) {
    distance[ok] <- spanDistance(cis$snp$a, cis$response$a, cis$response$b, snp[ok], resp[ok])
  }
  tab$distance <- distance
  tab$snpChr <- as.character(cis$snp$chr)[snp]
  tab$snpPos <- cis$snp$a[snp]
  tab
}
