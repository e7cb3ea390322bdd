# Block-wise scanning: the SNP columns are cut into blocks, each block is one
# native call, and the blocks' results are put back together so that the
# outcome is exactly what one call over all columns returns. One call per
# block keeps memory bounded, lets progress be reported and lets the user
# interrupt between blocks; the same blocks can go to future workers.

# Both native routines give the same bits; the OpenMP one is used only when
# more than one thread is asked for.
nativeScan <- function(y, g, topOnly, topCount, standardize, threads) {
  if (threads > 1L) {
    .Call(ordix_ordixmp, y, g, topOnly, threads, topCount, standardize)
  } else {
    .Call(ordix_ordix, y, g, topOnly, topCount, standardize)
  }
}

# TRUE for each response column that has at least two distinct genotype
# codes at SNP `g0` among the samples with both values present.
testablePairs <- function(g0, y, cols) {
  vapply(cols, function(c) {
    codes <- g0[!is.na(g0) & !is.na(y[, c])]
    length(codes) > 0L && min(codes) != max(codes)
  }, NA)
}

# Number of SNPs listed in each column of a top-mode result. Rows past the
# list hold 0 as statistic and 0 as index, which a listed first SNP (index 0)
# with a statistic of exactly 0 also does; such a row can only be the first
# of the trailing zero rows, and it is listed exactly when that SNP is
# testable for the column.
listedCount <- function(stat, index, y, g) {
  nr <- ncol(stat)
  kk <- nrow(stat)
  if (kk == 0L || nr == 0L) return(integer(nr))
  surely <- index != 0 | stat != 0 | is.na(stat)
  last <- apply(surely * row(surely), 2L, max)
  count <- as.integer(last)
  open <- which(last < kk & colSums(surely) == last &
                  colSums(surely & index == 0) == 0)
  if (length(open) > 0L) {
    hit <- open[testablePairs(g[, 1L], y, open)]
    count[hit] <- count[hit] + 1L
  }
  count
}

# One block: J* (always, the ranking and the p-values need it), raw J when
# asked for, and in top mode the listed SNPs as 0-based global indices.
scanBlock <- function(y, g, offset, top, raw, threads) {
  topOnly <- !is.null(top)
  # the native index matrix has topCount rows; a block lists at most its own
  # SNPs, so a huge `top` must not become a huge allocation
  topCount <- if (topOnly) min(top, ncol(g)) else 0L
  s <- nativeScan(y, g, topOnly, topCount, TRUE, threads)
  r <- if (raw) nativeScan(y, g, topOnly, topCount, FALSE, threads)$J
  if (!topOnly) return(list(stat = s$J, raw = r))
  index <- s$gSnipID[seq_len(nrow(s$J)), , drop = FALSE]
  list(stat = s$J, raw = r, index = index + offset,
       count = listedCount(s$J, index, y, g))
}

# Puts the blocks of an all-pairs scan on top of each other.
mergeAll <- function(parts, starts, nSnps, nResp, raw) {
  stat <- matrix(0, nSnps, nResp)
  rawJ <- if (raw) matrix(0, nSnps, nResp)
  for (b in seq_along(parts)) {
    rows <- starts[b] - 1L + seq_len(nrow(parts[[b]]$stat))
    stat[rows, ] <- parts[[b]]$stat
    if (raw) rawJ[rows, ] <- parts[[b]]$raw
  }
  list(stat = stat, raw = rawJ)
}

# Merges the blocks' top lists by the ranking of a single scan: larger |J*|
# first, equal magnitudes by lower SNP index, NaN after every number. Every
# SNP of the overall top list is in its own block's top list, so ranking the
# union and keeping the first `top` of each column gives the single-scan list.
mergeTop <- function(parts, top, nSnps, nResp, raw) {
  outRows <- min(top, nSnps)
  stat <- matrix(0, outRows, nResp)
  index <- matrix(0, top, nResp)
  rawJ <- if (raw) matrix(0, outRows, nResp)
  pick <- lapply(parts, function(p) {
    keep <- row(p$stat) <= rep(p$count, each = nrow(p$stat))
    list(v = p$stat[keep], col = col(p$stat)[keep], id = p$index[keep],
         raw = if (raw) p$raw[keep])
  })
  v <- unlist(lapply(pick, `[[`, "v"))
  if (length(v) == 0L) {
    return(list(stat = stat, raw = rawJ, index = index, count = integer(nResp)))
  }
  colId <- unlist(lapply(pick, `[[`, "col"))
  id <- unlist(lapply(pick, `[[`, "id"))
  nan <- is.nan(v)
  magnitude <- ifelse(nan, 0, -abs(v))
  o <- order(colId, nan, magnitude, id)
  colId <- colId[o]
  rank <- sequence(tabulate(colId, nResp))
  keep <- rank <= outRows
  at <- cbind(rank[keep], colId[keep])
  stat[at] <- v[o][keep]
  index[at] <- id[o][keep]
  if (raw) rawJ[at] <- unlist(lapply(pick, `[[`, "raw"))[o][keep]
  list(stat = stat, raw = rawJ, index = index,
       count = pmin(tabulate(colId, nResp), outRows))
}

