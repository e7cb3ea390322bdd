# Threshold scans: the pairs with a p-value below a threshold as a long table
# with FDR, in memory or written to a file, and the p-value helpers that the
# methods share.

# A list of columns of `n` rows each as a data frame, put together as it is:
# data.frame() looks each column over again (names, row names, deparsing),
# which costs more than a long table's own R work.
columnFrame <- function(cols, n = length(cols[[1L]])) {
  structure(cols, row.names = .set_row_names(n), class = "data.frame")
}

# -log10 of the p-value of J* from the log scale, finite where the p-value
# itself underflows to 0 (|J*| beyond about 38).
minusLog10P <- function(z, alternative) {
  lp <- switch(alternative,
               two.sided = stats::pnorm(-abs(z), log.p = TRUE) + log(2),
               increasing = stats::pnorm(z, lower.tail = FALSE, log.p = TRUE),
               decreasing = stats::pnorm(z, log.p = TRUE))
  -lp / log(10)
}

# The path of a threshold scan's file, refused before any work when it
# cannot be written.
checkOutFile <- function(file, threshold) {
  if (is.null(file)) return(NULL)
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file)) {
    argError("file", "a single file path or NULL", file)
  }
  file <- path.expand(file)
  dir <- dirname(file)
  ok <- dir.exists(dir) && file.access(dir, 2L) == 0L &&
    (!file.exists(file) || (!dir.exists(file) && file.access(file, 2L) == 0L))
  if (!ok) {
    stop(sprintf(paste("`file` cannot be written: \"%s\" (its directory must exist and be",
                       "writable, and the path must not be a directory)"), file),
         call. = FALSE)
  }
  file
}

# Where no pair has an effect a threshold keeps about that share of the
# pairs, so a threshold near 1 keeps most of a scan as a long table: some 85
# bytes a row in memory and 240 while the blocks' parts are put together, or
# in a file 40 (gzip) to 100 (text) bytes a row and the 64 of its staged
# block beside it, where the all-pairs matrices take 16 bytes a pair. Such a
# scan is refused before any work when the table would not fit in memory
# (or, written to a file, its p-values and FDR), and warned of when it would
# be large.
checkHitVolume <- function(threshold, pairs, file) {
  rows <- threshold * pairs
  limit <- maxResultBytes("ordix.maxHitBytes")
  keeps <- sprintf("threshold = %s keeps about %s of the %s pairs where they have no effect",
                   format(threshold), format(round(rows), big.mark = ",", scientific = FALSE),
                   format(pairs, big.mark = ",", scientific = FALSE))
  held <- rows * if (is.null(file)) 240 else 16
  if (held > limit$bytes) {
    stop(sprintf(paste("%s, %s, more than the %s allowed (%s); give a smaller threshold (1e-5",
                       "is usual for trans pairs)%s"),
                 keeps, if (is.null(file)) sprintf("a table of %s in memory", formatBytes(held))
                        else sprintf("whose p-values and FDR take %s", formatBytes(held)),
                 formatBytes(limit$bytes), limit$source,
                 if (is.null(file)) ", or scan all pairs without `threshold` (16 bytes a pair)"
                 else ""), call. = FALSE)
  }
  bytes <- if (is.null(file)) rows * 85
           else rows * (64 + switch(tableFormat(file), gzip = 40, parquet = 50, 100))
  if (bytes > 2^28) {
    warning(sprintf(paste("%s: %s; a smaller threshold keeps fewer (1e-5 is usual for trans",
                          "pairs)"), keeps,
                    if (is.null(file)) sprintf(paste("a table of about %s in memory (%s while it",
                                                     "is put together)"),
                                               formatBytes(bytes), formatBytes(held))
                    else sprintf("about %s on disk beside \"%s\" while it is written",
                                 formatBytes(bytes), file)), call. = FALSE)
  }
  invisible(rows)
}

