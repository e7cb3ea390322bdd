# Block-wise scanning: the SNP columns are cut into blocks, each block is one
# native call, and the blocks' results are put back together so that the
# outcome is exactly what one call over all columns returns. One call per
# block keeps memory bounded, lets progress be reported and lets the user
# interrupt between blocks; the same blocks can go to future workers.

alternatives <- c("two.sided", "increasing", "decreasing")

# One native call of the one-pass scan over `count` columns of `g` from
# column `from` (0-based) on: mode 0 every pair, 1 top lists, 2 the pairs
# with p below `threshold`. J*, p-values, counts of tested pairs (and raw J
# when asked) all come from its threads; `exact` is exactCode()'s code, and
# with 1 or 2 the law of each p-value comes too (`law`).
# With `into` (all pairs), list(z, p, raw) of the whole scan's matrices, the
# call writes its cells into rows intoRow + 1, ... of those, in place: they
# are fresh matrices that only blockScan() holds.
nativeScan <- function(y, g, mode, top, threshold, alternative, raw, threads,
                       from = 0L, count = ncol(g), into = NULL, intoRow = 0L, exact = 0L) {
  .Call(ordix_scan, y, g, mode, as.integer(top), as.double(threshold),
        match(alternative, alternatives) - 1L, raw, as.integer(threads),
        as.integer(from), as.integer(count), into, as.integer(intoRow), as.integer(exact))
}

scanMode <- function(top, threshold) {
  if (!is.null(threshold)) 2L else if (!is.null(top)) 1L else 0L
}

# Relative cost per SNP of the pair kernels by number of genotype levels,
# measured per sample update against the three-level tile kernel (see
# bench/RESULTS.md) on the loop kernels: many-level tiles up to 64 levels,
# bucketed prefix counts or a Fenwick tree beyond. The register kernels of
# the AVX-512BW build and the bucketed kernel cost less than these weights
# say, so on such builds the calls are shorter than they need to be.
levelCost <- function(levels) {
  ifelse(levels <= 3, 1,
         ifelse(levels <= 64, 3 + 0.185 * levels, 20 + 5 * log2(pmax(levels, 64) / 64)))
}
# by distinct codes 0 to 256 (the native count stops at 256)
levelCostTable <- levelCost(0:256)

# The native calls of `count` columns of `g` from column `from` on: runs of
# SNPs whose weighted cost stays within `budget` three-level SNPs, so that
# one call of a many-level block takes no longer than one of a biallelic
# block and an interrupt waits at most one call. Returns the runs' first
# columns (0-based, in g) and lengths.
costRuns <- function(g, from, count, budget, threads) {
  # levels never exceed the samples: a block that fits at that cost is one call
  if (count * levelCost(nrow(g)) <= budget) return(list(from = from, count = count))
  cost <- levelCostTable[.Call(ordix_levelCounts, g, as.integer(threads), as.integer(from),
                               as.integer(count)) + 1L]
  if (sum(cost) <= budget) return(list(from = from, count = count))
  run <- cumsum(cost) %/% max(1, budget)
  len <- tabulate(match(run, unique(run)))
  list(from = from + c(0L, cumsum(len)[-length(len)]), count = len)
}

# One block of the scan, columns from + 1 to from + count of `g`, whose
# first is SNP `first` (1-based) of the scan: a few native calls (see
# costRuns()), as a list of their results with the scan's 1-based SNP
# indices (`first` of each is its first SNP). All-pairs parts are rows of
# the result; top parts are lists; threshold parts are the hits, by SNP then
# response.
scanBlock <- function(y, g, from, count, first, top, threshold, alternative, raw, threads,
                      budget = Inf, into = NULL, exact = 0L) {
  mode <- scanMode(top, threshold)
  runs <- if (is.finite(budget)) costRuns(g, from, count, budget, threads)
          else list(from = from, count = count)
  lapply(seq_along(runs$from), function(k) {
    n <- runs$count[k]
    # a block lists at most its own SNPs: a huge `top` is no huge allocation
    s <- nativeScan(y, g, mode, if (mode == 1L) min(top, n) else 0L,
                    if (mode == 2L) threshold else 0, alternative, raw, threads,
                    runs$from[k], n, into, first - 1L + runs$from[k] - from, exact)
    s$first <- as.integer(first + runs$from[k] - from)
    if (mode != 0L) s$snpIndex <- s$snpIndex + (s$first - 1L)
    s
  })
}

