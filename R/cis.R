# cis scans: only the pairs whose SNP lies within `cisDistance` of the
# response's span on the same chromosome are tested. SNPs are sorted by
# position once, so the cis SNPs of a response are one contiguous run of the
# sorted order; responses with overlapping runs are scanned together against
# the union of their runs, which keeps the work proportional to the cis
# pairs (the batches are chosen so that the pairs scanned beyond the cis
# pairs cost no more than the calls saved).

# A position table as data.frame(id, chr, a, b): the columns named in
# `wanted` when all are present, the first length(wanted) columns otherwise.
positionTable <- function(x, arg, wanted) {
  x <- recognisePositionColumns(x, wanted)
  if (!is.data.frame(x) || ncol(x) < length(wanted)) {
    argError(arg, sprintf("a data frame with columns %s (or those as its first %d columns)",
                          paste0("`", wanted, "`", collapse = ", "), length(wanted)), x)
  }
  x <- if (all(wanted %in% names(x))) x[wanted] else x[seq_along(wanted)]
  for (k in seq_along(wanted)[-(1:2)]) {
    v <- x[[k]]
    if (!is.numeric(v) || anyNA(v) || any(!is.finite(v))) {
      stop(sprintf("`%s` column %d (%s) must hold finite numeric positions%s", arg, k,
                   wanted[k], if (is.numeric(v)) ", without NA" else
                     sprintf(", not %s", class(v)[1L])), call. = FALSE)
    }
  }
  id <- as.character(x[[1L]])
  if (anyNA(id)) stop(sprintf("`%s` has missing ids in its first column", arg), call. = FALSE)
  dup <- unique(id[duplicated(id)])
  if (length(dup)) {
    stop(sprintf("`%s` lists %s more than once; give each id one row", arg,
                 nameFew(dup)), call. = FALSE)
  }
  out <- data.frame(id = id, chr = as.character(x[[2L]]), stringsAsFactors = FALSE)
  out$a <- as.numeric(x[[3L]])
  out$b <- as.numeric(x[[if (length(wanted) > 3L) 4L else 3L]])
  out
}

nameFew <- function(x, n = 3L) {
  paste0(paste0("\"", utils::head(x, n), "\"", collapse = ", "),
         if (length(x) > n) sprintf(" and %d more", length(x) - n) else "")
}

# Row of `table` for each of `names`; ids that match no name, and names
# without a row, are refused.
matchPositions <- function(table, names, arg, what) {
  extra <- setdiff(table$id, names)
  if (length(extra)) {
    stop(sprintf("`%s` has ids that are not %s: %s", arg, what, nameFew(extra)), call. = FALSE)
  }
  at <- match(names, table$id)
  if (anyNA(at)) {
    stop(sprintf("`%s` has no row for %s %s; give every one a position", arg, what,
                 nameFew(names[is.na(at)])), call. = FALSE)
  }
  table[at, , drop = FALSE]
}

checkDistance <- function(d) {
  if (!is.numeric(d) || length(d) != 1L || is.na(d) || d < 0 || !is.null(dim(d))) {
    argError("cisDistance", "a single number >= 0 (base pairs)", d)
  }
  d
}

# The cis window of every response as a run lo..hi of `order` (the SNPs
# sorted by chromosome, in the C locale's order, and position); hi < lo for a
# response with no cis SNP. A missing chromosome pairs with nothing.
cisWindows <- function(snpPos, respPos, cisDistance) {
  order <- order(snpPos$chr, snpPos$a, method = "radix")
  chr <- snpPos$chr[order]
  pos <- snpPos$a[order]
  lo <- hi <- integer(nrow(respPos))
  chrs <- unique(chr)
  first <- match(chrs, chr)
  last <- c(first[-1L] - 1L, length(chr))
  at <- match(respPos$chr, chrs, incomparables = NA)
  for (k in seq_along(first)) {
    if (is.na(chrs[k])) next
    mine <- which(at == k)
    if (!length(mine)) next
    p <- pos[first[k]:last[k]]
    lo[mine] <- first[k] + findInterval(respPos$a[mine] - cisDistance, p, left.open = TRUE)
    hi[mine] <- first[k] - 1L + findInterval(respPos$b[mine] + cisDistance, p)
  }
  none <- is.na(at) | is.na(chrs[at])
  lo[none] <- 1L
  hi[none] <- 0L
  list(order = order, lo = lo, hi = hi)
}

