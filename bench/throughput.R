# How many pairs a second does a scan test, on one thread and on several,
# and how does that compare with MatrixEQTL's linear scan of the same
# matrices? Per workload: the registered routines (ordix_ordix on one thread,
# ordix_ordixmp on `threads`, J* only), the user's call jtScan() (p-values,
# names, the result object) on the same thread counts with the default null
# laws and with `exact = FALSE` (the normal law for every pair), and
# Matrix_eQTL_engine(useModel = modelLINEAR, pvOutputThreshold = 1e-5) on
# whatever BLAS the process has loaded (the output says how fast a
# 2000 x 2000 crossprod() ran, so a reader sees which).
#   Rscript bench/throughput.R <lib> [threads = 4] [reps = 3]
# For MatrixEQTL on OpenBLAS (this machine's R links the reference BLAS):
#   apt-get download libopenblas0-pthread; dpkg -x libopenblas0-pthread*.deb ob
#   env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=1 \
#     LD_PRELOAD=$PWD/ob/usr/lib/x86_64-linux-gnu/openblas-pthread/libopenblas.so.0 \
#     Rscript bench/throughput.R <lib> 4
# Each workload runs in a fresh process (callr); every figure is the best of
# `reps` calls.
args <- commandArgs(TRUE)
lib <- if (length(args) >= 1L && nzchar(args[1L])) args[1L] else .libPaths()[1L]
threads <- if (length(args) >= 2L) as.integer(args[2L]) else 4L
reps <- if (length(args) >= 3L) as.integer(args[3L]) else 3L
haveMeqtl <- requireNamespace("MatrixEQTL", lib.loc = c(lib, .libPaths()), quietly = TRUE)
if (!haveMeqtl) message("MatrixEQTL is not installed: its rows are left out")

workloads <- list(
  list(name = "N=500, 0/1/2, normal responses", n = 500, nr = 200, ns = 20000, response = "normal"),
  list(name = "N=500, 0/1/2, counts (ties, 5% NA)", n = 500, nr = 200, ns = 20000, response = "counts"),
  list(name = "N=100, 0/1/2, normal responses", n = 100, nr = 200, ns = 20000, response = "normal"),
  list(name = "N=500, dosage 21 levels", n = 500, nr = 200, ns = 20000, response = "normal",
       dosage = TRUE),
  list(name = "N=1000, 20000 x 2000", n = 1000, nr = 20000, ns = 2000, response = "normal")
)

# 1% missing calls; dosages are 0/1/2 plus noise rounded to 0.1 (21 levels)
makeData <- function(w) {
  set.seed(42)
  p <- rep(runif(w$ns, 0.01, 0.5), each = w$n)
  g <- rbinom(w$n * w$ns, 2, p)
  if (isTRUE(w$dosage)) g <- round(pmin(2, pmax(0, g + rnorm(w$n * w$ns, 0, 0.25))) * 10) / 10
  g <- matrix(as.double(g), w$n, w$ns)
  g[sample(length(g), 0.01 * length(g))] <- NA
  y <- if (w$response == "counts") {
    y <- matrix(as.double(rpois(w$n * w$nr, 4)), w$n, w$nr)
    y[sample(length(y), 0.05 * length(y))] <- NA
    y
  } else matrix(rnorm(w$n * w$nr), w$n, w$nr)
  f <- tempfile(fileext = ".rds")
  saveRDS(list(y = y, g = g), f, compress = FALSE)
  f
}

timeOrdix <- function(lib, f, threads, reps) callr::r(function(lib, f, threads, reps) {
  library(ordix, lib.loc = lib)
  d <- readRDS(f)
  best <- function(run) {
    t <- Inf
    for (i in seq_len(reps)) {
      invisible(gc())
      t0 <- proc.time()[["elapsed"]]
      run()
      t <- min(t, proc.time()[["elapsed"]] - t0)
    }
    t
  }
  c(bare1 = best(function() .Call(ordix:::ordix_ordix, d$y, d$g, FALSE, 0L, TRUE)),
    bareT = best(function() .Call(ordix:::ordix_ordixmp, d$y, d$g, FALSE, threads, 0L, TRUE)),
    scan1 = best(function() jtScan(d$y, d$g, threads = 1L)),
    scanT = best(function() jtScan(d$y, d$g, threads = threads)),
    normal1 = best(function() jtScan(d$y, d$g, threads = 1L, exact = FALSE)),
    normalT = best(function() jtScan(d$y, d$g, threads = threads, exact = FALSE)))
}, args = list(lib, f, threads, reps))

timeMeqtl <- function(lib, f) callr::r(function(lib, f) {
  .libPaths(c(lib, .libPaths()))
  suppressPackageStartupMessages(library(MatrixEQTL))
  x <- matrix(rnorm(4e6), 2000)
  blas <- system.time(crossprod(x))[["elapsed"]]
  d <- readRDS(f)
  gene <- SlicedData$new(); gene$CreateFromMatrix(t(d$y))
  snps <- SlicedData$new(); snps$CreateFromMatrix(t(d$g))
  gene$ResliceCombined(2000); snps$ResliceCombined(2000)
  t0 <- proc.time()[["elapsed"]]
  Matrix_eQTL_engine(snps, gene, output_file_name = NULL, pvOutputThreshold = 1e-5,
                     useModel = modelLINEAR, verbose = FALSE, pvalue.hist = FALSE,
                     min.pv.by.genesnp = FALSE, noFDRsaveMemory = FALSE)
  c(meqtl = proc.time()[["elapsed"]] - t0, crossprod = blas)
}, args = list(lib, f))

rows <- list()
blas <- NA
for (w in workloads) {
  message(format(Sys.time(), "[%H:%M:%S] "), w$name)
  f <- makeData(w)
  o <- timeOrdix(lib, f, threads, reps)
  m <- if (haveMeqtl) timeMeqtl(lib, f) else c(meqtl = NA, crossprod = NA)
  blas <- m[["crossprod"]]
  unlink(f)
  mps <- function(s) w$nr * w$ns / s / 1e6
  rows[[length(rows) + 1L]] <- data.frame(
    workload = w$name, threads = c(1L, threads), bare = mps(o[c("bare1", "bareT")]),
    updates = w$nr * w$ns * w$n / o[c("bare1", "bareT")] / c(1L, threads),
    scan = mps(o[c("scan1", "scanT")]), normal = mps(o[c("normal1", "normalT")]),
    meqtl = c(mps(m[["meqtl"]]), NA))
}
tab <- do.call(rbind, rows)
cat(sprintf("\n%s; load average at the end %s; R %s; MatrixEQTL's 2000 x 2000 crossprod %.2f s\n",
            trimws(sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1L])),
            paste(strsplit(readLines("/proc/loadavg"), " ")[[1L]][1:3], collapse = " "),
            getRversion(), blas))
cat("M pairs/s, best of", reps, "calls\n")
cat("| workload | threads | registered routine | updates/s/core | jtScan() | jtScan(exact = FALSE) |",
    "MatrixEQTL linear, 1 thread |\n|---|---|---|---|---|---|---|\n")
cat(sprintf("| %s | %d | %.1f | %.3g | %.1f | %.1f | %s |\n", tab$workload, tab$threads, tab$bare,
            tab$updates, tab$scan, tab$normal,
            ifelse(is.na(tab$meqtl), "", sprintf("%.1f", tab$meqtl))), sep = "")
