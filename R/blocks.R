# Block-wise scanning: the SNP columns are cut into blocks, each block is one
# native call, and the blocks' results are put back together so that the
# outcome is exactly what one call over all columns returns. Blocks are the
# steps of the progress report and what future workers get; within a call
# the native scan reads the genotype itself (matrices where they lie, files
# from their path), in batches of tiles between which it gives way to an
# interrupt, so memory is bounded by what it allocates.

alternatives <- c("two.sided", "increasing", "decreasing")

# One native call of the one-pass scan over `count` columns of `g` from
# column `from` (0-based) on: mode 0 every pair, 1 top lists, 2 the pairs
# with p below `threshold`. J*, p-values, counts of tested pairs (and raw J
# when asked) all come from its threads. `g` is what nativeGenotype() gives
# (a matrix of any cell type, or a file description), read where it lies;
# `missing` the codes to take as missing calls, or NULL to look for a lowest
# code far below the others instead (then `lowSnp`, 1-based in the call, and
# `lowCode` name them). `orders` is NULL or the responses' orders made once
# for the scan (ordix_responseOrders). The call gives way to an interrupt
# between its batches of tiles. `exact` is exactCode()'s code, and with 1
# or 2 the law of each p-value comes too (`law`).
# With `into` (all pairs), list(z, p, raw) of the whole scan's matrices, the
# call writes its cells into rows intoRow + 1, ... of those, in place: they
# are fresh matrices that only blockScan() holds; without a law matrix in
# `into` the call lists the 1-based cells whose p-value is exact
# (`exactCell`) and their laws (`exactLaw`).
# All pairs (without `into`) also give each SNP's `af`, `maSamples` and
# `maCount`, and with `effect = TRUE` each pair's concordance (`effect`);
# top lists always give both for each listed pair, in the lists' layout.
# `cols` NULL reads columns from + 1 to from + count of `g`; else it lists
# `g`'s columns (1-based, in any order, repeats allowed) and SNP s of the call
# is column cols[from + s] (s from 1 to count).
nativeScan <- function(y, g, mode, top, threshold, alternative, raw, threads,
                       from = 0L, count = if (is.null(cols)) ncol(g) else length(cols) - from,
                       into = NULL, intoRow = 0L, missing = numeric(0), orders = NULL,
                       exact = 0L, effect = FALSE, cols = NULL) {
  .Call(ordix_scan, y, g, if (!is.null(missing)) as.double(missing), mode, as.integer(top),
        as.double(threshold), match(alternative, alternatives) - 1L, raw, as.integer(threads),
        as.integer(from), as.integer(count), into, as.integer(intoRow), orders,
        as.integer(exact), isTRUE(effect), if (!is.null(cols)) as.integer(cols))
}

scanMode <- function(top, threshold) {
  if (!is.null(threshold)) 2L else if (!is.null(top)) 1L else 0L
}