# Responses in batches (at most `maxColumns` each), taken in the order of
# their runs. A response joins the current batch when the pairs that joining
# adds, beyond its own cis pairs, cost less than a native call of its own
# (`callCost`, in pairs; 1000 was the fastest of 0, 1e3, 5e3 and 2e4 on the
# cis benchmark in bench/eqtl.R); the scan of a batch covers the union of
# its runs, read block by block.
cisBatches <- function(lo, hi, maxColumns = 512L, callCost = 1000) {
  has <- which(hi >= lo)
  o <- has[order(lo[has], hi[has])]
  batches <- list()
  cur <- integer(0)
  uLo <- uHi <- 0
  for (r in o) {
    if (length(cur)) {
      nLo <- min(uLo, lo[r])
      nHi <- max(uHi, hi[r])
      extra <- (length(cur) + 1) * (nHi - nLo + 1) - length(cur) * (uHi - uLo + 1)
      if (extra - (hi[r] - lo[r] + 1) <= callCost && length(cur) < maxColumns) {
        cur <- c(cur, r)
        uLo <- nLo
        uHi <- nHi
        next
      }
      batches[[length(batches) + 1L]] <- cur
    }
    cur <- r
    uLo <- lo[r]
    uHi <- hi[r]
  }
  if (length(cur)) batches[[length(batches) + 1L]] <- cur
  batches
}

# SNP columns per genotype block of a cis batch: about `ordix.blockBytes`
# (32 MB) of doubles, at least one tile of 32.
cisBlockWidth <- function(nSamples, nResp = 1L) {
  as.integer(pmax(32, floor(getOption("ordix.blockBytes", 2^25) /
                               (8 * pmax(1, nSamples + nResp)))))
}

# Signed distance from a SNP position to a span: 0 inside, negative before
# the start, positive past the end.
spanDistance <- function(pos, start, end) {
  ifelse(pos < start, pos - start, ifelse(pos > end, pos - end, 0))
}

# The cis pairs of one batch of responses `b`, one block of its SNP run at a
# time, each block's part (a list of resp, snpIndex, n, J, z, p.value and
# any further per-pair matrix the engine gives, ordered by response in batch
# order, then SNP position) handed to `emit`. Runs in this session or on a
# future worker.
cisBatchParts <- function(b, win, yb, genotype, threads, alternative, width, emit,
                          exact = 0L) {
  # the block and the batch's result matrices together near the block bytes
  width <- min(width, cisBlockWidth(nrow(yb), 3L * ncol(yb)))
  from <- min(win$lo[b])
  to <- max(win$hi[b])
  gaps <- which(rowSums(is.na(yb)) > 0L)
  # each block's part is handed on before the next block is read
  for (s in seq.int(from, to, by = width)) emit(local({
    e <- min(to, s + width - 1L)
    cols <- win$order[s:e]
    g <- readBlock(genotype, cols)
    res <- cisEngine(yb, g, threads, alternative, exact)
    rows <- lapply(seq_along(b), function(k) {
      lo <- max(win$lo[b[k]], s)
      hi <- min(win$hi[b[k]], e)
      if (hi >= lo) (lo:hi) - s + 1L else integer(0)
    })
    at <- cbind(unlist(rows), rep(seq_along(b), lengths(rows)))
    # samples per pair: the SNP's calls, less those of samples without this
    # response (only the rows where some response is missing are counted)
    n <- colSums(!is.na(g))[at[, 1L]]
    if (length(gaps)) {
      n <- n - crossprod(!is.na(g[gaps, , drop = FALSE]), is.na(yb[gaps, , drop = FALSE]))[at]
    }
    part <- list(resp = b[at[, 2L]], snpIndex = cols[at[, 1L]], n = as.integer(n),
                 J = res$raw[at], z = res$z[at], p.value = res$p[at])
    # further per-pair results of the engine (an effect size, say) ride along
    for (extra in setdiff(names(res), c("z", "p", "raw"))) {
      m <- res[[extra]]
      if (is.matrix(m) && identical(dim(m), dim(res$z))) part[[extra]] <- m[at]
    }
    # and the SNP's allele counts
    for (a in c("af", "maSamples", "maCount")) part[[a]] <- res[[a]][at[, 1L]]
    part
  }))
  invisible()
}

