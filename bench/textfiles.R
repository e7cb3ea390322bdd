# What does writing a result table as text that reads back exactly cost,
# against keeping it in memory? A threshold scan with many hits to one
# .tsv.gz, and bench/eqtl.R's cis scan (section 5) streamed to one .tsv.gz
# per chromosome, each against the same scan kept in memory; and the table
# writer alone, one 2^16-row chunk of a cis table's columns appended 30
# times to a .tsv.gz and to a .tsv. data.table's threads (those of fwrite,
# and of ordix's own text writer by default) are set to `threads`. Each
# round is a fresh process; the best of the rounds is kept.
#   Rscript bench/textfiles.R <lib> [threads = 1] [rounds = 3]   (from the package root)
args <- commandArgs(TRUE)
libs <- c(ordix = args[1L])
threads <- if (length(args) >= 2L) as.integer(args[2L]) else 1L
rounds <- if (length(args) >= 3L) as.integer(args[3L]) else 3L
dataFile <- normalizePath(file.path("bench", "cisdata.R"))  # run from the package root

# one round's timings in a fresh process
oneRound <- function(lib, threads) {
  callr::r(function(lib, threads, dataFile) {
    library(ordix, lib.loc = lib)
    data.table::setDTthreads(threads)
    el <- function(expr) system.time(expr)[["elapsed"]]
    dir <- tempfile("textfiles")
    dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE))
    # threshold scan: 200 x 20,000 x 300, threshold 0.05 (about 200,000 hits)
    set.seed(7)
    n <- 300
    g <- matrix(as.integer(rbinom(n * 20000, 2, 0.3)), n, 20000,
                dimnames = list(NULL, paste0("rs", 1:20000)))
    y <- matrix(rnorm(n * 200), n, 200, dimnames = list(NULL, paste0("gene", 1:200)))
    tMemT <- el(mem <- jtScan(y, g, threshold = 0.05, exact = FALSE, threads = threads))
    tFileT <- el(onFile <- jtScan(y, g, threshold = 0.05, exact = FALSE, threads = threads,
                                  file = file.path(dir, "hits.tsv.gz")))
    hits <- mem$nHits
    # bench/eqtl.R section 5's cis scan
    source(dataFile, local = TRUE)
    d <- cisData()
    g <- d$g
    y <- d$y
    snps <- d$snps
    genes <- d$genes
    cis <- function(...) jtScan(y, g, snpPositions = snps, responsePositions = genes,
                                cisDistance = 1e6, exact = FALSE, threads = threads, ...)
    tMemC <- el(cis())
    tFileC <- el(onCis <- cis(file = file.path(dir, "cis.tsv.gz"), perChromosome = TRUE))
    # the writer alone
    chunk <- writerChunk()
    writer <- function(name) {
      el({
        w <- ordix:::openTableFile(file.path(dir, name))
        for (i in 1:30) ordix:::appendTable(w, chunk)
        ordix:::closeTableFile(w)
      })
    }
    tWriteGz <- writer("w.tsv.gz")
    tWriteTsv <- writer("w.tsv")
    c(thresholdMem = tMemT, thresholdFile = tFileT, hits = hits,
      writeGz = tWriteGz, writeTsv = tWriteTsv,
      thresholdMB = file.size(onFile$file) / 2^20,
      cisMem = tMemC, cisFile = tFileC, cisRows = onCis$nHits,
      cisMB = sum(file.size(onCis$file)) / 2^20)
  }, list(lib, threads, dataFile))
}

res <- list(ordix = list())
for (r in seq_len(rounds)) for (b in names(libs)) res[[b]][[r]] <- oneRound(libs[[b]], threads)
best <- lapply(res, function(x) apply(do.call(rbind, x), 2, min))
cat(sprintf("load average at the end: %s\n", paste(readLines("/proc/loadavg"), collapse = "")))
for (b in names(best)) {
  v <- best[[b]]
  cat(sprintf(paste("%-9s threshold scan, %.0f hits: memory %.2f s, .tsv.gz %.2f s (%.1f MB);",
                    "cis 20 files, %.0f rows: memory %.2f s, .tsv.gz %.2f s (%.1f MB)\n"),
              b, v[["hits"]], v[["thresholdMem"]], v[["thresholdFile"]], v[["thresholdMB"]],
              v[["cisRows"]], v[["cisMem"]], v[["cisFile"]], v[["cisMB"]]))
  cat(sprintf("%-9s writer alone, 30 x 2^16 rows: .tsv.gz %.2f s, .tsv %.2f s\n", b,
              v[["writeGz"]], v[["writeTsv"]]))
}
