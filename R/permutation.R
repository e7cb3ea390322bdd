#' Permutation-calibrated p-values per response
#'
#' For each response, finds its best SNP (largest |J*|) and calibrates that
#' best nominal p-value for the number of SNPs tested with the response, the
#' way FastQTL and tensorQTL do: the response's samples are shuffled
#' `permutations` times, each shuffle is scanned like the response, and a
#' beta distribution is fitted by maximum likelihood to the best p-values of
#' the shuffles. Every shuffle is one more response column of a native top-1
#' scan, so they run on every thread.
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
#'   `"storey"` estimates it as the share of `p.beta` above 0.5, doubled
#'   (Storey's estimator with lambda = 0.5, at most 1); or a number in (0, 1].
#'
#' @details
#' **Covariates** are handled as in [jtScan()]: each response is replaced by
#' its least-squares residuals on an intercept and the covariates, and the
#' residuals are shuffled, so every permutation keeps the covariates' effect
#' removed.
#'
#' **Which SNPs.** Without positions every SNP of `genotype` is tested with
#' every response. With `snpPositions` and `responsePositions` (in the forms
#' [jtScan()] takes) each response is tested only with its cis SNPs, and its
#' shuffles with the same SNPs; a response without cis SNPs gets `NA`.
#'
#' **p-values.** The best SNP (the ranking is by |J*|) has the two-sided
#' nominal p-value `p.nominal` that [jtScan()] gives that pair, from the
#' null law its rule picks (see "Which null law gives a p-value" in
#' [jtScan()]); the shuffles' best SNPs, for the beta fit, keep the normal
#' p-value of their J*. `p.perm` is (1 + number of shuffles whose best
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
#' @return A data frame with one row per response: `response`, `snp` (the
#'   best SNP), `snpIndex` (its column in `genotype`), `nSnps` (SNPs tested
#'   with the response), `z` (its J*), `p.nominal`, `permutations` (the
#'   shuffles drawn for it), `p.perm`, `shape1`,
#'   `shape2`, `p.beta` and `q.value`. Attributes `permutations` and `pi0`
#'   record the run.
#' @seealso [jtScan()]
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
                              missing = NULL) {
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
  stopAfter <- checkCount(stopAfter, "stopAfter", min = 1, allowNull = TRUE)
  responseNames <- input$responseNames
  snpNames <- input$snpNames
  if (!is.null(covariates)) y <- residualizeResponses(y, covariates)
  dimnames(y) <- NULL
  cis <- cisSetup(snpPositions, responsePositions, cisDistance, snpNames, responseNames)

  nResp <- ncol(y)
  if (is.null(cis)) {
    win <- list(order = seq_len(dims[2L]), lo = rep(1L, nResp), hi = rep(as.integer(dims[2L]), nResp))
  } else {
    win <- cisWindows(cis$snp, cis$response, cis$distance)
  }
  seeds <- streamSeeds(responseStreams(nResp))
  parallel <- !inherits(future::plan(), "sequential")
  workers <- if (parallel) max(1L, as.integer(future::nbrOfWorkers())) else 1L
  tasks <- permutationTasks(win, nrow(y), permutations, workers)
  parallel <- parallel && length(tasks) > 1L
  run <- function(task) {
    runPermutationTask(task, y, source, win, seeds, permutations, threads, stopAfter)
  }
  progress <- progressr::progressor(steps = length(tasks))
  parts <- withMissingCodeCheck(if (parallel) {
    future.apply::future_lapply(tasks, function(task) {
      out <- run(task)
      progress()
      out
    }, future.packages = "ordix", future.seed = NULL, future.scheduling = 1)
  } else {
    lapply(tasks, function(task) { out <- run(task); progress(); out })
  }, input$snpNames)
  best <- do.call(rbind, parts)
  best <- best[order(best$resp), , drop = FALSE]
  shapes <- t(vapply(best$permP, fitBetaShapes, numeric(2)))
  zObs <- best$z
  pNominal <- best$p
  used <- lengths(best$permZ)
  pPerm <- (1 + vapply(seq_len(nResp), function(r)
    sum(abs(best$permZ[[r]]) >= abs(zObs[r]), na.rm = TRUE), numeric(1))) / (1 + used)
  pPerm[is.na(zObs)] <- NA_real_
  pBeta <- stats::pbeta(pNominal, shapes[, 1L], shapes[, 2L])
  pi0Value <- if (identical(pi0, "storey")) storeyPi0(pBeta) else pi0
  q <- rep(NA_real_, nResp)
  ok <- !is.na(pBeta)
  q[ok] <- pmin(1, pi0Value * stats::p.adjust(pBeta[ok], "BH"))
  idx <- best$snpIndex
  structure(data.frame(response = responseNames, snp = snpNames[idx], snpIndex = idx,
                       nSnps = pmax(0L, win$hi - win$lo + 1L), z = zObs,
                       p.nominal = pNominal, permutations = used, p.perm = pPerm,
                       shape1 = shapes[, 1L],
                       shape2 = shapes[, 2L], p.beta = pBeta, q.value = q,
                       stringsAsFactors = FALSE),
            permutations = permutations, pi0 = pi0Value)
}

