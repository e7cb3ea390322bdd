# cis scans: only the pairs whose SNP lies within `cisDistance` of the
# response's span on the same chromosome are tested. SNPs are sorted by
# position once, so the cis SNPs of a response are one contiguous run of the
# sorted order. One native call takes many responses, each with its own run,
# and tests only the cis pairs; it reads the genotype itself, through the
# sorted order, a chunk of it at a time.

# A position table as data.frame(id, chr, a, b): the columns named in
# `wanted` when all are present, the first length(wanted) columns otherwise
# (its ids checked on `threads` threads).
positionTable <- function(x, arg, wanted, threads = 1L) {
  x <- recognisePositionColumns(x, wanted)
  if (!is.data.frame(x) || ncol(x) < length(wanted)) {
    argError(arg, sprintf("a data frame with columns %s (or those as its first %d columns)",
                          paste0("`", wanted, "`", collapse = ", "), length(wanted)), x)
  }
  x <- if (all(wanted %in% names(x))) x[wanted] else x[seq_along(wanted)]
  for (k in seq_along(wanted)[-(1:2)]) {
    v <- x[[k]]
    # finite throughout when its least and greatest values are (range()
    # would copy the column first)
    if (!is.numeric(v) || (length(v) && !(is.finite(min(v)) && is.finite(max(v))))) {
      stop(sprintf("`%s` column %d (%s) must hold finite numeric positions%s", arg, k,
                   wanted[k], if (is.numeric(v)) ", without NA" else
                     sprintf(", not %s", class(v)[1L])), call. = FALSE)
    }
  }
  id <- as.character(x[[1L]])
  if (anyNA(id)) stop(sprintf("`%s` has missing ids in its first column", arg), call. = FALSE)
  if (anyDuplicatedIds(id, threads)) {
    dup <- unique(id[duplicated(id)])
    stop(sprintf("`%s` lists %s more than once; give each id one row", arg,
                 nameFew(dup)), call. = FALSE)
  }
  # the columns as they are (data.frame() would look each one over again)
  columnFrame(list(id = id, chr = as.character(x[[2L]]), a = as.numeric(x[[3L]]),
                   b = as.numeric(x[[if (length(wanted) > 3L) 4L else 3L]])))
}

# anyDuplicated(id) of character ids, natively by the strings' cached
# pointers (src/r/r_ids.cpp), hashed on `threads` threads: R's hash of
# 200,000 SNP ids took 8 ms, most of a cis scan's R work; ids in the
# "bytes" encoding are left to R.
anyDuplicatedIds <- function(id, threads = 1L) {
  first <- .Call(ordix_firstDuplicate, id, as.integer(threads))
  if (is.na(first)) anyDuplicated(id) else first
}

# match(x, table) of character vectors, natively as anyDuplicatedIds() (R's
# match() of 200,000 names in a shuffled table took 18 ms).
matchIds <- function(x, table, threads = 1L) {
  at <- .Call(ordix_matchIds, x, table, as.integer(threads))
  if (is.null(at)) match(x, table) else at
}

nameFew <- function(x, n = 3L) {
  paste0(paste0("\"", utils::head(x, n), "\"", collapse = ", "),
         if (length(x) > n) sprintf(" and %d more", length(x) - n) else "")
}

