# Permutation and trans speed per core, this build against MatrixEQTL on
# OpenBLAS and, when given one, a reference build, each measurement in a
# fresh R process, the builds interleaved in one run:
#   1. jtPermutationScan(): 500 genes x 1,000 shuffles, N = 500, 1 Mb windows
#      (a SNP every 20 kb on average, about 100 a gene), on 1 and 4 threads;
#   2. a trans threshold scan: jtScan(threshold = 1e-5, exact = FALSE) of
#      2,000 responses x 50,000 SNPs x 500 samples on 1 thread, and
#      MatrixEQTL's linear model on the same matrices (pvOutputThreshold
#      1e-5) on one OpenBLAS thread;
#   3. results identical() between the thread counts and builds: the tables
#      of section 1, a smaller permutation scan with covariates and stopAfter
#      on 1 and 3 threads, and the hits of section 2.
#   Rscript bench/percore.R <lib> <reference-lib or -> <libopenblas.so> [rounds] [same-lib]
# <libopenblas.so>: unpacked for the benchmark alone (apt-get download
# libopenblas0-pthread; dpkg -x), preloaded into MatrixEQTL's process only.
# [same-lib]: the build whose tables this one must equal (default the
# reference; a newer one where the p-values' rules changed since the
# reference; - for none). A reference of - times this build and
# MatrixEQTL alone.
args <- commandArgs(TRUE)

if (length(args) && args[1L] == "--child") {
  # one measurement: --child <what> <lib> <data.rds> <out.rds> <threads>
  what <- args[2L]
  .libPaths(c(args[3L], .libPaths()))
  d <- readRDS(args[4L])
  threads <- as.integer(args[6L])
  best <- function(reps, expr) {
    expr <- substitute(expr)
    times <- vapply(seq_len(reps), function(i) system.time(eval(expr, parent.frame(3)))[["elapsed"]], 0)
    min(times)
  }
  small <- function() lapply(c(1L, 3L), function(th) {
    set.seed(3)
    jtPermutationScan(d$y[, 1:60], d$g, permutations = 500, covariates = d$covariates,
                      snpPositions = d$snps, responsePositions = d$genes[1:60, ],
                      cisDistance = 1e6, threads = th, stopAfter = 20)
  })
  if (what == "perm") {
    library(ordix)
    run <- function() {
      set.seed(2)
      jtPermutationScan(d$y, d$g, permutations = 1000, snpPositions = d$snps,
                        responsePositions = d$genes, cisDistance = 1e6, threads = threads)
    }
    res <- run()  # warm: namespaces, threads
    t <- best(2L, res <- run())
    saveRDS(list(time = t, result = res, small = small()), args[5L])
  } else if (what == "trans") {
    library(ordix)
    invisible(jtScan(d$y[, 1:32], d$g[, 1:3200], threshold = 1e-5, exact = FALSE, threads = 1))
    t <- best(2L, res <- jtScan(d$y, d$g, threshold = 1e-5, exact = FALSE, threads = 1))
    saveRDS(list(time = t, result = res), args[5L])
  } else if (what == "meqtl") {
    library(MatrixEQTL)
    blas <- system.time(crossprod(matrix(rnorm(4e6), 2000)))[["elapsed"]]
    gs <- SlicedData$new()
    gs$CreateFromMatrix(t(d$g))
    gs$ResliceCombined(2000)
    ys <- SlicedData$new()
    ys$CreateFromMatrix(t(d$y))
    ys$ResliceCombined(2000)
    run <- function() {
      utils::capture.output(me <- Matrix_eQTL_engine(
        gs, ys, output_file_name = NULL, pvOutputThreshold = 1e-5, useModel = modelLINEAR,
        verbose = FALSE, pvalue.hist = FALSE, min.pv.by.genesnp = FALSE,
        noFDRsaveMemory = FALSE))
      me
    }
    t <- best(2L, me <- run())
    saveRDS(list(time = t, blas = blas, hits = me$all$neqtls), args[5L])
  }
  quit(save = "no")
}

lib <- args[1L]
refLib <- args[2L]
openblas <- args[3L]
rounds <- if (length(args) >= 4L) as.integer(args[4L]) else 1L
sameLib <- if (length(args) >= 5L) args[5L] else refLib
dir <- file.path(tempdir(), "percore")
dir.create(dir, showWarnings = FALSE)

# --- data ------------------------------------------------------------------
set.seed(1)
n <- 500
len <- 1e8
nSnp <- round(len / 2e4)
maf <- runif(nSnp, 0.05, 0.5)
g <- matrix(as.integer(rbinom(n * nSnp, 2, rep(maf, each = n))), n, nSnp,
            dimnames = list(NULL, paste0("rs", seq_len(nSnp))))