checkPi0 <- function(pi0) {
  if (identical(pi0, "storey")) return(pi0)
  if (!is.numeric(pi0) || length(pi0) != 1L || is.na(pi0) || pi0 <= 0 || pi0 > 1) {
    argError("pi0", "a number in (0, 1] or \"storey\"", pi0)
  }
  pi0
}

storeyPi0 <- function(p, lambda = 0.5) {
  p <- p[!is.na(p)]
  if (!length(p)) return(1)
  min(1, mean(p > lambda) / (1 - lambda))
}

# Runs `fun()` with the L'Ecuyer-CMRG generator in state `stream` (or seeded
# by `seed`), then gives the session back its own generator kind and state.
withStream <- function(fun, stream = NULL, seed = NULL) {
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = globalenv())
  kind <- RNGkind()
  on.exit({
    RNGkind(kind[1L], kind[2L], kind[3L])
    if (had) assign(".Random.seed", old, envir = globalenv())
    else rm(".Random.seed", envir = globalenv())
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

# Responses grouped into tasks: responses with the same SNP run share a
# native call, a task's columns stay near 64 MB, and with several future
# workers every worker gets a task. (The grouping cannot change a result:
# every response has its own stream and every column its own top SNP.)
permutationTasks <- function(win, nSamples, permutations, workers = 1L) {
  key <- paste(win$lo, win$hi)
  has <- which(win$hi >= win$lo)
  perTask <- max(1L, min(floor(2^23 / (nSamples * (permutations + 1))),
                         ceiling(length(has) / workers)))
  groups <- split(has, key[has])
  tasks <- unlist(lapply(groups, function(g) split(g, ceiling(seq_along(g) / perTask))),
                  recursive = FALSE)
  none <- which(win$hi < win$lo)
  c(unname(tasks), if (length(none)) list(none))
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

# Best |J*| of every response of a task and of each of its shuffles. With
# `stopAfter`, shuffles come in rounds and a response stops drawing once that
# many of its shuffles reach its own best |J*|; each round continues the
# numbering of every response's shuffles, so where it stops does not depend
# on the other responses of its task.
runPermutationTask <- function(task, y, genotype, win, seeds, permutations, threads,
                               stopAfter = NULL) {
  r1 <- task[1L]
  permZ <- rep(list(numeric(0)), length(task))
  if (win$hi[r1] < win$lo[r1]) {
    return(data.frame(resp = task, snpIndex = NA_integer_, z = NA_real_, p = NA_real_,
                      permZ = I(permZ), permP = I(permZ)))
  }
  cols <- win$order[win$lo[r1]:win$hi[r1]]
  g <- readBlock(genotype, cols)
  active <- seq_along(task)
  rounds <- permutationRounds(permutations, stopAfter)
  drawn <- 0L
  for (k in seq_along(rounds)) {
    # the first round scans each response itself before its shuffles
    lead <- if (k == 1L) 1L else 0L
    yy <- shuffleColumns(y[, task[active], drop = FALSE], seeds[, task[active], drop = FALSE],
                         rounds[k], first = drawn, withOriginal = lead == 1L, threads = threads)
    drawn <- drawn + rounds[k]
    res <- engineScan(yy, g, top = 1L, threads = threads)
    z <- res$z[1L, ]
    z[res$listed == 0L | is.nan(z)] <- NA_real_
    first <- (seq_along(active) - 1L) * (rounds[k] + lead)
    if (k == 1L) {
      zObs <- z[first + 1L]
      idx <- cols[res$snpIndex[1L, first + 1L]]
      idx[is.na(zObs)] <- NA_integer_
      # the best SNP's p-value from the law a scan of that pair uses
      pObs <- res$p[1L, first + 1L]
      pObs[is.na(zObs)] <- NA_real_
    }
    for (i in seq_along(active)) {
      permZ[[active[i]]] <- c(permZ[[active[i]]], z[first[i] + lead + seq_len(rounds[k])])
    }
    if (!is.null(stopAfter)) {
      reached <- vapply(active, function(a) sum(abs(permZ[[a]]) >= abs(zObs[a]), na.rm = TRUE), 0)
      active <- active[!is.na(zObs[active]) & reached < stopAfter]
    }
    if (!length(active)) break
  }
  data.frame(resp = task, snpIndex = idx, z = zObs, p = pObs, permZ = I(permZ),
             permP = I(lapply(permZ, function(v) 2 * stats::pnorm(-abs(v[!is.na(v)])))))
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
  nll <- function(s) {
    a <- exp(s[1L]); b <- exp(s[2L])
    -((a - 1) * logP + (b - 1) * log1P - length(p) * lbeta(a, b))
  }
  fit <- stats::optim(start, nll, method = "BFGS")
  exp(fit$par)
}