# One native call over a batch's block: every pair with J*, p-value and raw
# J. A block is at most `cisBlockWidth()` columns, so one call is short and
# an interrupt waits for it only. Threads share the SNP tiles out when the
# batch has few responses; on a small block they cost more than they give,
# so they are used from about a million sample updates per thread on.
cisEngine <- function(yb, g, threads, alternative, exact = 0L) {
  work <- as.double(nrow(g)) * ncol(g) * ncol(yb)
  threads <- max(1L, min(threads, floor(work / 1e6)))
  nativeScan(yb, g, 0L, 0L, 0, alternative, TRUE, threads, exact = exact, effect = TRUE)
}

# A batch part with untestable pairs marked NA; its p-values and their
# laws are the engine's, as in every other scan.
cisTestable <- function(part) {
  part$z[is.nan(part$z)] <- NA_real_
  testable <- !is.na(part$z)
  part$J[!testable] <- NA_real_
  part$p.value[!testable] <- NA_real_
  if (!is.null(part$effect)) part$effect[!testable] <- NA_real_
  if (!is.null(part$law)) part$law[!testable] <- NA_integer_
  part
}

cisColumns <- c("response", "snp", "snpIndex", "n", "J", "z", "p.value", "law", "FDR", "distance",
                "snpChr", "snpPos")

# A part as rows of the cis table (FDR left out: it needs the whole scan).
cisRows <- function(part, snpPos, respPos, snpNames, responseNames) {
  fixed <- c("resp", "snpIndex", "n", "J", "z", "p.value", "law")
  part <- lapply(part, unname)
  law <- if (is.null(part$law)) rep("normal", length(part$resp)) else lawOf(part$law)
  law[is.na(part$p.value)] <- NA_character_
  out <- data.frame(response = responseNames[part$resp], snp = snpNames[part$snpIndex],
                    snpIndex = as.integer(part$snpIndex), n = part$n, J = part$J, z = part$z,
                    p.value = part$p.value, law = law,
                    distance = spanDistance(snpPos$a[part$snpIndex], respPos$a[part$resp],
                                            respPos$b[part$resp]),
                    snpChr = snpPos$chr[part$snpIndex], snpPos = snpPos$a[part$snpIndex],
                    stringsAsFactors = FALSE)
  for (extra in setdiff(names(part), fixed)) out[[extra]] <- part[[extra]]
  out
}

# Where the streamed cis pairs go: one file, or with `perChromosome` one file
# per response chromosome, "<stem>.<chr><ext>" for a `file` "<stem><ext>"
# (ext being the last dotted part of the name, with a ".gz" after it: "cis.tsv.gz"
# gives "cis.1.tsv.gz", "cis.parquet" gives "cis.1.parquet").
cisFilePaths <- function(file, perChromosome, chromosomes) {
  if (!perChromosome) return(stats::setNames(file, ""))
  if (!length(chromosomes)) return(character(0))
  base <- basename(file)
  ext <- regmatches(base, regexpr("\\.[^.]+(\\.gz)?$", base))
  if (!length(ext) || identical(ext, base)) ext <- ""
  stem <- substr(base, 1L, nchar(base) - nchar(ext))
  safe <- gsub("[^A-Za-z0-9_.-]", "_", chromosomes)
  stats::setNames(file.path(dirname(file), paste0(stem, ".", safe, ext)), chromosomes)
}