# One block of the scan, columns from + 1 to from + count of `g` (of its
# column list `cols` when given), whose first is SNP `first` (1-based) of
# the scan: one native call, as a list of its result with the scan's 1-based
# SNP indices (`first` is its first SNP), or with `snpOf` (the genotype
# column of each SNP of a scan of some columns only) genotype columns.
# All-pairs parts are rows of the result; top parts are lists; threshold
# parts are the hits, by SNP then response. SNPs with a likely missing-call
# code signal an "ordixMissingCode" warning.
scanBlock <- function(y, g, from, count, first, top, threshold, alternative, raw, threads,
                      into = NULL, missing = numeric(0), orders = NULL, exact = 0L,
                      cols = NULL, snpOf = NULL) {
  mode <- scanMode(top, threshold)
  # a block lists at most its own SNPs: a huge `top` is no huge allocation
  s <- nativeScan(y, g, mode, if (mode == 1L) min(top, count) else 0L,
                  if (mode == 2L) threshold else 0, alternative, raw, threads,
                  from, count, into, first - 1L, missing, orders, exact, cols = cols)
  s$first <- as.integer(first)
  if (mode != 0L) s$snpIndex <- s$snpIndex + (s$first - 1L)
  column <- function(i) if (is.null(snpOf)) i else snpOf[i]
  if (mode != 0L && !is.null(snpOf)) s$snpIndex[] <- column(s$snpIndex)
  if (length(s$lowSnp)) {
    warning(structure(class = c("ordixMissingCode", "warning", "condition"),
                      list(message = "possible missing-call codes in `genotype`", call = NULL,
                           snps = column(s$lowSnp + (s$first - 1L)), codes = s$lowCode)))
  }
  s$lowSnp <- s$lowCode <- NULL
  list(s)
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
  # the cells of the merged list, in rank order: a listed pair's cells
  # travel with it (raw and law may be NULL)
  from <- which(keep)[o[take]]
  pick <- function(field) {
    x <- rbind(a[[field]], b[[field]])
    if (is.null(x)) return(NULL)
    m <- matrix(if (is.integer(x)) NA_integer_ else NA_real_, outRows, nResp)
    m[at] <- x[from]
    m
  }
  snpIndex <- matrix(NA_integer_, outRows, nResp)
  snpIndex[at] <- id[o][take]
  list(z = pick("z"), p = pick("p"), raw = pick("raw"), law = pick("law"),
       snpIndex = snpIndex, listed = pmin(tabulate(colId, nResp), outRows),
       effect = pick("effect"), af = pick("af"), maSamples = pick("maSamples"),
       maCount = pick("maCount"), tests = a$tests + b$tests)
}

# The work of one block, run in this session or on a future worker. A task
# carries the native genotype (`whole`, a matrix or file description that the
# call reads its own columns of: on a worker the file is opened there), or its
# own genotype block read in R.
runTask <- function(task, y, top, threshold, alternative, raw, threads, into = NULL,
                    missing = numeric(0), orders = NULL, exact = 0L) {
  first <- task$cols[1L]
  if (!is.null(task$whole)) {
    return(scanBlock(y, task$whole, first - 1L, length(task$cols), first, top, threshold,
                     alternative, raw, threads, into, missing, orders, exact,
                     cols = task$snpOf, snpOf = task$snpOf))
  }
  scanBlock(y, task$g, 0L, ncol(task$g), first, top, threshold, alternative, raw, threads,
            into, missing, orders, exact, snpOf = task$snpOf)
}

defaultBlockSize <- function(nSamples, nResp, nSnps, workers, native = FALSE) {
  # blocks read in R: about 32 MB of doubles per block, the genotype block
  # plus its result rows; a genotype read natively has no block copies
  size <- if (native) Inf
          else floor(getOption("ordix.blockBytes", 2^25) / (8 * max(1, nSamples + nResp)))
  # progress is reported per block: blocks of about 2e9 sample updates (a
  # few tenths of a second of a core), at least 1024 SNPs; the native call
  # gives way to interrupts within a block by itself
  size <- min(size, max(1024, floor(getOption("ordix.blockWork", 2e9) /
                                      max(1, nSamples * nResp))))
  # enough blocks to give every worker work
  if (workers > 1L) size <- min(size, ceiling(nSnps / workers))
  as.integer(max(1, min(size, nSnps)))
}