# Row of `table` for each of `names`; ids that match no name, and names
# without a row, are refused.
matchPositions <- function(table, names, arg, what, threads = 1L) {
  # the table in the names' own order is the answer (its ids are unique)
  if (identical(table$id, names)) return(table)
  at <- matchIds(names, table$id, threads)
  # ids are unique: every row is some name's when the rows are as many as
  # the names and each name has its own row
  if (nrow(table) == length(names) && !anyNA(at) && all(tabulate(at, nrow(table)) == 1L)) {
    # table[at, , drop = FALSE], its columns taken in that order one by one
    # (`[.data.frame` took twice as long as the match at 200,000 SNPs)
    return(structure(lapply(table, `[`, at), row.names = at, class = "data.frame"))
  }
  extra <- setdiff(table$id, names)
  if (length(extra)) {
    stop(sprintf("`%s` has ids that are not %s: %s", arg, what, nameFew(extra)), call. = FALSE)
  }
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
# `chromosomes` are the SNPs' chromosomes in that order. Formed natively
# (src/r/r_windows.cpp): the order(), sorted copies and match() in R made some
# 60 MB of SNP-length vectors for a million SNPs.
cisWindows <- function(snpPos, respPos, cisDistance) {
  .Call(ordix_cisWindows, as.character(snpPos$chr), as.double(snpPos$a),
        as.character(respPos$chr), as.double(respPos$a), as.double(respPos$b),
        as.double(cisDistance))
}

# The responses that have cis SNPs, in the order of their runs (by first,
# then last SNP): the order of the cis table.
cisResponses <- function(lo, hi) {
  has <- which(hi >= lo)
  has[order(lo[has], hi[has])]
}

# The native calls of a cis scan: runs of consecutive responses (in table
# order) of about `perCall` cis pairs each, at least one response. Each call
# is one native pass over the union of its responses' runs, a chunk of the
# sorted SNPs at a time.
# With `group` (a value per response, such as its chromosome), a call
# holds responses of one group only.
cisCalls <- function(resp, pairs, perCall, group = NULL) {
  if (!length(resp)) return(list())
  if (!is.null(group)) {
    g <- group[resp]
    runs <- cumsum(c(TRUE, g[-1L] != g[-length(g)] | is.na(g[-1L]) != is.na(g[-length(g)])))
    return(unlist(lapply(unname(split(resp, runs)), cisCalls, pairs, perCall),
                  recursive = FALSE))
  }
  n <- pairs[resp]
  starts <- cumsum(c(0, utils::head(n, -1L)))
  # one call (split() would make a factor of the responses for it)
  if (starts[length(starts)] < perCall) return(list(resp))
  unname(split(resp, starts %/% perCall))
}

# Pairs per native call: all pairs are written in place into the table's
# rows (about 104 bytes a row), the calls' size only bounding a call's work
# and its held orders; a scan streamed to text files holds one call's rows
# at a time (one chunk table reused, and the writer's text of it), so its
# calls keep to about 2^15 pairs (at 2^16 a genome-scale scan took 8.5 s
# instead of 11.6 s, but its peak grew by 66 MB instead of 48 MB, more than
# two 32 MB blocks); to Parquet, about 2^18, as
# each append reads the file's footer and writes it anew (at 2^16 the
# appends took longer and the session grew more). Threshold scans and
# counts return little.
cisCallPairs <- function(all, streamed = NULL) {
  if (!all) 2^24 else if (is.null(streamed)) 2^21
  else if (tableFormat(streamed) == "parquet") 2^18 else 2^15
}

# SNP columns per genotype block read in R (a container the native reader
# does not take): about `ordix.blockBytes` (32 MB) of doubles, at least one
# tile of 32. The native reader holds as many bytes of levels (a byte each).
cisBlockWidth <- function(nSamples) {
  as.integer(max(32, floor(getOption("ordix.blockBytes", 2^25) / (8 * max(1, nSamples + 1)))))
}

# Signed distance from a SNP position to a span: 0 inside, negative before
# the start, positive past the end (pmin(pos - start, 0) + pmax(pos - end,
# 0), formed natively without the four vectors between). With `snp` and
# `resp`, pair k is pos[snp[k]] against span resp[k].
spanDistance <- function(pos, start, end, snp = NULL, resp = NULL) {
  .Call(ordix_spanDistance, as.double(pos), as.double(start), as.double(end),
        if (!is.null(snp)) as.integer(snp), if (!is.null(resp)) as.integer(resp))
}

# One native cis call: response columns `resp` of `y` (1-based), each
# against the SNPs lo..hi of the list `cols` of `g`'s columns (NULL: `g`'s
# own columns), `g` being a native genotype (see nativeGenotype()). mode 0
# every pair, 2 the pairs with p < threshold, 3 only the counts. With
# `into` (mode 0), the pairs are written into the rows of a cis table
# instead of coming back. See cisScanCall() in src/r/r_cisscan.cpp for what
# comes back and for `into`.
nativeCis <- function(y, g, cols, resp, lo, hi, mode, threshold, alternative, threads,
                      exact, missing = numeric(0), orders = NULL,
                      chunkSnps = 8L * cisBlockWidth(nrow(y)), into = NULL) {
  .Call(ordix_cisScan, y, g, if (!is.null(missing)) as.double(missing),
        if (!is.null(cols)) as.integer(cols), as.integer(resp), as.integer(lo), as.integer(hi),
        as.integer(mode), as.double(if (is.null(threshold)) 0 else threshold),
        match(alternative, alternatives) - 1L,
        as.integer(exact), as.integer(threads), orders, as.integer(chunkSnps), into)
}

# The "ordixMissingCode" warning of the SNPs of a native call's result `r`
# whose lowest code lies far below the others (`snpOf` maps the call's SNP
# list to the scan's SNPs).
warnLowCodes <- function(r, snpOf) {
  if (length(r$lowSnp)) {
    warning(structure(class = c("ordixMissingCode", "warning", "condition"),
                      list(message = "possible missing-call codes in `genotype`", call = NULL,
                           snps = snpOf[r$lowSnp], codes = r$lowCode)))
  }
}

# A native cis call's result as a part of the cis table: its pairs (response
# `resp` through `respOf`, SNP `snpIndex` of the scan through `snpOf`, from
# the SNP's place in the call's list), with the SNPs' allele counts, and
# `tests` of the scan's responses `testsOf` (the call's windows were the
# columns `resp`; a response is in one window of a call: the tests are the
# call's own, not a vector per response of the scan, which made some 150 MB
# of garbage over a genome-scale streamed scan). SNPs with a likely
# missing-call code signal an "ordixMissingCode" warning. A call that wrote
# its pairs into a table (`written`) gives the tests only.
cisPart <- function(r, resp, snpOf, respOf, written = FALSE) {
  warnLowCodes(r, snpOf)
  tests <- list(testsOf = respOf[resp], tests = r$tests)
  if (written) return(tests)
  at <- r$snp - (r$firstSnp - 1L)
  part <- list(resp = respOf[r$response], snpIndex = snpOf[r$snp], n = r$n, J = r$J, z = r$z,
               p.value = r$p)
  if (!is.null(r$law)) part$law <- r$law
  part$effect <- r$effect
  part$af <- r$af[at]
  part$maSamples <- r$maSamples[at]
  part$maCount <- r$maCount[at]
  c(part, tests)
}

# The parts of the native calls `calls` (each a run of response columns of
# `y` in the table's order), handed to `emit` one at a time, in order, with
# the tests of the responses they name. A native genotype is read by the calls
# themselves, through the sorted SNP order `win$order`; any other container
# is read here, a block of the sorted SNPs of a call at a time (the parts of
# such a call are then in block order), the call's responses ordered once
# for all its blocks. Runs in this session or on a future worker: `snpOf`
# maps the SNPs of `win$order` to the scan's, `respOf` the columns of `y` to
# the scan's responses; `done` is told each call's columns once its
# parts are emitted.
# With `into` (all pairs, in this session), the calls write their pairs
# straight into the rows of the cis table `into$table` (see cisTableInto()),
# and the parts handed to `emit` hold `tests` only; once a call's rows are
# all written, `emit` is handed list(tests = 0, rows = the call's rows, resp
# = its first response), after which a chunk table (`into$chunk`) is the
# next call's to write.
cisCallParts <- function(calls, y, genotype, win, mode, threshold, alternative, threads, exact,
                         emit, snpOf = win$order, respOf = seq_len(ncol(y)),
                         done = function(resp) NULL, into = NULL) {
  native <- nativeGenotype(genotype)
  src <- if (inherits(genotype, "ordixGenotype")) unclass(genotype) else list()
  missing <- if (!inherits(genotype, "ordixGenotype")) numeric(0)
             else if (length(src$missing)) src$missing
  width <- cisBlockWidth(nrow(y))
  written <- !is.null(into)
  for (call in calls) {
    # a piece of one response's window (see cutCalls()), or whole windows
    piece <- attr(call, "piece")
    lo <- if (is.null(piece)) win$lo[call] else piece[1L]
    hi <- if (is.null(piece)) win$hi[call] else piece[2L]
    if (written) {
      # a chunk table holds one call's rows at a time, from its first row
      n <- pmax(0, hi - lo + 1)
      first <- if (into$chunk) cumsum(c(0, n))[seq_along(call)] else into$first[call]
    }
    if (!is.null(native)) {
      # the call orders the responses its windows name, no more
      if (written) into$base <- first
      r <- nativeCis(y, native, win$order, call, lo, hi, mode, threshold, alternative,
                     threads, exact, missing, into = into)
      emit(cisPart(r, call, snpOf, respOf, written))
    } else {
      yc <- y[, call, drop = FALSE]
      orders <- .Call(ordix_responseOrders, yc, as.integer(threads))
      resp <- seq_along(call)
      part <- into
      if (written) {
        part$responseOf <- as.integer(call)
        part$start <- into$start[call]
        part$end <- into$end[call]
      }
      for (s in seq.int(min(lo), max(hi), by = width)) {
        e <- min(max(hi), s + width - 1L)
        g <- readBlock(genotype, win$order[s:e], warn = FALSE)
        bLo <- pmax(lo, s)
        if (written) {
          part$base <- first + (bLo - lo)
          part$snpOf <- snpOf[s:e]
        }
        r <- nativeCis(yc, g, NULL, resp, bLo - (s - 1L), pmin(hi, e) - (s - 1L), mode,
                       threshold, alternative, threads, exact, missing, orders, into = part)
        emit(cisPart(r, resp, snpOf[s:e], respOf[call], written))
      }
    }
    if (written) emit(list(tests = 0, rows = sum(n), resp = respOf[call[1L]]))
    if (is.null(piece) || piece[3L] == 1) done(call)
  }
  invisible()
}

# The calls of a streamed all-pairs scan cut to at most `perCall` pairs: a
# call of more is packed again into calls of consecutive responses of at
# most that many pairs, and a response whose window alone holds more is cut
# into calls of consecutive pieces of it (its tests add up over them), each
# with its attribute `piece` (its first and last SNP of the sorted order,
# and 1 on the last piece).
cutCalls <- function(calls, win, pairs, perCall) {
  unlist(lapply(calls, function(call) {
    if (sum(pairs[call]) <= perCall) return(list(call))
    out <- list()
    run <- integer(0)
    rows <- 0
    close <- function() {
      if (length(run)) out[[length(out) + 1L]] <<- run
      run <<- integer(0)
      rows <<- 0
    }
    for (r in call) {
      if (pairs[r] > perCall) {
        close()
        from <- seq.int(win$lo[r], win$hi[r], by = perCall)
        to <- pmin(win$hi[r], from + perCall - 1)
        for (k in seq_along(from)) {
          out[[length(out) + 1L]] <- structure(r, piece = c(from[k], to[k], k == length(from)))
        }
        next
      }
      if (rows + pairs[r] > perCall) close()
      run <- c(run, r)
      rows <- rows + pairs[r]
    }
    close()
    out
  }), recursive = FALSE)
}

# The all-pairs cis table of a scan in this session, its rows to be written
# in place by the native calls (cisCallParts()'s `into`): row first[r] + i
# (0-based) is response r's pair with the i-th SNP of its window, the rows
# in the table's order (responses as `order` takes them, then SNP position).
# With `chunk` rows, a chunk table instead, allocated once for a scan
# streamed to files: each call writes its rows from the first on, and they
# are written out before the next call overwrites them. The response, SNP,
# chromosome and law columns hold each row as an index into the names (see
# src/r/r_namecolumn.h): the threads write them like the numbers, and R's
# collector has no string per row to mark.
cisTableInto <- function(win, pairs, order, snpPos, respPos, snpNames, responseNames,
                         chunk = NULL) {
  first <- numeric(length(pairs))
  first[order] <- cumsum(c(0, pairs[order]))[seq_along(order)]
  list(table = .Call(ordix_cisTable, if (is.null(chunk)) sum(pairs[order]) else chunk,
                     as.character(responseNames), as.character(snpNames),
                     as.character(snpPos$chr), lawNames),
       chunk = !is.null(chunk), first = first, snpOf = win$order,
       snpPos = as.double(snpPos$a), start = as.double(respPos$a),
       end = as.double(respPos$b))
}

cisColumns <- c("response", "snp", "snpIndex", "n", "J", "z", "p.value", "law", "FDR", "distance",
                "snpChr", "snpPos")

# A part as rows of the cis table (FDR left out: it needs the whole scan),
# its columns put together as a list, which costs far less than data.frame().
cisRows <- function(part, snpPos, respPos, snpNames, responseNames) {
  fixed <- c("resp", "snpIndex", "n", "J", "z", "p.value", "law")
  part <- lapply(part, unname)
  r <- part$resp
  s <- part$snpIndex
  law <- if (is.null(part$law)) rep.int("normal", length(r)) else lawOf(part$law)
  law[is.na(part$p.value)] <- NA_character_
  pos <- snpPos$a[s]
  out <- list(response = responseNames[r], snp = snpNames[s], snpIndex = as.integer(s),
              n = part$n, J = part$J, z = part$z, p.value = part$p.value, law = law,
              distance = spanDistance(snpPos$a, respPos$a, respPos$b, s, r),
              snpChr = snpPos$chr[s], snpPos = pos)
  for (extra in setdiff(names(part), fixed)) out[[extra]] <- part[[extra]]
  columnFrame(out, length(r))
}

# Benjamini-Hochberg values of p, as stats::p.adjust(p[use], "BH", n) gives
# them, at the places `use` marks (NULL: all; a double vector: where it is
# not NA, as !is.na(use) would mark them), NA elsewhere; formed natively
# (src/driver/fdr.h) on `threads` threads, the same values on any count.
bhFDR <- function(p, use = NULL, n = NA_real_, threads = 1L) {
  .Call(ordix_bhAdjust, as.double(p), use, as.double(n), as.integer(threads))
}

# Where the streamed cis pairs go: one file, or with `perChromosome` one file
# per response chromosome, "<stem>.<chr><ext>" for a `file` "<stem><ext>"
# (ext being the last dotted part of the name, with a ".gz" after it: "cis.tsv.gz"
# gives "cis.1.tsv.gz", "cis.parquet" gives "cis.1.parquet"). A chromosome
# name's letters, digits and "_.-" are kept and every other byte written as
# %XX, as in a URL, so that distinct names give distinct files ("Un/x" is
# "Un%2Fx", "Un:x" is "Un%3Ax", "Un_x" stays).
cisFilePaths <- function(file, perChromosome, chromosomes) {
  if (!perChromosome) return(stats::setNames(file, ""))
  if (!length(chromosomes)) return(character(0))
  base <- basename(file)
  ext <- regmatches(base, regexpr("\\.[^.]+(\\.gz)?$", base))
  if (!length(ext) || identical(ext, base)) ext <- ""
  stem <- substr(base, 1L, nchar(base) - nchar(ext))
  safe <- vapply(chromosomes, function(chr) {
    b <- as.integer(charToRaw(enc2utf8(chr)))
    keep <- (b >= 48L & b <= 57L) | (b >= 65L & b <= 90L) | (b >= 97L & b <= 122L) |
      b %in% c(45L, 46L, 95L)
    paste0(ifelse(keep, vapply(as.raw(b), rawToChar, ""), sprintf("%%%02X", b)), collapse = "")
  }, "", USE.NAMES = FALSE)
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
# the same rows written call by call (without FDR) to one file or one per
# chromosome, holding one call's rows at a time.
cisScan <- function(y, genotype, cis, threshold, threads, alternative, exact, snpNames,
                    responseNames, call, file = NULL, perChromosome = FALSE,
                    countOnly = FALSE) {
  snpPos <- cis$snp
  respPos <- cis$response
  cisDistance <- cis$distance
  win <- cisWindowsOf(cis)
  pairs <- pmax(0, win$hi - win$lo + 1)  # doubles: sums past 2^31
  order <- cisResponses(win$lo, win$hi)
  mode <- if (countOnly) 3L else if (!is.null(threshold)) 2L else 0L
  perCall <- cisCallPairs(mode == 0L, file)
  parallel <- !inherits(future::plan(), "sequential")
  # under a future plan, calls enough for a few tasks per worker
  if (parallel) perCall <- min(perCall, sum(pairs) / (2 * max(1L, future::nbrOfWorkers())))
  # one file per chromosome: a call's rows all go to one file, uncut
  calls <- cisCalls(order, pairs, max(1, perCall),
                    group = if (!is.null(file) && perChromosome) respPos$chr)
  # a scan of little work runs here, where it costs less than the futures
  parallel <- parallel && length(calls) > 1L && cisWorkersPay(win, pairs, nrow(y))
  # streamed, all pairs, in this session: no call holds more rows than that
  # (nor does the chunk table they share), however long a window
  if (!is.null(file) && mode == 0L && !parallel) calls <- cutCalls(calls, win, pairs, perCall)
  # a call of a container that the native reader does not take is read in
  # blocks, and the parts of a threshold scan come block by block: the table
  # is put in its order (by response as `order` takes them, then SNP
  # position) in memory, and on reading back when it went to files (all
  # pairs are written in their rows, in that order)
  width <- cisBlockWidth(nrow(y))
  reorder <- !parallel && is.null(nativeGenotype(genotype)) &&
    any(vapply(calls, function(r) length(r) > 1L && max(win$hi[r]) - min(win$lo[r]) >= width,
               FALSE))
  tableOrder <- if (reorder) {
    rr <- integer(ncol(y))
    rr[order] <- seq_along(order)
    sr <- integer(nrow(snpPos))
    sr[win$order] <- seq_along(win$order)
    list(response = rr, snp = sr)
  }
  if (!length(order) && !countOnly) warnNoCisPairs(snpPos, respPos, cisDistance)
  tests <- numeric(ncol(y))
  nRows <- 0

  writers <- NULL
  if (!is.null(file)) {
    # a file for every chromosome that has responses and SNPs (the only
    # ones a cis pair can be on), header only where no pair is kept
    shared <- intersect(respPos$chr, win$chromosomes)
    chrs <- if (perChromosome) sort(shared[!is.na(shared)], method = "radix")
    paths <- cisFilePaths(file, perChromosome, chrs)
    pool <- tablePool()
    writers <- lapply(paths, openTableFile, pool = pool)
    on.exit(for (w in writers) discardTableFile(w), add = TRUE)
  }
  kept <- list()
  # all pairs in this session: the calls write the table's rows in place,
  # or when streamed, the rows of one chunk table that each call reuses (as
  # long as the largest call)
  into <- if (mode == 0L && !parallel && length(order)) {
    cisTableInto(win, pairs, order, snpPos, respPos, snpNames, responseNames,
                 chunk = if (!is.null(writers)) {
                   max(vapply(calls, function(r) {
                     piece <- attr(r, "piece")
                     if (is.null(piece)) sum(pairs[r]) else piece[2L] - piece[1L] + 1
                   }, 0))
                 })
  }
  # written in the table's order, they need no order on reading back
  if (!is.null(into)) tableOrder <- NULL
  # the parts come with their pairs marked (NA where a pair has no test)
  # and, with a threshold, only the pairs below it
  take <- function(part) {
    # a trans scan needs only the cis pairs' count, per response (added in
    # place: the scan's vector is not copied per call)
    if (length(part$testsOf)) tests[part$testsOf] <<- tests[part$testsOf] + part$tests
    if (countOnly) return(invisible())
    if (!is.null(into)) {
      # a call's rows, all written: to the file
      if (is.null(part$rows) || is.null(writers)) return(invisible())
      nRows <<- nRows + part$rows
      w <- if (!perChromosome) writers[[1L]] else writers[[respPos$chr[part$resp]]]
      if (part$rows) appendTable(w, into$table, part$rows)
      return(invisible())
    }
    part$tests <- part$testsOf <- NULL
    nRows <<- nRows + length(part$resp)
    if (is.null(writers)) {
      kept[[length(kept) + 1L]] <<- part
      return(invisible())
    }
    rows <- cisRows(part, snpPos, respPos, snpNames, responseNames)
    if (!perChromosome) {
      appendTable(writers[[1L]], rows)
    } else if (length(part$resp)) {
      # the calls of a scan to a file per chromosome keep to one chromosome
      appendTable(writers[[respPos$chr[part$resp[1L]]]], rows)
    }
  }
  runCisCalls(calls, win, y, genotype, threads, alternative, mode, threshold, pairs, take,
              exactCode(exact), parallel, into)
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
    stamps <- closeTableFiles(writers, header = empty)
    return(newJtHits(NULL, nTests, threshold, alternative, snpNames, responseNames, nrow(y),
                     call, file = unname(vapply(writers, function(w) w$path, "")),
                     nHits = nRows, responseTests = tests, fileStamps = unname(stamps),
                     extra = maps))
  }
  if (!is.null(into)) {
    # written in place, in the table's order
    hits <- columnFrame(into$table)
    rm(into)
  } else {
    all <- if (length(kept) == 1L) kept[[1L]]
           else if (length(kept)) do.call(Map, c(list(c), kept)) else none
    rm(kept)
    hits <- cisRows(all, snpPos, respPos, snpNames, responseNames)
    rm(all)
    hits <- inCisOrder(hits, tableOrder, responseNames)
  }
  maps$tableOrder <- NULL
  hits$FDR <- if (is.null(threshold)) {
    # the pairs with a test: z is a number (no logical vector of the rows)
    bhFDR(hits$p.value, use = hits$z, threads = threads)
  } else {
    # every kept pair is testable; the FDR counts every testable cis pair
    bhFDR(hits$p.value, n = max(nTests, nrow(hits)), threads = threads)
  }
  hits <- hits[c(cisColumns, setdiff(names(hits), cisColumns))]
  newJtHits(hits, nTests, threshold, alternative, snpNames, responseNames, nrow(y), call,
            responseTests = tests, extra = maps)
}

# Whether a cis scan is worth sending to future workers: from
# `ordix.cisFutureWork` (1e9) on, counting a sample update (cis pairs times
# samples) as one and a genotype cell that the scan converts (a SNP within
# some window, times samples) as 20, about what each costs a core; 1e9 is
# about 0.08 s of a core, what a round of futures costs on a machine's own
# workers (their start, the tasks sent, the parts taken back).
cisWorkersPay <- function(win, pairs, nSamples) {
  has <- pairs > 0
  lo <- win$lo[has]
  o <- order(lo)
  lo <- lo[o]
  hi <- cummax(win$hi[has][o])
  # the SNPs of the union of the windows
  snps <- sum(pmax(0, hi - pmax(lo, c(0, utils::head(hi, -1L)) + 1) + 1))
  (sum(pairs) + 20 * snps) * nSamples >= getOption("ordix.cisFutureWork", 1e9)
}

# Threads for a cis scan that runs in this session although a future plan is
# set (a scan of too little work for the futures): under plan(multisession)
# the workers are processes of this machine, idle while the session waits
# for the scan, so the scan takes their cores, `threads` for each worker
# (results do not depend on the thread count). Forked workers (multicore)
# are left alone: OpenMP threads in a session that forks later are unsafe.
cisSessionThreads <- function(threads) {
  if (!inherits(future::plan(), "multisession")) return(threads)
  as.integer(max(threads, min(threads * future::nbrOfWorkers(), coreCount())))
}

# All pairs out on the future workers at a time, at most (about 60 bytes a
# pair come back).
cisFuturePairs <- 2^23

# The calls' parts, handed to `take` in the calls' order. In this session
# the calls run one after the other, each on `threads` threads (the native
# driver shares its windows and SNP tiles out), writing their pairs into the
# cis table `into` when it is given (see cisCallParts()); under a parallel future plan
# the calls go to the workers in tasks of consecutive calls, each worker
# reading its own SNPs (a file-backed genotype is opened there from its
# path; an in-memory one is cut to the task's SNP columns here, as .bed
# codes when it holds 0/1/2 calls).
runCisCalls <- function(calls, win, y, genotype, threads, alternative, mode, threshold, pairs,
                        take, exact = 0L, parallel = FALSE, into = NULL) {
  progress <- progressr::progressor(steps = max(1, sum(pairs)))
  if (!parallel) {
    threads <- cisSessionThreads(threads)
    cisCallParts(calls, y, genotype, win, mode, threshold, alternative, threads, exact,
                 emit = take, done = function(resp) progress(amount = sum(pairs[resp])),
                 into = into)
    return(invisible())
  }
  workers <- max(1L, as.integer(future::nbrOfWorkers()))
  tasks <- cisTasks(calls, pairs, nrow(y), workers, mode == 0L)
  # workers of this machine (multisession) read a task's responses and
  # genotype codes from files written here, in memory where the system has
  # a memory file system: the session writes them at 1-2 GB/s, where a
  # future's socket carries about 0.25 GB/s, so the next worker starts that
  # much sooner
  dir <- NULL
  if (inherits(future::plan(), "multisession")) {
    # the task files hold the samples' data: the folder is the user's alone
    # (/dev/shm is shared by every user of the machine; tempdir() is 0700)
    dir <- tempfile("ordixcis", tmpdir = taskFileDir())
    if (!dir.create(dir, mode = "0700")) dir <- NULL
    on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  }
  # a task is sent as soon as it is cut, and the next one as soon as a
  # worker is free, so the workers start while the later tasks are cut and
  # none waits for a whole wave. The task travels inside the future's
  # expression, with no globals: future then neither examines cisTask's
  # namespace nor exports each global in a round trip of its own (about
  # 40 ms each where the session's socket to the worker delays small
  # writes).
  files <- vector("list", length(tasks))
  on.exit(unlink(unlist(files)), add = TRUE)
  launch <- function(k) {
    job <- cisJob(tasks[[k]], win, y, genotype, if (!is.null(dir)) file.path(dir, k))
    files[k] <<- list(job$files)
    future::future(as.call(list(cisTask, job, threads, alternative, mode, threshold, exact)),
                   substitute = FALSE, globals = FALSE, packages = "ordix", seed = NULL)
  }
  # the tasks' parts are taken in the tasks' order; with all pairs, at most
  # one task per worker past the first one not yet taken is out or held
  # (their parts are large), else the workers take the next task as soon as
  # they are free, and a task's parts wait here for those before it
  window <- if (mode == 0L) workers else length(tasks)
  out <- got <- vector("list", length(tasks))
  sent <- taken <- 0L
  running <- integer(0)
  while (taken < length(tasks)) {
    while (length(running) < workers && sent < min(length(tasks), taken + window)) {
      sent <- sent + 1L
      out[[sent]] <- launch(sent)
      running <- c(running, sent)
    }
    if (sent == min(length(tasks), taken + window)) {
      # nothing to send until the next task in order ends: wait for it
      ended <- taken + 1L
    } else {
      # a look at each worker's socket without waiting (resolved() waits up
      # to 10 ms a future by default), every 10 ms: a look costs the
      # session about 0.3 ms a future, which the workers would feel
      ended <- running[vapply(out[running], future::resolved, NA, timeout = 0)]
      if (!length(ended)) {
        Sys.sleep(0.01)
        next
      }
    }
    for (k in ended) {
      got[k] <- list(future::value(out[[k]]))
      out[k] <- list(NULL)
      unlink(files[[k]])
    }
    running <- setdiff(running, ended)
    while (taken < length(tasks) && !is.null(got[[taken + 1L]])) {
      taken <- taken + 1L
      for (part in got[[taken]]) take(part)
      got[taken] <- list(NULL)
      progress(amount = sum(pairs[unlist(tasks[[taken]])]))
    }
  }
  invisible()
}

# The sample updates (cis pairs times samples) that make a future task
# worth its fixed costs several times over (about half a second of a core).
cisFutureTask <- 1e10

# The tasks of a parallel cis scan, each a list of calls (runs of responses
# in table order, within one of `calls` each), in the calls' order. With all
# pairs (`allPairs`), runs of whole calls of equal pairs, a task per worker
# and round of at most `cisFuturePairs` pairs. Otherwise tasks of
# decreasing work, each half the remaining work's share of a worker (guided
# self-scheduling), at least a quarter of a worker's share and
# `cisFutureTask` updates, at most a worker's share: the workers that start
# first, while the session cuts the next tasks, take the largest ones, and
# the last small ones even out the ends.
cisTasks <- function(calls, pairs, nSamples, workers, allPairs) {
  work <- vapply(calls, function(r) sum(as.double(pairs[r])), 0)
  if (allPairs) {
    rounds <- ceiling(sum(work) / cisFuturePairs)
    perTask <- max(sum(work) / (rounds * workers), 1)
    k <- unname(split(seq_along(calls), cumsum(c(0, utils::head(work, -1L))) %/% perTask))
    return(lapply(k, function(i) calls[i]))
  }
  resp <- unlist(calls)
  call <- rep.int(seq_along(calls), lengths(calls))
  end <- cumsum(as.double(pairs[resp]) * nSamples)
  total <- end[length(end)]
  least <- min(total / workers, max(total / (4 * workers), cisFutureTask))
  tasks <- list()
  last <- 0L
  while (last < length(resp)) {
    done <- if (last) end[last] else 0
    size <- max((total - done) / (2 * workers), least)
    # the first response whose work reaches the task's
    k <- min(length(resp), max(last + 1L, findInterval(done + size, end, left.open = TRUE) + 1L))
    at <- (last + 1L):k
    tasks[[length(tasks) + 1L]] <- unname(split(resp[at], call[at]))
    last <- k
  }
  tasks
}

# Where the task files of a scan on this machine's workers go: a memory
# file system (Linux's /dev/shm) when there is one to write to, else the
# session's temporary directory (a disk's page cache: about 0.4 GB/s here,
# against 1.5-2 GB/s in memory).
taskFileDir <- function() {
  shm <- "/dev/shm"
  if (dir.exists(shm) && file.access(shm, 2L) == 0L) shm else tempdir()
}

# What a future worker needs for the calls `calls` (each a run of response
# columns of `y`): those responses, their windows in the task's run of the
# sorted SNPs, and the genotype of that run: a file-backed genotype as its
# description, an in-memory one (or one read here in blocks) as the run's
# 0/1/2 calls in .bed codes (a quarter of a byte a cell), else as its
# columns. With `stem` (a path for the task's files, on a machine the
# worker shares) the responses go to "<stem>.y" and the .bed codes to
# "<stem>.bed" (see taskFile()), and the job names them, and `files` lists
# them.
cisJob <- function(calls, win, y, genotype, stem = NULL) {
  resp <- unlist(calls)
  lo <- min(win$lo[resp])
  hi <- max(win$hi[resp])
  cols <- win$order[lo:hi]
  job <- list(y = y[, resp, drop = FALSE], resp = resp,
              calls = lapply(calls, match, resp), lo = win$lo[resp] - (lo - 1L),
              hi = win$hi[resp] - (lo - 1L), snps = cols)
  if (!is.null(stem) && is.double(job$y)) {
    job$y <- columnsFile(job$y, paste0(stem, ".y"))
    job$files <- job$y$path
  }
  native <- nativeGenotype(genotype)
  if (is.list(native)) {
    job$g <- genotype
    return(job)
  }
  src <- if (inherits(genotype, "ordixGenotype")) unclass(genotype) else list()
  missing <- as.double(src$missing)
  block <- if (!is.null(native)) native else readBlock(genotype, cols, warn = FALSE)
  at <- if (!is.null(native)) cols else seq_along(cols)
  job$bed <- .Call(ordix_packCalls, block, at, missing)
  job$rows <- nrow(block)
  if (is.null(job$bed)) {
    job$g <- genotypeSource(if (!is.null(native)) unname(native[, cols, drop = FALSE]) else block,
                            src$missing)
  } else if (!is.null(stem)) {
    job$g <- bedCodesSource(job$bed, paste0(stem, ".bed"), job$rows, length(cols),
                            fallback = TRUE)
    job$files <- c(job$files, unclass(job$g)$file$path)
    job$bed <- NULL
  }
  job$own <- TRUE  # job$g (or the codes) holds the task's SNPs only, in order
  job
}

# A double matrix written to `path` as its cells (native byte order), and
# what columnsOf() reads it back from.
columnsFile <- function(x, path) {
  path <- taskFile(path, 8 * length(x), function(to) {
    con <- file(to, "wb")
    on.exit(close(con))
    writeBin(as.vector(x), con)
  })
  list(path = path, dim = dim(x), dimnames = dimnames(x))
}

# A task file of `size` bytes written by `write(path)` at `path`, or, where
# that fails or falls short (a memory file system that is full), in the
# session's temporary directory: the path written.
taskFile <- function(path, size, write) {
  ok <- tryCatch({
    write(path)
    isTRUE(file.size(path) == size)
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (ok) return(path)
  unlink(path)
  path <- tempfile(basename(path))
  write(path)
  path
}

columnsOf <- function(f) {
  con <- file(f$path, "rb")
  on.exit(close(con))
  x <- readBin(con, "double", n = prod(f$dim))
  if (length(x) != prod(f$dim)) {
    stop(sprintf("file '%s' holds %d of its %s values", f$path, length(x),
                 format(prod(f$dim))), call. = FALSE)
  }
  dim(x) <- f$dim
  dimnames(x) <- f$dimnames
  x
}

# The positions of a scan's SNPs and responses, matched to their names, and
# the window: NULL when no positions are given (all pairs are tested). The
# ids are hashed on `threads` threads.
cisSetup <- function(snpPositions, responsePositions, cisDistance, snpNames, responseNames,
                     threads = 1L) {
  if (is.null(snpPositions) && is.null(responsePositions)) return(NULL)
  if (is.null(snpPositions) || is.null(responsePositions)) {
    stop(paste("a cis scan needs both `snpPositions` and `responsePositions`;",
               "give both, or neither for a scan of all pairs"), call. = FALSE)
  }
  snpPos <- matchPositions(positionTable(snpPositions, "snpPositions", c("snp", "chr", "pos"),
                                         threads),
                           snpNames, "snpPositions", "SNP columns of `genotype`", threads)
  respPos <- matchPositions(positionTable(responsePositions, "responsePositions",
                                          c("response", "chr", "start", "end"), threads),
                            responseNames, "responsePositions", "columns of `response`",
                            threads)
  if (any(respPos$b < respPos$a)) {
    stop(sprintf("`responsePositions` has an end before its start for %s",
                 nameFew(respPos$id[respPos$b < respPos$a])), call. = FALSE)
  }
  # "chr1" against "1" matches, with a warning; a missing chromosome stays NA
  # once per distinct SNP chromosome name
  # (unique() natively: its hash table spans all the SNPs)
  names <- .Call(ordix_distinctStrings, snpPos$chr)
  chr <- matchChromosomes(names, respPos$chr, "`snpPositions`", "`responsePositions`")
  # names that need no change are kept as they are: no copy of a column of
  # a million SNPs
  if (!identical(chr$a, names)) snpPos$chr <- chr$a[match(snpPos$chr, names)]
  respPos$chr <- chr$b
  list(snp = snpPos, response = respPos, distance = checkDistance(cisDistance))
}

# One task of a parallel cis scan, on a future worker: its calls' parts,
# with the scan's response and SNP indices. The task holds its responses
# (or names their file) and its run of the sorted SNPs; a file-backed
# genotype is opened here from its path, the .bed codes of an in-memory one
# are scanned from a file (of this worker's when they came as bytes: the
# native reader's quickest source), other columns as they came.
cisTask <- function(job, threads, alternative, mode, threshold, exact = 0L) {
  parts <- list()
  y <- if (is.matrix(job$y)) job$y else columnsOf(job$y)
  g <- job$g
  if (!is.null(job$bed)) {
    path <- tempfile("ordix", fileext = ".bed")
    on.exit(unlink(path), add = TRUE)
    g <- bedCodesSource(job$bed, path, job$rows, length(job$snps))
  }
  win <- list(order = if (isTRUE(job$own)) seq_along(job$snps) else job$snps, lo = job$lo,
              hi = job$hi)
  cisCallParts(job$calls, y, g, win, mode, threshold, alternative, threads, exact,
               emit = function(part) parts[[length(parts) + 1L]] <<- part,
               snpOf = job$snps, respOf = job$resp)
  parts
}

# The cells `codes` of a SNP-major .bed of `n` samples x `p` SNPs written to
# `path` (with `fallback`, through taskFile()), as the genotype source
# genotypeSource() makes of a BEDMatrix of that file.
bedCodesSource <- function(codes, path, n, p, fallback = FALSE) {
  write <- function(to) {
    con <- file(to, "wb")
    on.exit(close(con))
    writeBin(as.raw(c(0x6c, 0x1b, 0x01)), con)
    writeBin(codes, con)
  }
  if (fallback) path <- taskFile(path, 3 + length(codes), write) else write(path)
  d <- c(as.numeric(n), as.numeric(p))
  structure(list(kind = "BEDMatrix", missing = NULL, dim = d,
                 file = genotypeFile("BEDMatrix", path, d, "bed")),
            class = "ordixGenotype")
}

# A cis table in its order: by response as cisResponses() takes them, then SNP
# position (`order` NULL: it is in that order already).
inCisOrder <- function(tab, order, responseNames) {
  if (is.null(order) || nrow(tab) < 2L) return(tab)
  o <- order(order$response[match(tab$response, responseNames)], order$snp[tab$snpIndex])
  tab <- tab[o, , drop = FALSE]
  rownames(tab) <- NULL
  tab
}
