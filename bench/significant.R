# How long, and in how much memory, does reading a streamed cis-nominal scan
# back take? Peak memory and time of jtSignificantPairs() and of plot() of
# one response on a scan written to one .tsv.gz file per chromosome (22
# chromosomes).
#   Rscript bench/significant.R <lib> [<pairs in millions> = 4] [<rounds> = 3]
# The scan is made once; each measurement is a fresh R process (the kernel's
# high-water mark reset before the call), and the medians over the rounds
# are printed. The permutation table is made up: each gene gets a nominal
# threshold of 1e-3, so that about a thousandth of the pairs are kept.

args <- commandArgs(trailingOnly = TRUE)
child <- Sys.getenv("SIG_CHILD")

peakMB <- function() {
  s <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM:", s, value = TRUE))) / 1024
}
rssMB <- function() {
  s <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmRSS:", s, value = TRUE))) / 1024
}

if (nzchar(child)) {
  task <- readRDS(child)
  .libPaths(c(task$lib, .libPaths()))
  suppressPackageStartupMessages(library(ordix))
  fit <- readRDS(task$fit)
  perm <- readRDS(task$perm)
  # warm: the readers' packages loaded before the measured call
  invisible(jtSignificantPairs(fit$warm, perm))
  invisible(gc())
  start <- rssMB()
  writeLines("5", "/proc/self/clear_refs")   # resets VmHWM
  t0 <- proc.time()[["elapsed"]]
  if (task$what == "significant") {
    n <- nrow(jtSignificantPairs(fit$scan, perm))
  } else {
    grDevices::pdf(NULL)
    plot(fit$scan, response = 1, which = c("manhattan", "locus", "qq"))
    grDevices::dev.off()
    n <- NA
  }
  saveRDS(list(seconds = proc.time()[["elapsed"]] - t0, peak = peakMB() - start, rows = n),
          task$out)
  quit(save = "no")
}

lib <- args[1L]
millions <- if (length(args) >= 2L) as.numeric(args[2L]) else 4
rounds <- if (length(args) >= 3L) as.integer(args[3L]) else 3L
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(ordix))
dir <- tempfile("significant", tmpdir = Sys.getenv("SIG_TMP", "/tmp"))
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE), add = TRUE)

# 22 chromosomes of 10 Mb, SNPs every `step` bp, genes every 200 kb, 1 Mb
# windows: about 200 SNPs x 10 genes per Mb of cis pairs
set.seed(1)
n <- 100
chrLen <- 1e7
genesPerChr <- 50
snpsPerChr <- ceiling(millions * 1e6 / 22 / genesPerChr / (2e6 / chrLen))
pos <- sort(sample.int(chrLen, snpsPerChr))
snps <- data.frame(snp = sprintf("rs%d", seq_len(22 * snpsPerChr)),
                   chr = rep(as.character(1:22), each = snpsPerChr),
                   pos = rep(pos, 22), stringsAsFactors = FALSE)
g <- matrix(as.raw(rbinom(n * nrow(snps), 2, 0.3)), n, nrow(snps),
            dimnames = list(NULL, snps$snp))
genes <- data.frame(response = sprintf("g%d", seq_len(22 * genesPerChr)),
                    chr = rep(as.character(1:22), each = genesPerChr),
                    start = rep(seq(1e5, chrLen - 1e5, length.out = genesPerChr), 22),
                    stringsAsFactors = FALSE)
genes$end <- genes$start
y <- matrix(rnorm(n * nrow(genes)), n, dimnames = list(NULL, genes$response))
t0 <- proc.time()[["elapsed"]]
scan <- jtScan(y, g, snpPositions = snps, responsePositions = genes, cisDistance = 1e6,
               file = file.path(dir, "cis.tsv.gz"), perChromosome = TRUE, threads = 4)
made <- proc.time()[["elapsed"]] - t0
warm <- jtScan(y[, 1:2], g, snpPositions = snps, responsePositions = genes[1:2, ],
               cisDistance = 1e6, file = file.path(dir, "warm.tsv.gz"), perChromosome = TRUE)
perm <- data.frame(response = genes$response, p.nominal.threshold = 1e-3,
                   stringsAsFactors = FALSE)
saveRDS(list(scan = scan, warm = warm), file.path(dir, "fit.rds"))
saveRDS(perm, file.path(dir, "perm.rds"))
cat(sprintf("%.2f million cis pairs in %d files (%.0f MB), written in %.1f s\n",
            scan$nHits / 1e6, length(scan$file), sum(file.size(scan$file)) / 2^20, made))

measure <- function(which, what) {
  task <- list(lib = which, fit = file.path(dir, "fit.rds"), perm = file.path(dir, "perm.rds"),
               what = what, out = tempfile(tmpdir = dir))
  path <- tempfile(tmpdir = dir, fileext = ".rds")
  saveRDS(task, path)
  rscript <- file.path(R.home("bin"), "Rscript")
  status <- system2(rscript, c("--vanilla", shQuote(sub("^--file=", "", grep("^--file=",
                    commandArgs(FALSE), value = TRUE)))), env = paste0("SIG_CHILD=", path))
  if (status != 0L) stop("child failed")
  readRDS(task$out)
}
rows <- list()
for (r in seq_len(rounds)) {
  for (what in c("significant", "plot")) {
    m <- measure(lib, what)
    rows[[length(rows) + 1L]] <- data.frame(round = r, what = what, seconds = m$seconds,
                                            peakMB = m$peak, rows = m$rows)
  }
}
res <- do.call(rbind, rows)
print(res, row.names = FALSE)
agg <- aggregate(cbind(seconds, peakMB) ~ what, res, stats::median)
print(agg, row.names = FALSE)