# The threshold scan behind jtScan(threshold = ): block-wise hits, FDR once
# the number of tests is known, and the file when asked for.
hitScan <- function(y, genotype, threshold, file, alternative, threads, blockSize,
                    snpNames, responseNames, call, exact = FALSE, pairs = NULL, keep = NULL,
                    checkpoint = NULL) {
  # `pairs` (a trans scan): list(keep = function(part) logical, columns =
  # function(part) data frame of further columns, tests = per-response
  # testable pairs left out, extra = fields of the result)
  fixedHitFields <- c("response", "snpIndex", "n", "J", "z", "p", "law")
  toTable <- function(h, fdr = NULL) {
    out <- data.frame(response = responseNames[h$response], snp = snpNames[h$snpIndex],
                      snpIndex = as.integer(h$snpIndex), n = h$n, J = h$J, z = h$z,
                      p.value = h$p, law = lawOf(h$law), stringsAsFactors = FALSE)
    if (!is.null(fdr)) out$FDR <- fdr
    if (!is.null(pairs)) out <- cbind(out, pairs$columns(h))
    # further per-pair results of the engine (an effect size, say) ride along
    for (extra in setdiff(names(h), fixedHitFields)) out[[extra]] <- h[[extra]]
    out
  }
  # each pair is kept by the p-value of its own law, in the engine; a trans
  # scan then drops the cis pairs
  code <- exactCode(exact)
  keepBy <- function(part) {
    if (!is.null(pairs) && length(part$p)) {
      keep <- pairs$keep(part)
      part <- lapply(part, function(v) v[keep])
    }
    part
  }
  empty <- list(response = integer(0), snpIndex = integer(0), n = integer(0),
                J = numeric(0), z = numeric(0), p = numeric(0), law = integer(0),
                effect = numeric(0),
                af = numeric(0), maSamples = integer(0), maCount = integer(0))
  finish <- function(res, ...) {
    tests <- res$tests - if (is.null(pairs)) 0 else pairs$tests
    newJtHits(..., nTests = sum(tests), threshold = threshold, alternative = alternative,
              snpNames = snpNames, responseNames = responseNames, nSamples = nrow(y),
              call = call, responseTests = tests,
              extra = if (is.null(pairs)) list() else pairs$extra)
  }
  if (is.null(file)) {
    parts <- list()
    res <- blockScan(y, genotype, threads = threads, blockSize = blockSize,
                     threshold = threshold, alternative = alternative, exact = code,
                     sink = function(part) parts[[length(parts) + 1L]] <<- keepBy(part),
                     keep = keep, checkpoint = checkpoint)
    h <- if (length(parts)) do.call(Map, c(list(c), parts)) else empty
    nTests <- sum(res$tests - if (is.null(pairs)) 0 else pairs$tests)
    hits <- toTable(h, stats::p.adjust(h$p, "BH", n = max(nTests, length(h$p))))
    return(finish(res, hits = hits))
  }
  # The FDR of a hit needs the number of tests of the whole scan, so each
  # block's hits are staged in binary in a folder of this scan's own beside
  # `file`, with their p-values kept here, and the table is written once the
  # count is known: to a temporary beside `file`, checked, then renamed over
  # it, so that an error or an interrupt leaves an earlier file whole.
  stage <- tempfile(".ordix-hits-", tmpdir = dirname(file))
  if (!dir.create(stage)) {
    stop(sprintf("could not create a staging folder beside \"%s\"", file), call. = FALSE)
  }
  on.exit(unlink(stage, recursive = TRUE), add = TRUE)
  staged <- list()
  pAll <- list()
  sink <- function(part) {
    part <- keepBy(part)
    if (length(part$p) == 0L) return(invisible())
    path <- file.path(stage, sprintf("%06d.bin", length(staged) + 1L))
    staged[[length(staged) + 1L]] <<- stageHits(part, path)
    pAll[[length(pAll) + 1L]] <<- part$p
    invisible()
  }
  res <- blockScan(y, genotype, threads = threads, blockSize = blockSize,
                   threshold = threshold, alternative = alternative, sink = sink,
                   exact = code, keep = keep, checkpoint = checkpoint)
  nTests <- sum(res$tests - if (is.null(pairs)) 0 else pairs$tests)
  p <- unlist(pAll, use.names = FALSE)
  fdr <- stats::p.adjust(p, "BH", n = max(nTests, length(p)))
  out <- openTableFile(file)
  on.exit(discardTableFile(out), add = TRUE)
  at <- 0L
  for (st in staged) {
    h <- readStagedHits(st)
    appendTable(out, toTable(h, fdr[at + seq_along(h$p)]))
    at <- at + length(h$p)
    unlink(st$path)
  }
  stamp <- closeTableFile(out, toTable(empty, numeric(0)))
  finish(res, hits = NULL, file = file, nHits = length(p), fileStamps = list(stamp))
}

