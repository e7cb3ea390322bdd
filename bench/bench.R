# Throughput of the scan engine, side by side with the engine it replaced and
# with MatrixEQTL's linear-model scan, on the same matrices.
#   Rscript bench/bench.R [new-lib] [replaced-lib] [threads]
# new-lib: library holding this package ("" = the default library);
# replaced-lib: library holding the package built from the commit before the
# engine was replaced (e.g. git archive 1b69a6a, R CMD INSTALL -l), skipped
# when missing. Every measurement runs in a fresh R process (callr), so two
# builds of the package never meet, and its peak resident memory is read
# from /proc after the high-water mark was reset behind the data set-up.
args <- commandArgs(TRUE)
newLib <- if (length(args) >= 1 && nzchar(args[1])) args[1] else .libPaths()[1]
refLib <- if (length(args) >= 2) args[2] else "/tmp/lib-ref"
cores <- if (length(args) >= 3) as.integer(args[3]) else parallel::detectCores()
haveRef <- dir.exists(file.path(refLib, "ordix"))
# installed from the repositories R is configured with, never a fixed address
for (p in c("callr", "MatrixEQTL"))
  if (!requireNamespace(p, quietly = TRUE)) {
    repos <- getOption("repos")
    if (is.null(repos) || !any(nzchar(repos) & repos != "@CRAN@"))
      stop("bench.R needs the package '", p, "', and R has no package repository set: ",
           "install it, or set options(repos = ...) first", call. = FALSE)
    install.packages(p, quiet = TRUE)
  }

dataDir <- file.path(tempdir(), "ordix-bench")
dir.create(dataDir, showWarnings = FALSE)

# --- workloads -------------------------------------------------------------
genotypes <- function(n, ns, missing, dosage = FALSE) {
  maf <- runif(ns, 0.01, 0.5)
  p <- rep(maf, each = n)
  g <- rbinom(n * ns, 2, p)
  if (dosage) g <- round(pmin(2, pmax(0, g + rnorm(n * ns, 0, 0.25))) * 10) / 10  # 21 levels
  g <- matrix(as.double(g), n, ns)
  g[sample(length(g), missing * length(g))] <- NA
  g
}
workloads <- list(
  list(name = "0/1/2, continuous", n = 500, nr = 200, ns = 20000, response = "normal"),
  list(name = "0/1/2, counts (ties, 5% NA)", n = 500, nr = 200, ns = 20000, response = "counts"),
  list(name = "dosage, 21 levels", n = 500, nr = 200, ns = 20000, response = "normal", dosage = TRUE),
  list(name = "0/1/2, top 10", n = 500, nr = 200, ns = 20000, response = "normal", top = 10L),
  list(name = "0/1/2, top 1000", n = 500, nr = 200, ns = 20000, response = "normal", top = 1000L),
  list(name = "large: N=1000, 20000 x 2000", n = 1000, nr = 20000, ns = 2000, response = "normal")
)
makeData <- function(w, file) {
  set.seed(42)
  g <- genotypes(w$n, w$ns, 0.01, isTRUE(w$dosage))
  y <- if (w$response == "counts") {
    y <- matrix(as.double(rpois(w$n * w$nr, 4)), w$n, w$nr)
    y[sample(length(y), 0.05 * length(y))] <- NA
    y
  } else matrix(rnorm(w$n * w$nr), w$n, w$nr)
  saveRDS(list(y = y, g = g), file, compress = FALSE)
}