# The warning of a cis scan without a single cis pair.
warnNoCisPairs <- function(snpPos, respPos, cisDistance) {
  sc <- unique(snpPos$chr[!is.na(snpPos$chr)])
  rc <- unique(respPos$chr[!is.na(respPos$chr)])
  if (!length(intersect(sc, rc))) {
    warning(sprintf(paste("no cis pair: `snpPositions` and `responsePositions` share no",
                          "chromosome (SNPs on %s; responses on %s)"),
                    if (length(sc)) nameFew(sort(sc), 5L) else "none",
                    if (length(rc)) nameFew(sort(rc), 5L) else "none"), call. = FALSE)
  } else {
    warning(sprintf("no cis pair: no SNP lies within `cisDistance` (%s bp) of a response",
                    format(cisDistance)), call. = FALSE)
  }
}

# The cis scan behind jtScan(): the long table of all cis pairs (or those
# with p < threshold), FDR over every testable cis pair; or, with `file`,
# the same rows written batch by batch (without FDR) to one file or one per
# chromosome, holding one batch at a time.
cisScan <- function(y, genotype, cis, threshold, threads, alternative, exact, snpNames,
                    responseNames, call, file = NULL, perChromosome = FALSE,
                    countOnly = FALSE) {
  snpPos <- cis$snp
  respPos <- cis$response
  cisDistance <- cis$distance
  win <- cisWindows(snpPos, respPos, cisDistance)
  width <- cisBlockWidth(nrow(y))
  batches <- cisBatches(win$lo, win$hi)
  # a batch of several responses read in more than one block gives its rows
  # block by block; the table is put in its order (by response as the
  # batches take them, then SNP position) in memory, and on reading back
  # when it went to files
  runs <- vapply(batches, function(b) max(win$hi[b]) - min(win$lo[b]) + 1L, 0L)
  reorder <- any(lengths(batches) > 1L &
                   runs > pmin(width, cisBlockWidth(nrow(y), 3L * lengths(batches))))
  tableOrder <- if (reorder) {
    rr <- integer(ncol(y))
    rr[unlist(batches)] <- seq_along(unlist(batches))
    sr <- integer(nrow(snpPos))
    sr[win$order] <- seq_along(win$order)
    list(response = rr, snp = sr)
  }
  pairs <- pmax(0L, win$hi - win$lo + 1L)
  if (!length(batches) && !countOnly) warnNoCisPairs(snpPos, respPos, cisDistance)
  tests <- numeric(ncol(y))
  nRows <- 0

  writers <- NULL
  if (!is.null(file)) {
    # a file for every chromosome that has responses and SNPs (the only
    # ones a cis pair can be on), header only where no pair is kept
    shared <- intersect(respPos$chr, snpPos$chr)
    chrs <- if (perChromosome) sort(shared[!is.na(shared)], method = "radix")
    paths <- cisFilePaths(file, perChromosome, chrs)
    pool <- tablePool()
    writers <- lapply(paths, openTableFile, pool = pool)
    on.exit(for (w in writers) discardTableFile(w), add = TRUE)
  }
  kept <- list()
  take <- function(part) {
    # a trans scan needs only the cis pairs' count, per response
    counted <- part$tests
    part$tests <- NULL
    if (countOnly) {
      return(tests <<- tests + if (is.null(counted)) tabulate(part$resp[!is.na(part$z)], ncol(y))
                               else counted)
    }
    part <- cisTestable(part)
    testable <- !is.na(part$z)
    tests <<- tests + if (is.null(counted)) tabulate(part$resp[testable], ncol(y)) else counted
    if (!is.null(threshold)) {
      keep <- testable & part$p.value < threshold
      part <- lapply(part, function(v) v[keep])
    }
    nRows <<- nRows + length(part$resp)
    if (is.null(writers)) {
      kept[[length(kept) + 1L]] <<- part
      return(invisible())
    }
    rows <- cisRows(part, snpPos, respPos, snpNames, responseNames)
    if (!perChromosome) {
      appendTable(writers[[1L]], rows)
    } else {
      chr <- respPos$chr[part$resp]
      for (ch in unique(chr)) appendTable(writers[[ch]], rows[chr == ch, , drop = FALSE])
    }
  }
  # workers drop the pairs above the threshold themselves: the engine's
  # p-values are final
  keepBelow <- threshold
  if (countOnly) keepBelow <- 0
  runCisBatches(batches, win, y, genotype, threads, alternative, width, pairs, take,
                keepBelow, exactCode(exact))
  if (countOnly) return(tests)

  nTests <- sum(tests)
  maps <- c(positionMaps(cis, snpNames, responseNames),
            list(cisDistance = cisDistance, scope = "cis", tableOrder = tableOrder))
  none <- list(resp = integer(0), snpIndex = integer(0), n = integer(0), J = numeric(0),
               z = numeric(0), p.value = numeric(0), effect = numeric(0), af = numeric(0),
               maSamples = integer(0), maCount = integer(0))
  empty <- cisRows(none, snpPos, respPos, snpNames, responseNames)
  if (!is.null(writers)) {
    # with no chromosome in common there is no file, and this reads back
    maps$emptyTable <- empty
    stamps <- lapply(writers, closeTableFile, header = empty)
    return(newJtHits(NULL, nTests, threshold, alternative, snpNames, responseNames, nrow(y),
                     call, file = unname(vapply(writers, function(w) w$path, "")),
                     nHits = nRows, responseTests = tests, fileStamps = unname(stamps),
                     extra = maps))
  }
  hits <- cisRows(if (length(kept)) do.call(Map, c(list(c), kept)) else none,
                  snpPos, respPos, snpNames, responseNames)
  hits <- inCisOrder(hits, tableOrder, responseNames)
  maps$tableOrder <- NULL
  testable <- !is.na(hits$z)
  fdr <- rep(NA_real_, nrow(hits))
  if (is.null(threshold)) {
    fdr[testable] <- stats::p.adjust(hits$p.value[testable], "BH")
  } else {
    # every kept pair is testable; the FDR counts every testable cis pair
    fdr <- stats::p.adjust(hits$p.value, "BH", n = max(nTests, nrow(hits)))
  }
  hits$FDR <- fdr
  hits <- hits[c(cisColumns, setdiff(names(hits), cisColumns))]
  newJtHits(hits, nTests, threshold, alternative, snpNames, responseNames, nrow(y), call,
            responseTests = tests, extra = maps)
}