# The effect size and allele columns come after today's columns (FDR last
# among those).
orderHitColumns <- function(tab) {
  extra <- intersect(c("effect", "af", "maSamples", "maCount"), names(tab))
  tab[c(setdiff(names(tab), extra), extra)]
}
# A block's hits as plain numbers in a staging file of this scan's own: a
# count, then each column in turn, its names and types kept in memory;
# nothing in it is ever deserialized. Every write is checked: a short
# staging file is an error, not a warning.
stageHits <- function(part, path) {
  n <- length(part$p)
  types <- vapply(part, function(v) if (is.integer(v)) "integer" else "double", "")
  con <- file(path, "wb")
  # closed before the size is checked, on every way out
  checkedWrite(path, tryCatch({
    writeBin(n, con)
    for (col in names(part)) {
      writeBin(if (types[[col]] == "integer") part[[col]] else as.double(part[[col]]), con)
    }
  }, finally = close(con)))
  want <- 4 + n * sum(ifelse(types == "integer", 4, 8))
  if (!identical(file.size(path), want)) {
    stop(sprintf("staging the hits in \"%s\" failed: %.0f of %.0f bytes written (is the disk full?)",
                 path, file.size(path), want), call. = FALSE)
  }
  list(path = path, types = types)
}
readStagedHits <- function(st) {
  con <- file(st$path, "rb")
  on.exit(close(con))
  n <- readBin(con, "integer", 1L)
  lapply(st$types, function(type) readBin(con, type, n))
}

# The result of a threshold scan: `hits` a data frame with (at least)
# response, snp, snpIndex, n, J, z, p.value, ordered as the scan gives them
# (extra columns such as a cis distance are kept); FDR is added
# (Benjamini-Hochberg over `nTests` tests) unless present. With `file`,
# `hits` may be NULL and `nHits` gives the count.
newJtHits <- function(hits, nTests, threshold, alternative, snpNames, responseNames,
                      nSamples, call, file = NULL, nHits = NULL, responseTests = NULL,
                      fileStamps = NULL, extra = list()) {
  if (!is.null(hits) && is.null(hits$FDR)) {
    hits$FDR <- stats::p.adjust(hits$p.value, "BH", n = max(nTests, nrow(hits)))
  }
  if (!is.null(hits)) hits <- orderHitColumns(hits)
  if (!is.null(hits)) rownames(hits) <- NULL
  if (!is.null(responseTests)) responseTests <- stats::setNames(responseTests, responseNames)
  structure(c(list(mode = "hits", hits = hits,
                 nHits = if (is.null(nHits)) nrow(hits) else nHits,
                 nTests = nTests, responseTests = responseTests, threshold = threshold,
                 file = file, fileStamps = fileStamps, alternative = alternative,
                 snpNames = snpNames, responseNames = responseNames, nSamples = nSamples,
                 call = call), extra), class = "jtScan")
}

isHitScan <- function(x) identical(x$mode, "hits")

# The hits of a threshold scan, read back from its files when it wrote
# them: each checked to be the file the scan wrote, names read as written.
hitTable <- function(x) {
  if (!is.null(x$hits)) return(x$hits)
  if (!length(x$fileStamps)) return(x$emptyTable)
  inCisOrder(readTableFiles(x$fileStamps, what = "the scan's result file"), x$tableOrder,
             x$responseNames)
}