# The block-wise scan behind jtScan(). All pairs: J* (`z`), p-values (`p`)
# and raw J (`raw`, NULL unless asked for), SNPs x responses. Top mode: the
# same as rank x responses lists with 1-based `snpIndex` (NA past `listed`).
# Top mode also gives each listed pair's `effect` and its SNP's `af`,
# `maSamples` and `maCount` in the same layout.
# Threshold mode: the hits as vectors `response`, `snpIndex`, `n`, `J`, `z`,
# `p`, ordered by SNP then response, or nothing when `sink` took them block
# by block. Always `tests`, the pairs with a p-value per response. With
# `exact` (exactCode()'s 1 or 2), `law`: the law of each p-value (engine
# codes, in the layout of `p`; a vector in threshold mode; all pairs in
# this session give NULL when no p-value is exact), and all pairs give
# `exactPairs`, how many of their p-values are exact. Each is exactly
# what one native call over all SNP columns gives.
# `keep` (top and threshold modes): NULL, or a logical per genotype column,
# the SNPs to scan; the others are not tested, and SNP indices stay those
# of `genotype`.
blockScan <- function(y, genotype, top = NULL, raw = FALSE, threads = 1L,
                      blockSize = NULL, threshold = NULL, alternative = "two.sided",
                      sink = NULL, exact = 0L, keep = NULL, checkpoint = NULL) {
  snpOf <- if (!is.null(keep)) which(keep)
  nSnps <- if (is.null(snpOf)) as.integer(dim(genotype)[2L]) else length(snpOf)
  nResp <- ncol(y)
  mode <- scanMode(top, threshold)
  if (mode == 0L && !is.null(snpOf)) stop("an all-pairs scan covers every SNP")
  parallel <- !inherits(future::plan(), "sequential")
  workers <- if (parallel) max(1L, as.integer(future::nbrOfWorkers())) else 1L
  src <- if (inherits(genotype, "ordixGenotype")) unclass(genotype) else list(x = genotype)
  # the native reader applies the missing-call codes, or, given none, looks
  # for likely ones in a genotype the user gave (a block that the eQTL
  # layers read themselves has been looked at)
  missing <- if (!inherits(genotype, "ordixGenotype")) numeric(0)
             else if (length(src$missing)) src$missing
  whole <- nativeGenotype(genotype)
  native <- !is.null(whole)
  # a scan resumed from a checkpoint keeps the blocks of the run that wrote
  # it unless told otherwise, whatever the plan's workers now
  key <- if (!is.null(checkpoint)) {
    scanKey(y, genotype, list(mode, top, threshold, alternative, raw, exact, nSnps, snpOf))
  }
  if (is.null(blockSize) && !is.null(key)) blockSize <- checkpointBlockSize(checkpoint, key)
  if (is.null(blockSize)) blockSize <- defaultBlockSize(nrow(y), nResp, nSnps, workers, native)
  starts <- if (nSnps > 0L) seq.int(1L, nSnps, by = blockSize) else 1L
  ranges <- lapply(starts, function(s) seq.int(s, length.out = min(blockSize, nSnps - s + 1L)))
  if (nSnps == 0L) ranges <- list(integer(0))
  # with a checkpoint folder each block is a chunk, written there when done
  ck <- NULL
  if (!is.null(checkpoint)) {
    ck <- checkpointOpen(checkpoint, key, blockSize, length(ranges))
    done <- chunksDone(ck)
    if (length(done)) {
      message(sprintf("resuming the scan in \"%s\": %d of %d chunks are done",
                      ck$dir, length(done), ck$n))
    }
    status <- new.env(parent = emptyenv())
    status$failed <- 0L
  }
  parallel <- parallel && (length(ranges) > 1L || !is.null(ck))
  # an in-memory matrix goes to workers as blocks; a file's description only
  if (parallel && native && is.null(src$file)) {
    whole <- NULL
    native <- FALSE
  }
  # each response is ordered once for all the scan's calls in this session
  # (about 12 bytes per response value; beyond 1 GB each call orders its own)
  orders <- if (!parallel && length(ranges) > 1L && is.double(y) &&
                12 * as.numeric(length(y)) <= 2^30) {
    .Call(ordix_responseOrders, y, as.integer(threads))
  }

  # one progress step per SNP, so that the steps are the work and a handler
  # such as progressr's "cli" can show the time left
  progress <- progressr::progressor(steps = max(1L, nSnps))
  # the parts are taken in as they arrive, so that only the result and the
  # blocks in flight are held: all-pairs rows are written into the result
  # matrices (in place: they are this frame's alone), top lists merged into
  # one, hits appended or handed to `sink`
  z <- p <- rawJ <- law <- acc <- NULL
  # in this session an all-pairs scan writes straight into its result
  into <- if (mode == 0L && !parallel && is.null(ck)) {
    list(.Call(ordix_resultMatrix, nSnps, nResp, FALSE),
         .Call(ordix_resultMatrix, nSnps, nResp, FALSE),
         if (raw) .Call(ordix_resultMatrix, nSnps, nResp, FALSE), NULL)
  }
  # all pairs: the p-values that came from an exact law; in this session the
  # calls list their cells and laws instead of writing a law matrix, which
  # is made only when some p-value is exact
  exactPairs <- 0
  exactCell <- exactLaw <- list()
  hits <- list()
  tests <- numeric(nResp)
  # a wave is a few blocks per worker: only that many blocks are read into
  # memory at a time, and the user can interrupt between waves
  wave <- if (parallel) 4L * workers else 1L
  for (first in seq.int(1L, length(ranges), by = wave)) {
    ids <- first:min(first + wave - 1L, length(ranges))
    makeTask <- function(cols) {
      if (native) return(list(cols = cols, whole = whole, snpOf = snpOf))
      list(cols = cols, g = readBlock(genotype, if (is.null(snpOf)) cols else snpOf[cols],
                                      warn = FALSE), snpOf = snpOf)
    }
    # codes read in R have their missing calls applied already
    taskMissing <- if (native) missing else if (is.null(missing)) NULL else numeric(0)
    if (!is.null(ck)) {
      # finished chunks read back; the others (and any that does not read
      # back whole) scanned and written
      parts <- lapply(ids, function(k) if (k %in% done) chunkLoad(ck, k))
      redo <- which(vapply(parts, is.null, NA))
      if (length(redo)) {
        tasks <- lapply(ranges[ids[redo]], makeTask)
        args <- list(y = y, top = top, threshold = threshold, alternative = alternative,
                     raw = raw, threads = threads, missing = taskMissing, exact = exact)
        parts[redo] <- if (parallel) {
          chunkFutures(tasks, ids[redo], ck, args, status)
        } else {
          lapply(seq_along(redo), function(j) {
            chunkTask(tasks[[j]], ids[redo[j]], ck, c(args, list(orders = orders)))
          })
        }
      }
      tasks <- NULL
    } else {
      tasks <- lapply(ranges[ids], makeTask)
    }
    parts <- if (!is.null(ck)) {
      parts
    } else if (parallel) {
      future.apply::future_lapply(tasks, runTask, y = y, top = top, threshold = threshold,
                                  alternative = alternative, raw = raw, threads = threads,
                                  missing = taskMissing, exact = exact,
                                  future.packages = "ordix", future.seed = NULL,
                                  future.scheduling = 1)
    } else {
      lapply(tasks, runTask, y = y, top = top, threshold = threshold,
             alternative = alternative, raw = raw, threads = threads, into = into,
             missing = taskMissing, orders = orders, exact = exact)
    }
    rm(tasks)
    for (k in seq_along(ids)) for (part in parts[[k]]) {
      tests <- tests + part$tests
      if (!is.null(part$exactPairs)) exactPairs <- exactPairs + part$exactPairs
      if (length(part$exactCell)) {
        exactCell[[length(exactCell) + 1L]] <- part$exactCell
        exactLaw[[length(exactLaw) + 1L]] <- part$exactLaw
      }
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
    progress(amount = sum(lengths(ranges[ids])),
             message = paste0(sprintf("SNPs %d-%d of %d", ranges[[ids[1L]]][1L],
                                      max(ranges[[ids[length(ids)]]], 0L), nSnps),
                              if (!is.null(ck)) {
                                sprintf("; chunks %d done, %d failed, %d pending",
                                        max(ids), status$failed, ck$n - max(ids))
                              }))
  }
  if (mode == 0L) {
    if (!is.null(into) && exact > 0L && exactPairs > 0) {
      law <- matrix(0L, nSnps, nResp)
      law[unlist(exactCell)] <- unlist(exactLaw)
    }
    acc <- if (is.null(into)) list(z = z, p = p, raw = rawJ, law = law)
           else list(z = into[[1L]], p = into[[2L]], raw = into[[3L]], law = law)
    acc$exactPairs <- exactPairs
  }
  if (mode == 2L && length(hits) > 0L) {
    acc <- if (length(hits) == 1L) hits[[1L]] else do.call(Map, c(list(c), hits))
  }
  acc$tests <- tests
  acc
}