# The batches' parts, handed to `take` in batch order. In this session each
# batch's blocks are scanned on `threads` threads (the engine shares SNP tiles
# out when a batch has few responses); under a parallel future plan the
# batches go to the workers in waves, each worker reading its own blocks (a
# file-backed genotype is opened there from its path, an in-memory one is
# cut to the batch's columns here).
runCisBatches <- function(batches, win, y, genotype, threads, alternative, width, pairs,
                          take, keepBelow = NULL, exact = 0L) {
  progress <- progressr::progressor(steps = max(1, sum(pairs)))
  parallel <- !inherits(future::plan(), "sequential") && length(batches) > 1L
  if (!parallel) {
    for (b in batches) {
      cisBatchParts(b, win, y[, b, drop = FALSE], genotype, threads, alternative, width, take,
                    exact)
      progress(amount = sum(pairs[b]))
    }
    return(invisible())
  }
  workers <- max(1L, as.integer(future::nbrOfWorkers()))
  handle <- shipsHandle(genotype)
  # a task is a run of consecutive batches of about equal work, a few per
  # worker and wave, so that only a wave's blocks are in flight
  work <- vapply(batches, function(b) {
    as.double(length(b)) * (max(win$hi[b]) - min(win$lo[b]) + 1)
  }, 0)
  perTask <- max(sum(work) / (4 * workers), 1)
  tasks <- split(seq_along(batches), cumsum(c(0, utils::head(work, -1L))) %/% perTask)
  wave <- 2L * workers
  for (first in seq.int(1L, length(tasks), by = wave)) {
    ids <- tasks[first:min(first + wave - 1L, length(tasks))]
    jobs <- lapply(ids, function(k) {
      bs <- batches[k]
      job <- list(batches = bs, y = lapply(bs, function(b) y[, b, drop = FALSE]),
                  nResp = ncol(y))
      if (!handle) {
        # an in-memory genotype: the task's own columns only, in sorted order
        lo <- min(vapply(bs, function(b) min(win$lo[b]), 0L))
        hi <- max(vapply(bs, function(b) max(win$hi[b]), 0L))
        job$cols <- win$order[lo:hi]
        job$g <- readBlock(genotype, job$cols)
        job$offset <- lo - 1L
      }
      job
    })
    # the task function lives in the namespace, so that no frame of this
    # session (with the whole genotype) travels with it
    parts <- future.apply::future_lapply(jobs, cisTask, win = win[c("lo", "hi", if (handle) "order")],
                                         genotype = if (handle) genotype, threads = threads,
                                         alternative = alternative, width = width,
                                         keepBelow = keepBelow, exact = exact,
                                         future.packages = "ordix", future.seed = NULL,
                                         future.scheduling = 1)
    for (task in parts) for (part in task) take(part)
    progress(amount = sum(pairs[unlist(batches[unlist(ids)])]))
  }
  invisible()
}