# The work of one block, run in this session or on a future worker. A task
# carries its own genotype block, or only its column range when `handle` is a
# file-backed genotype that the worker reads itself.
runTask <- function(task, y, top, raw, threads, handle = NULL) {
  g <- if (is.null(task$g)) readBlock(handle, task$cols) else task$g
  scanBlock(y, g, task$cols[1L] - 1, top, raw, threads)
}

defaultBlockSize <- function(nSamples, nResp, nSnps, workers, threads = 1L) {
  # about 64 MB of doubles per block: the genotype block plus its result rows
  size <- floor(getOption("ordix.blockBytes", 2^26) / (8 * max(1, nSamples + nResp)))
  # and about 1e9 sample updates per thread (well under a second), so that an
  # interrupt is seen soon; at least 256 SNPs, which keeps the one sort of
  # each response per block a small part of the block's work
  work <- getOption("ordix.blockWork", 1e9) * threads / max(1, nSamples * nResp)
  size <- min(size, max(256, floor(work)))
  # enough blocks to give every worker work
  if (workers > 1L) size <- min(size, ceiling(nSnps / workers))
  as.integer(max(1, min(size, nSnps)))
}

# The block-wise scan behind jtScan(). Returns J* (`stat`), raw J (`raw`,
# NULL unless asked for) and in top mode the 0-based SNP indices (`index`),
# each exactly as one native call over all SNP columns would, and in top mode
# the number of SNPs listed for each response (`count`).
blockScan <- function(y, genotype, top = NULL, raw = FALSE, threads = 1L,
                      blockSize = NULL) {
  nSnps <- as.integer(dim(genotype)[2L])
  nResp <- ncol(y)
  parallel <- !inherits(future::plan(), "sequential")
  workers <- if (parallel) max(1L, as.integer(future::nbrOfWorkers())) else 1L
  if (is.null(blockSize)) blockSize <- defaultBlockSize(nrow(y), nResp, nSnps, workers, threads)
  starts <- if (nSnps > 0L) seq.int(1L, nSnps, by = blockSize) else 1L
  ranges <- lapply(starts, function(s) seq.int(s, length.out = min(blockSize, nSnps - s + 1L)))
  if (nSnps == 0L) ranges <- list(integer(0))
  parallel <- parallel && length(ranges) > 1L
  handle <- if (parallel && shipsHandle(genotype)) genotype

  progress <- progressr::progressor(steps = length(ranges))
  parts <- vector("list", length(ranges))
  # a wave is a few blocks per worker: only that many blocks are read into
  # memory at a time, and the user can interrupt between waves
  wave <- if (parallel) 4L * workers else 1L
  for (first in seq.int(1L, length(ranges), by = wave)) {
    ids <- first:min(first + wave - 1L, length(ranges))
    tasks <- lapply(ranges[ids], function(cols) {
      list(cols = cols, g = if (is.null(handle)) readBlock(genotype, cols))
    })
    parts[ids] <- if (parallel) {
      future.apply::future_lapply(tasks, runTask, y = y, top = top, raw = raw,
                                  threads = threads, handle = handle,
                                  future.packages = "ordix", future.seed = NULL,
                                  future.scheduling = 1)
    } else {
      lapply(tasks, runTask, y = y, top = top, raw = raw, threads = threads)
    }
    progress(amount = length(ids),
             message = sprintf("SNPs %d-%d of %d", ranges[[ids[1L]]][1L],
                               max(ranges[[ids[length(ids)]]], 0L), nSnps))
  }
  if (is.null(top)) {
    mergeAll(parts, starts, nSnps, nResp, raw)
  } else {
    mergeTop(parts, top, nSnps, nResp, raw)
  }
}
