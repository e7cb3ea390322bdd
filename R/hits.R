# Threshold scans: the pairs with a p-value below a threshold as a long table
# with FDR, in memory or written to a file, and the p-value helpers that the
# methods share.

hitColumns <- c("response", "snp", "snpIndex", "n", "J", "z", "p.value", "FDR")

# p-value of a standard normal J* for the alternative; undefined J* gives NA.
trendPValue <- function(z, alternative) {
  p <- switch(alternative,
              two.sided = 2 * stats::pnorm(-abs(z)),
              increasing = stats::pnorm(z, lower.tail = FALSE),
              decreasing = stats::pnorm(z))
  p[is.nan(p)] <- NA_real_
  # pnorm() drops the dimensions of an empty matrix (a top = 0 scan)
  attributes(p) <- attributes(z)
  p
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

# The threshold scan behind jtScan(threshold = ): block-wise hits, FDR once
# the number of tests is known, and the file when asked for.
hitScan <- function(y, genotype, threshold, file, alternative, threads, blockSize,
                    snpNames, responseNames, call, exact = FALSE) {
  toTable <- function(h) {
    data.frame(response = responseNames[h$response], snp = snpNames[h$snpIndex],
               snpIndex = h$snpIndex, n = h$n, J = h$J, z = h$z, p.value = h$p,
               law = lawOf(h$law), stringsAsFactors = FALSE)
  }
  # each pair is kept by the p-value of its own law, in the engine
  code <- exactCode(exact)
  if (is.null(file)) {
    parts <- list()
    res <- blockScan(y, genotype, threads = threads, blockSize = blockSize,
                     threshold = threshold, alternative = alternative, exact = code,
                     sink = function(part) parts[[length(parts) + 1L]] <<- part)
    empty <- list(response = integer(0), snpIndex = integer(0), n = integer(0),
                  J = numeric(0), z = numeric(0), p = numeric(0), law = integer(0))
    hits <- toTable(if (length(parts)) do.call(Map, c(list(c), parts)) else empty)
    return(newJtHits(hits, sum(res$tests), threshold, alternative, snpNames, responseNames,
                     nrow(y), call, responseTests = res$tests))
  }
  # The FDR of a hit needs the number of tests of the whole scan, so each
  # block's hits are staged in binary next to `file`, with their p-values
  # kept here, and written to `file` once the count is known.
  stage <- tempfile("ordix-hits-", tmpdir = dirname(file))
  dir.create(stage)
  on.exit(unlink(stage, recursive = TRUE), add = TRUE)
  staged <- character(0)
  pAll <- list()
  sink <- function(part) {
    if (length(part$p) == 0L) return(invisible())
    path <- file.path(stage, sprintf("%06d.bin", length(staged) + 1L))
    stageHits(part, path)
    staged <<- c(staged, path)
    pAll[[length(pAll) + 1L]] <<- part$p
    invisible()
  }
  res <- blockScan(y, genotype, threads = threads, blockSize = blockSize,
                   threshold = threshold, alternative = alternative, sink = sink, exact = code)
  nTests <- sum(res$tests)
  p <- unlist(pAll, use.names = FALSE)
  fdr <- stats::p.adjust(p, "BH", n = max(nTests, length(p)))
  compress <- if (grepl("\\.gz$", file, ignore.case = TRUE)) "gzip" else "none"
  header <- toTable(list(response = integer(0), snpIndex = integer(0), n = integer(0),
                         J = numeric(0), z = numeric(0), p = numeric(0), law = integer(0)))
  header$FDR <- numeric(0)
  data.table::fwrite(header, file, sep = "\t", compress = compress)
  at <- 0L
  for (path in staged) {
    tab <- toTable(readStagedHits(path))
    tab$FDR <- fdr[at + seq_len(nrow(tab))]
    at <- at + nrow(tab)
    data.table::fwrite(tab, file, sep = "\t", append = TRUE, compress = compress)
    unlink(path)
  }
  newJtHits(NULL, nTests, threshold, alternative, snpNames, responseNames, nrow(y), call,
            file = file, nHits = length(p), responseTests = res$tests)
}

# A block's hits as plain numbers in a staging file of this scan's own:
# a count, then each column in turn; nothing in it is ever deserialized.
stagedColumns <- list(response = "integer", snpIndex = "integer", n = "integer",
                      J = "double", z = "double", p = "double", law = "integer")
stageHits <- function(part, path) {
  con <- file(path, "wb")
  on.exit(close(con))
  writeBin(length(part$p), con)
  for (col in names(stagedColumns)) {
    writeBin(if (stagedColumns[[col]] == "integer") as.integer(part[[col]])
             else as.double(part[[col]]), con)
  }
}
readStagedHits <- function(path) {
  con <- file(path, "rb")
  on.exit(close(con))
  n <- readBin(con, "integer", 1L)
  lapply(stagedColumns, function(type) readBin(con, type, n))
}

# The result of a threshold scan: `hits` a data frame with (at least)
# response, snp, snpIndex, n, J, z, p.value, ordered as the scan gives them
# (extra columns such as a cis distance are kept); FDR is added
# (Benjamini-Hochberg over `nTests` tests) unless present. With `file`,
# `hits` may be NULL and `nHits` gives the count.
newJtHits <- function(hits, nTests, threshold, alternative, snpNames, responseNames,
                      nSamples, call, file = NULL, nHits = NULL, responseTests = NULL) {
  if (!is.null(hits) && is.null(hits$FDR)) {
    hits$FDR <- stats::p.adjust(hits$p.value, "BH", n = max(nTests, nrow(hits)))
  }
  if (!is.null(hits)) rownames(hits) <- NULL
  if (!is.null(responseTests)) responseTests <- stats::setNames(responseTests, responseNames)
  structure(list(mode = "hits", hits = hits,
                 nHits = if (is.null(nHits)) nrow(hits) else nHits,
                 nTests = nTests, responseTests = responseTests, threshold = threshold,
                 file = file, alternative = alternative, snpNames = snpNames,
                 responseNames = responseNames, nSamples = nSamples, call = call),
            class = "jtScan")
}

isHitScan <- function(x) identical(x$mode, "hits")

# The hits of a threshold scan, read back from its file when it has one.
hitTable <- function(x) {
  if (!is.null(x$hits)) return(x$hits)
  if (is.null(x$file) || !file.exists(x$file)) {
    stop(sprintf("the hits were written to \"%s\", which no longer exists",
                 format(x$file)), call. = FALSE)
  }
  # fread needs a further package for gzip files; R's own reader
  # decompresses by itself
  tab <- if (grepl("\\.gz$", x$file, ignore.case = TRUE)) {
    utils::read.delim(x$file, stringsAsFactors = FALSE)
  } else {
    data.table::fread(x$file, sep = "\t", data.table = FALSE)
  }
  tab$response <- as.character(tab$response)
  tab$snp <- as.character(tab$snp)
  tab
}

printHits <- function(x, n) {
  nr <- length(x$responseNames)
  ns <- length(x$snpNames)
  cat(sprintf("Jonckheere-Terpstra trend scan (%s)\n", x$alternative))
  cat(sprintf("  %d samples; %d response%s x %d SNP%s\n", x$nSamples, nr,
              if (nr == 1L) "" else "s", ns, if (ns == 1L) "" else "s"))
  cis <- !is.null(x$hits) && !is.null(x$hits$distance)
  if (is.null(x$threshold)) {
    cat(sprintf("  cis scan: %.0f testable pairs, all listed\n", x$nTests))
  } else {
    cat(sprintf("  %s: %d of %.0f tested pairs with p < %s\n",
                if (cis) "cis scan" else "threshold mode", x$nHits, x$nTests,
                format(x$threshold, digits = 3)))
  }
  if (!is.null(x$file)) cat(sprintf("  written to %s\n", x$file))
  if (x$nHits == 0L || n == 0) return(invisible(x))
  df <- hitTable(x)
  df <- df[order(df$p.value, -abs(df$z), df$snpIndex), , drop = FALSE]
  df <- df[seq_len(min(n, nrow(df))), , drop = FALSE]
  df$z <- formatC(df$z, digits = 3, format = "f")
  df$p.value <- format.pval(df$p.value, digits = 3)
  df$FDR <- format.pval(df$FDR, digits = 3)
  rownames(df) <- NULL
  cat("Strongest trends:\n")
  print(df, row.names = FALSE)
  invisible(x)
}