# --- one measurement in a fresh process ------------------------------------
measure <- function(engine, lib, file, threads, top, nr = NULL, ns = NULL, reps = 1L) {
  callr::r(function(engine, lib, file, threads, top, nr, ns, reps) {
    d <- readRDS(file)
    if (!is.null(nr)) d$y <- d$y[, seq_len(nr), drop = FALSE]
    if (!is.null(ns)) d$g <- d$g[, seq_len(ns), drop = FALSE]
    if (engine == "meqtl") {
      suppressPackageStartupMessages(library(MatrixEQTL))
      gene <- SlicedData$new(); gene$CreateFromMatrix(t(d$y))
      snps <- SlicedData$new(); snps$CreateFromMatrix(t(d$g))
      gene$ResliceCombined(2000); snps$ResliceCombined(2000)
      run <- function() Matrix_eQTL_engine(snps, gene, output_file_name = NULL,
        pvOutputThreshold = 1e-5, useModel = modelLINEAR, verbose = FALSE,
        pvalue.hist = FALSE, min.pv.by.genesnp = FALSE, noFDRsaveMemory = FALSE)
    } else {
      library(ordix, lib.loc = lib)
      topOnly <- !is.na(top)
      topCount <- if (topOnly) top else 0L
      run <- if (threads == 0L) function() .Call(ordix:::ordix_ordix, d$y, d$g, topOnly, topCount, TRUE)
             else function() .Call(ordix:::ordix_ordixmp, d$y, d$g, topOnly, threads, topCount, TRUE)
    }
    invisible(gc())
    hwmOk <- tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE)
    best <- Inf
    for (i in seq_len(reps)) {
      res <- NULL
      t0 <- proc.time()[["elapsed"]]
      res <- run()
      best <- min(best, proc.time()[["elapsed"]] - t0)
    }
    st <- readLines("/proc/self/status")
    hwm <- as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", st, value = TRUE))) / 1024
    c(time = best, peakMB = if (hwmOk) hwm else NA, pairs = ncol(d$y) * ncol(d$g), n = nrow(d$y))
  }, args = list(engine, lib, file, threads, top, nr, ns, reps))
}

rows <- list()
addRow <- function(w, engine, threads, m, serialTime = NA, refRate = NA) {
  rate <- m[["pairs"]] / m[["time"]]
  rows[[length(rows) + 1]] <<- data.frame(
    workload = w$name, engine = engine, threads = threads, pairs = m[["pairs"]],
    seconds = round(m[["time"]], 3), pairs_per_s = signif(rate, 3),
    ns_pair_sample = round(1e9 * m[["time"]] / (m[["pairs"]] * m[["n"]]), 3),
    updates_per_s_core = signif(rate * m[["n"]] / threads, 3),
    x_replaced = if (is.na(refRate)) NA else round(rate / refRate, 0),
    efficiency = if (is.na(serialTime)) NA else round(serialTime / (threads * m[["time"]]), 2),
    peak_MB = round(m[["peakMB"]]), check.names = FALSE)
}
say <- function(...) message(sprintf("[%s] ", format(Sys.time(), "%H:%M:%S")), ...)

for (w in workloads) {
  file <- file.path(dataDir, paste0(gsub("[^a-z0-9]+", "_", tolower(w$name)), ".rds"))
  say(w$name, ": generating data")
  makeData(w, file)
  top <- if (is.null(w$top)) NA_integer_ else w$top
  large <- w$nr * w$ns > 1e7
  refRate <- NA
  if (haveRef) {
    say(w$name, ": replaced engine, serial, subset")
    m <- measure("ref", refLib, file, 0L, top, nr = 2L, ns = if (large) 500L else 1000L)
    refRate <- m[["pairs"]] / m[["time"]]
    addRow(w, "replaced engine (subset)", 1L, m)
  }
  say(w$name, ": this engine, serial")
  ms <- measure("new", newLib, file, 0L, top, reps = if (large) 1L else 3L)
  addRow(w, "this engine", 1L, ms, refRate = refRate)
  say(w$name, ": this engine, ", cores, " threads")
  mp <- measure("new", newLib, file, cores, top, reps = if (large) 2L else 5L)
  addRow(w, "this engine", cores, mp, serialTime = ms[["time"]], refRate = refRate)
  if (is.na(top)) {
    say(w$name, ": MatrixEQTL modelLINEAR")
    mq <- measure("meqtl", "", file, cores, top)
    addRow(w, "MatrixEQTL linear (default BLAS)", 1L, mq)
  }
  unlink(file)
}

tab <- do.call(rbind, rows)
cat(sprintf("\n%d cores (%s), R %s, BLAS %s\n", cores, trimws(sub(".*: ", "",
    grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])), getRversion(),
    basename(extSoftVersion()[["BLAS"]])))
print(tab, row.names = FALSE, right = FALSE)