snps <- data.frame(snp = colnames(g), chr = "1", pos = sort(sample.int(len, nSnp)))
y <- matrix(rnorm(n * 500), n, dimnames = list(NULL, paste0("gene", 1:500)))
start <- sort(sample.int(len - 1e5, 500))
genes <- data.frame(response = colnames(y), chr = "1", start = start, end = start + 2e4)
covariates <- data.frame(age = rnorm(n), sex = factor(sample(c("f", "m"), n, TRUE)))
permData <- file.path(dir, "perm.rds")
saveRDS(list(g = g, y = y, snps = snps, genes = genes, covariates = covariates), permData)
nt <- 50000
gt <- matrix(as.double(rbinom(n * nt, 2, rep(runif(nt, 0.05, 0.5), each = n))), n, nt)
yt <- matrix(rnorm(n * 2000), n, 2000)
transData <- file.path(dir, "trans.rds")
saveRDS(list(g = gt, y = yt), transData, compress = FALSE)
rm(g, gt, yt)

child <- function(what, lib, data, threads = 1L, env = character()) {
  out <- tempfile(what, dir, fileext = ".rds")
  status <- system2("env", c(env, file.path(R.home("bin"), "Rscript"), "bench/percore.R",
                             "--child", what, lib, data, out, threads))
  if (status != 0) stop("the ", what, " run with ", lib, " failed")
  readRDS(out)
}
blasEnv <- c("-u", "OPENBLAS_CORETYPE", "-u", "OPENBLAS_L2_SIZE", "OPENBLAS_NUM_THREADS=1",
             paste0("LD_PRELOAD=", openblas))

row <- function(...) cat(paste("|", paste(..., sep = " | "), "|"), "\n")
# The reference build's table, column by column and by its attributes, in
# this build's (which may hold more columns: a reference older than them)
sameTable <- function(new, ref) {
  keep <- setdiff(names(attributes(ref)), c("names", "row.names"))
  identical(lapply(names(ref), function(n) new[[n]]), lapply(names(ref), function(n) ref[[n]])) &&
    identical(attributes(new)[keep], attributes(ref)[keep])
}
sameScan <- function(new, ref) {
  sameTable(new$hits, ref$hits) && identical(new$nTests, ref$nTests) &&
    identical(new$responseTests, ref$responseTests)
}
cat(sprintf("load average at the start: %s\n\n", paste(readLines("/proc/loadavg"), collapse = "")))
cat("| round | workload | reference | this build | reference / this | other |\n")
cat("|---|---|---|---|---|---|\n")
haveRef <- refLib != "-"
# a missing reference gives NA times and no comparison with it
refChild <- function(...) if (haveRef) child(...) else list(time = NA_real_)
for (k in seq_len(rounds)) {
  p1ref <- refChild("perm", refLib, permData, 1L)
  p1 <- child("perm", lib, permData, 1L)
  p4ref <- refChild("perm", refLib, permData, 4L)
  p4 <- child("perm", lib, permData, 4L)
  stopifnot(identical(p4$result, p1$result), identical(p1$small[[1L]], p1$small[[2L]]),
            identical(p4$small, p1$small))
  if (haveRef) stopifnot(identical(p4ref$result, p1ref$result))
  # the tables against the build they must equal
  pSame <- if (sameLib == "-") NULL else if (sameLib == refLib) p1ref else
    child("perm", sameLib, permData, 1L)
  if (!is.null(pSame))
    stopifnot(sameTable(p1$result, pSame$result), all(mapply(sameTable, p1$small, pSame$small)))
  row(k, "permutations 500 genes x 1,000 shuffles, 1 thread", sprintf("%.2f s", p1ref$time),
      sprintf("%.2f s", p1$time), sprintf("%.2f", p1ref$time / p1$time), "")
  row(k, "same, 4 threads", sprintf("%.2f s", p4ref$time), sprintf("%.2f s", p4$time),
      sprintf("%.2f", p4ref$time / p4$time),
      sprintf("efficiency: reference %.2f, this build %.2f", p1ref$time / (4 * p4ref$time),
              p1$time / (4 * p4$time)))
  tref <- refChild("trans", refLib, transData)
  t1 <- child("trans", lib, transData)
  me <- child("meqtl", lib, transData, env = blasEnv)
  tSame <- if (sameLib == "-") NULL else if (sameLib == refLib) tref else
    child("trans", sameLib, transData)
  if (!is.null(tSame)) stopifnot(sameScan(t1$result, tSame$result))
  row(k, "trans 2,000 x 50,000 x 500, p < 1e-5, exact = FALSE, 1 thread",
      sprintf("%.2f s", tref$time), sprintf("%.2f s", t1$time),
      sprintf("%.2f", tref$time / t1$time),
      sprintf("MatrixEQTL (OpenBLAS, 1 thread; crossprod 2000 %.2f s) %.2f s, %d hits (ordix %d): this build / MatrixEQTL %.2f; %.3g sample updates/s",
              me$blas, me$time, me$hits, t1$result$nHits, t1$time / me$time,
              2000 * 50000 * 500 / t1$time))
}
cat(sprintf("\nload average at the end: %s\n", paste(readLines("/proc/loadavg"), collapse = "")))