# Merges two top lists by the ranking of a single scan: larger |J*| first,
# equal magnitudes by lower SNP index, NaN after every number. Every SNP of
# the overall list is in its own part's list, so ranking the union and
# keeping the first `top` of each column gives the single-scan list.
mergeTop <- function(a, b, top) {
  nResp <- ncol(a$z)
  outRows <- min(top, nrow(a$z) + nrow(b$z))
  z <- rbind(a$z, b$z)
  keep <- !is.na(rbind(a$snpIndex, b$snpIndex))
  colId <- col(z)[keep]
  v <- z[keep]
  id <- rbind(a$snpIndex, b$snpIndex)[keep]
  nan <- is.nan(v)
  o <- order(colId, nan, ifelse(nan, 0, -abs(v)), id)
  colId <- colId[o]
  rank <- sequence(tabulate(colId, nResp))
  take <- rank <= outRows
  at <- cbind(rank[take], colId[take])
  pick <- function(x) {
    m <- matrix(NA_real_, outRows, nResp)
    m[at] <- x[keep][o][take]
    m
  }
  snpIndex <- matrix(NA_integer_, outRows, nResp)
  snpIndex[at] <- id[o][take]
  law <- NULL
  if (!is.null(a$law)) {
    law <- matrix(NA_integer_, outRows, nResp)
    law[at] <- rbind(a$law, b$law)[keep][o][take]
  }
  list(z = pick(z), p = pick(rbind(a$p, b$p)),
       raw = if (!is.null(a$raw)) pick(rbind(a$raw, b$raw)), law = law,
       snpIndex = snpIndex, listed = pmin(tabulate(colId, nResp), outRows),
       tests = a$tests + b$tests)
}

# The work of one block, run in this session or on a future worker. A task
# carries its own genotype block, or only its column range when `handle` is a
# file-backed genotype that the worker reads itself.
runTask <- function(task, y, top, threshold, alternative, raw, threads, budget,
                    handle = NULL, into = NULL, exact = 0L) {
  first <- task$cols[1L]
  if (!is.null(task$whole)) {
    return(scanBlock(y, task$whole, first - 1L, length(task$cols), first, top, threshold,
                     alternative, raw, threads, budget, into, exact))
  }
  g <- if (is.null(task$g)) readBlock(handle, task$cols) else task$g
  scanBlock(y, g, 0L, ncol(g), first, top, threshold, alternative, raw, threads, budget, into,
            exact)
}

# A plain double matrix is scanned where it lies, block by block, with no
# copy; anything else is read into double blocks first, and so is a matrix
# with missing-call codes to replace or negative codes to look at (one pass
# over it, no copy). Returns the matrix, or NULL.
inPlaceMatrix <- function(genotype) {
  src <- if (inherits(genotype, "ordixGenotype")) unclass(genotype) else list(x = genotype)
  x <- src$x
  if (length(src$missing) || !is.matrix(x) || !is.double(x) || is.object(x)) return(NULL)
  if (length(x) && suppressWarnings(min(x, na.rm = TRUE)) < 0) return(NULL)
  x
}

# Work of one native call, in three-level SNPs: about 6e8 sample updates per
# thread (well under a second), so that an interrupt is seen within a second;
# at least one tile of 32 SNPs.
callBudget <- function(nSamples, nResp, threads = 1L) {
  max(32, floor(getOption("ordix.blockWork", 6e8) * threads / max(1, nSamples * nResp)))
}

defaultBlockSize <- function(nSamples, nResp, nSnps, workers, threads = 1L, inPlace = FALSE) {
  # about 32 MB of doubles per block: the genotype block plus its result
  # rows; a genotype scanned in place has no block copies
  size <- if (inPlace) Inf
          else floor(getOption("ordix.blockBytes", 2^25) / (8 * max(1, nSamples + nResp)))
  # at least 256 SNPs, which keeps the one sort of each response per block a
  # small part of the block's work; the block's native calls are cut further
  # by cost (costRuns())
  size <- min(size, max(256, callBudget(nSamples, nResp, threads)))
  # enough blocks to give every worker work
  if (workers > 1L) size <- min(size, ceiling(nSnps / workers))
  as.integer(max(1, min(size, nSnps)))
}