# f() of the table in each file of a scan on files (its columns `select`,
# NULL: all), read one file at a time.
eachHitFile <- function(x, f, select = NULL) {
  lapply(x$fileStamps, function(stamp) {
    f(readTableFiles(list(stamp), what = "the scan's result file", select = select))
  })
}

# Columns `cols` of the table of a threshold or cis scan, as a list, for
# summaries that need neither the rows' order nor the other columns: a
# scan on files is read one file at a time, those columns only.
hitColumns <- function(x, cols) {
  if (!is.null(x$hits) || !length(x$fileStamps)) return(as.list(hitTable(x)[cols]))
  parts <- eachHitFile(x, identity, select = cols)
  stats::setNames(lapply(cols, function(k) unlist(lapply(parts, `[[`, k), use.names = FALSE)),
                  cols)
}

# The rows of a threshold or cis scan that `keep(table)` selects (a logical
# per row), in the order of hitTable(). A scan written to several files is
# read one file at a time, so that only one file's rows are held at once.
hitRows <- function(x, keep) {
  pick <- function(tab) tab[which(keep(tab)), , drop = FALSE]
  if (!is.null(x$hits) || length(x$fileStamps) < 2L) return(pick(hitTable(x)))
  out <- do.call(rbind, eachHitFile(x, pick))
  rownames(out) <- NULL
  inCisOrder(out, x$tableOrder, x$responseNames)
}

printHits <- function(x, n) {
  nr <- length(x$responseNames)
  ns <- length(x$snpNames)
  cat(sprintf("Jonckheere-Terpstra trend scan (%s)\n", x$alternative))
  cat(sprintf("  %d samples; %d response%s x %d SNP%s\n", x$nSamples, nr,
              if (nr == 1L) "" else "s", ns, if (ns == 1L) "" else "s"))
  scope <- if (is.null(x$scope)) "threshold" else x$scope
  window <- if (!is.null(x$cisDistance)) {
    sprintf(" (window %s bp)", format(x$cisDistance, big.mark = ",", scientific = FALSE))
  }
  if (is.null(x$threshold)) {
    cat(sprintf("  cis scan%s: %.0f testable pairs, all listed\n", window, x$nTests))
  } else {
    cat(sprintf("  %s: %.0f of %.0f tested pairs with p < %s\n",
                switch(scope, cis = paste0("cis scan", window),
                       trans = paste0("trans scan", window, ", cis pairs left out"),
                       "threshold mode"), x$nHits, x$nTests, format(x$threshold, digits = 3)))
  }
  if (length(x$file) == 1L) cat(sprintf("  written to %s\n", x$file))
  if (length(x$file) > 1L) {
    cat(sprintf("  written to %d files: %s ... %s\n", length(x$file), x$file[1L],
                x$file[length(x$file)]))
  }
  # a streamed cis table can be far larger than memory: it is read back only
  # when asked for (as.data.frame())
  if (x$nHits == 0L || n == 0 || (scope == "cis" && !is.null(x$file))) return(invisible(x))
  df <- hitTable(x)
  df <- df[order(df$p.value, -abs(df$z), df$snpIndex), , drop = FALSE]
  df <- df[seq_len(min(n, nrow(df))), , drop = FALSE]
  if (!is.null(df$FDR)) df$FDR <- format.pval(df$FDR, digits = 3)
  cat("Strongest trends:\n")
  print(formatHits(df), row.names = FALSE)
  printColumnNotes(df)
  invisible(x)
}

# What the effect and allele columns of a printed table mean, since the sign
# of z and the allele counts depend on which allele the codes count.
printColumnNotes <- function(df) {
  if (!is.null(df$effect)) {
    cat("effect: concordance (2J - M)/M in [-1, 1], with the sign of z\n")
  }
  if (!is.null(df$af)) {
    cat("af: frequency of the allele the genotype codes count (A1 of a .bed)\n")
    cat("maSamples, maCount: samples carrying the minor allele, and its copies\n")
  }
  invisible()
}