# The positions of a scan's SNPs and responses, matched to their names, and
# the window: NULL when no positions are given (all pairs are tested).
cisSetup <- function(snpPositions, responsePositions, cisDistance, snpNames, responseNames) {
  if (is.null(snpPositions) && is.null(responsePositions)) return(NULL)
  if (is.null(snpPositions) || is.null(responsePositions)) {
    stop(paste("a cis scan needs both `snpPositions` and `responsePositions`;",
               "give both, or neither for a scan of all pairs"), call. = FALSE)
  }
  snpPos <- matchPositions(positionTable(snpPositions, "snpPositions", c("snp", "chr", "pos")),
                           snpNames, "snpPositions", "SNP columns of `genotype`")
  respPos <- matchPositions(positionTable(responsePositions, "responsePositions",
                                          c("response", "chr", "start", "end")),
                            responseNames, "responsePositions", "columns of `response`")
  if (any(respPos$b < respPos$a)) {
    stop(sprintf("`responsePositions` has an end before its start for %s",
                 nameFew(respPos$id[respPos$b < respPos$a])), call. = FALSE)
  }
  # "chr1" against "1" matches, with a warning; a missing chromosome stays NA
  chr <- matchChromosomes(snpPos$chr, respPos$chr, "`snpPositions`", "`responsePositions`")
  snpPos$chr <- chr$a
  respPos$chr <- chr$b
  list(snp = snpPos, response = respPos, distance = checkDistance(cisDistance))
}

# One task of a parallel cis scan, on a future worker: its batches' parts,
# SNP indices those of the scan. An in-memory genotype comes as the task's
# own columns; a file-backed one is opened here from its path.
cisTask <- function(job, win, genotype, threads, alternative, width, keepBelow = NULL,
                    exact = 0L) {
  if (!is.null(job$g)) {
    win <- list(order = seq_along(job$cols), lo = win$lo - job$offset, hi = win$hi - job$offset)
    genotype <- genotypeSource(job$g)
  }
  parts <- list()
  # the counts need every pair; the rows sent back are those that can be
  # kept (a p-value below `keepBelow`, when given), so that what travels
  # back is bounded by what the scan keeps
  emit <- function(part) {
    if (!is.null(job$cols)) part$snpIndex <- job$cols[part$snpIndex]
    testable <- !is.na(part$z) & !is.nan(part$z)
    part$tests <- tabulate(part$resp[testable], max(1L, job$nResp))
    if (!is.null(keepBelow)) {
      keep <- testable & part$p.value < keepBelow
      tests <- part$tests
      part$tests <- NULL
      part <- lapply(part, function(v) v[keep])
      part$tests <- tests
    }
    parts[[length(parts) + 1L]] <<- part
  }
  for (k in seq_along(job$batches)) {
    cisBatchParts(job$batches[[k]], win, job$y[[k]], genotype, threads, alternative, width, emit,
                  exact)
  }
  parts
}

# A cis table in its order: by response as the batches take them, then SNP
# position (`order` NULL: it is in that order already).
inCisOrder <- function(tab, order, responseNames) {
  if (is.null(order) || nrow(tab) < 2L) return(tab)
  o <- order(order$response[match(tab$response, responseNames)], order$snp[tab$snpIndex])
  tab <- tab[o, , drop = FALSE]
  rownames(tab) <- NULL
  tab
}