# The block-wise scan behind jtScan(). All pairs: J* (`z`), p-values (`p`)
# and raw J (`raw`, NULL unless asked for), SNPs x responses. Top mode: the
# same as rank x responses lists with 1-based `snpIndex` (NA past `listed`).
# Threshold mode: the hits as vectors `response`, `snpIndex`, `n`, `J`, `z`,
# `p`, ordered by SNP then response, or nothing when `sink` took them block
# by block. Always `tests`, the pairs with a p-value per response. With
# `exact` (exactCode()'s 1 or 2), `law`: the law of each p-value (engine
# codes, in the layout of `p`; a vector in threshold mode). Each is exactly
# what one native call over all SNP columns gives.
blockScan <- function(y, genotype, top = NULL, raw = FALSE, threads = 1L,
                      blockSize = NULL, threshold = NULL, alternative = "two.sided",
                      sink = NULL, exact = 0L) {
  nSnps <- as.integer(dim(genotype)[2L])
  nResp <- ncol(y)
  mode <- scanMode(top, threshold)
  parallel <- !inherits(future::plan(), "sequential")
  workers <- if (parallel) max(1L, as.integer(future::nbrOfWorkers())) else 1L
  whole <- if (!parallel) inPlaceMatrix(genotype)
  inPlace <- !is.null(whole)
  if (is.null(blockSize)) {
    blockSize <- defaultBlockSize(nrow(y), nResp, nSnps, workers, threads, inPlace)
  }
  budget <- callBudget(nrow(y), nResp, threads)
  starts <- if (nSnps > 0L) seq.int(1L, nSnps, by = blockSize) else 1L
  ranges <- lapply(starts, function(s) seq.int(s, length.out = min(blockSize, nSnps - s + 1L)))
  if (nSnps == 0L) ranges <- list(integer(0))
  parallel <- parallel && length(ranges) > 1L
  handle <- if (parallel && shipsHandle(genotype)) genotype

  # one progress step per SNP, so that the steps are the work and a handler
  # such as progressr's "cli" can show the time left
  progress <- progressr::progressor(steps = max(1L, nSnps))
  # the parts are taken in as they arrive, so that only the result and the
  # blocks in flight are held: all-pairs rows are written into the result
  # matrices (in place: they are this frame's alone), top lists merged into
  # one, hits appended or handed to `sink`
  z <- p <- rawJ <- law <- acc <- NULL
  # in this session an all-pairs scan writes straight into its result
  into <- if (mode == 0L && !parallel) {
    list(.Call(ordix_resultMatrix, nSnps, nResp), .Call(ordix_resultMatrix, nSnps, nResp),
         if (raw) .Call(ordix_resultMatrix, nSnps, nResp),
         if (exact > 0L) matrix(0L, nSnps, nResp))
  }
  hits <- list()
  tests <- numeric(nResp)
  # a wave is a few blocks per worker: only that many blocks are read into
  # memory at a time, and the user can interrupt between waves
  wave <- if (parallel) 4L * workers else 1L
  for (first in seq.int(1L, length(ranges), by = wave)) {
    ids <- first:min(first + wave - 1L, length(ranges))
    tasks <- lapply(ranges[ids], function(cols) {
      if (inPlace) return(list(cols = cols, whole = whole))
      list(cols = cols, g = if (is.null(handle)) readBlock(genotype, cols))
    })
    parts <- if (parallel) {
      future.apply::future_lapply(tasks, runTask, y = y, top = top, threshold = threshold,
                                  alternative = alternative, raw = raw, threads = threads,
                                  budget = budget, handle = handle, exact = exact,
                                  future.packages = "ordix", future.seed = NULL,
                                  future.scheduling = 1)
    } else {
      lapply(tasks, runTask, y = y, top = top, threshold = threshold,
             alternative = alternative, raw = raw, threads = threads, budget = budget,
             into = into, exact = exact)
    }
    rm(tasks)
    for (k in seq_along(ids)) for (part in parts[[k]]) {
      tests <- tests + part$tests
      if (mode == 0L && !is.null(into)) {
        # written in place
      } else if (mode == 0L) {
        if (nrow(part$z) == nSnps) {
          # one part holds the whole scan: it is the result
          z <- part$z
          p <- part$p
          rawJ <- part$raw
          law <- part$law
        } else {
          if (is.null(z)) {
            z <- matrix(0, nSnps, nResp)
            p <- matrix(0, nSnps, nResp)
            rawJ <- if (raw) matrix(0, nSnps, nResp)
            law <- if (exact > 0L) matrix(0L, nSnps, nResp)
          }
          rows <- part$first - 1L + seq_len(nrow(part$z))
          z[rows, ] <- part$z
          p[rows, ] <- part$p
          if (raw) rawJ[rows, ] <- part$raw
          if (exact > 0L) law[rows, ] <- part$law
        }
      } else if (mode == 1L) {
        part$first <- NULL
        acc <- if (is.null(acc)) part else mergeTop(acc, part, top)
      } else {
        part$tests <- NULL
        part$first <- NULL
        if (is.null(sink)) hits[[length(hits) + 1L]] <- part else sink(part)
      }
    }
    rm(parts, part)
    # the blocks' copies are garbage now; a young-generation collection
    # (about a millisecond) frees them before the next blocks are read, so
    # that the peak stays at the result plus about two blocks
    gc(verbose = FALSE, full = FALSE)
    progress(amount = sum(lengths(ranges[ids])),
             message = sprintf("SNPs %d-%d of %d", ranges[[ids[1L]]][1L],
                               max(ranges[[ids[length(ids)]]], 0L), nSnps))
  }
  if (mode == 0L) {
    acc <- if (is.null(into)) list(z = z, p = p, raw = rawJ, law = law)
           else list(z = into[[1L]], p = into[[2L]], raw = into[[3L]], law = into[[4L]])
  }
  if (mode == 2L && length(hits) > 0L) {
    acc <- if (length(hits) == 1L) hits[[1L]] else do.call(Map, c(list(c), hits))
  }
  acc$tests <- tests
  acc
}
