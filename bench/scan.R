# jtScan() against the bare native call, parallel efficiency, one response
# on many threads, and the memory of threshold, all-pairs and top scans.
#   Rscript bench/scan.R <lib> <threads> [section ...]
# Sections: overhead, single, memory (all by default). Every figure is a
# ratio within this run; memory is measured in a fresh R process each, as
# the growth of its peak resident set (VmHWM, reset after the inputs are
# made) beyond the inputs.
args <- commandArgs(TRUE)
lib <- if (length(args) >= 1L) args[1L] else .libPaths()[1L]
threads <- if (length(args) >= 2L) as.integer(args[2L]) else 8L
sections <- if (length(args) >= 3L) args[-(1:2)] else c("overhead", "single", "memory")
library(ordix, lib.loc = lib)

best <- function(f, reps = 3L) min(vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], 0))

if ("overhead" %in% sections) {
  set.seed(1)
  n <- 500; nr <- 450; ns <- 20000
  y <- matrix(rnorm(n * nr), n)
  g <- matrix(as.double(sample(0:2, n * ns, TRUE)), n)
  rows <- list()
  for (th in unique(c(1L, threads))) {
    bare <- function(top) {
      topOnly <- !is.null(top)
      k <- if (topOnly) top else 0L
      if (th == 1L) .Call(ordix:::ordix_ordix, y, g, topOnly, k, TRUE)
      else .Call(ordix:::ordix_ordixmp, y, g, topOnly, th, k, TRUE)
    }
    for (top in list(NULL, 10L)) {
      tb <- best(function() bare(top))
      tj <- best(function() jtScan(y, g, top = top, threads = th))
      tr <- best(function() jtScan(y, g, top = top, threads = th, raw = TRUE))
      rows[[length(rows) + 1L]] <- data.frame(
        mode = if (is.null(top)) "all pairs" else "top 10", threads = th,
        bare.s = tb, jtScan.s = tj, raw.s = tr, jtScan.over.bare = tj / tb,
        raw.over.noraw = tr / tj)
    }
  }
  res <- do.call(rbind, rows)
  one <- res[res$threads == 1L, ]
  res$efficiency <- one$jtScan.s[match(res$mode, one$mode)] / (res$threads * res$jtScan.s)
  cat("\n## 450 responses x 20,000 SNPs, N = 500\n")
  print(res, digits = 3, row.names = FALSE)
}

if ("single" %in% sections) {
  set.seed(2)
  n <- 50000; ns <- 3000
  y <- matrix(rnorm(n), n)
  g <- matrix(as.double(sample(0:2, n * ns, TRUE)), n)
  t1 <- best(function() jtScan(y, g, threads = 1L), 2L)
  tt <- best(function() jtScan(y, g, threads = threads), 2L)
  cat(sprintf(paste("\n## 1 response x 3,000 SNPs x 50,000 samples\n1 thread %.3f s,",
                    "%d threads %.3f s: speed-up %.2f = %.2f x threads\n"),
              t1, threads, tt, t1 / tt, t1 / tt / threads))
}

# Peak resident growth of one scan in a fresh process, beyond its inputs.
peakGrowth <- function(make, scan) {
  callr::r(function(lib, make, scan) {
    library(ordix, lib.loc = lib)
    d <- make()
    gc(full = TRUE)
    kb <- function(field) {
      l <- grep(field, readLines("/proc/self/status"), value = TRUE)
      as.numeric(gsub("[^0-9]", "", l))
    }
    writeLines("5", "/proc/self/clear_refs")   # resets VmHWM to the current size
    before <- kb("^VmRSS")
    t <- system.time(r <- scan(d))[["elapsed"]]
    peak <- kb("^VmHWM")
    c(grow.MB = (peak - before) / 1024, result.MB = as.numeric(object.size(r)) / 2^20, s = t)
  }, args = list(lib = lib, make = make, scan = scan))
}

if ("memory" %in% sections) {
  cat("\n## Memory: peak resident growth beyond the inputs (fresh process each)\n")
  hasThreshold <- "threshold" %in% names(formals(jtScan))
  if (hasThreshold) {
  thr <- peakGrowth(
    function() {
      set.seed(3)
      list(y = matrix(rnorm(100 * 60), 100),
           g = matrix(sample(0:2, 100 * 200000, TRUE), 100))
    },
    function(d) jtScan(d$y, d$g, threshold = 1e-3))
  cat(sprintf("threshold 1e-3, 60 x 200,000, N = 100: +%.0f MB (result %.1f MB), %.2f s\n",
              thr[1], thr[2], thr[3]))
  thrFile <- peakGrowth(
    function() {
      set.seed(3)
      list(y = matrix(rnorm(100 * 60), 100),
           g = matrix(sample(0:2, 100 * 200000, TRUE), 100))
    },
    function(d) jtScan(d$y, d$g, threshold = 1e-3, file = tempfile(fileext = ".tsv.gz")))
  cat(sprintf("same to a .gz file: +%.0f MB, %.2f s\n", thrFile[1], thrFile[3]))
  }
  make <- function() {
    set.seed(4)
    list(y = matrix(rnorm(1000 * 100), 1000),
         g = matrix(sample(0:2, 1000 * 50000, TRUE), 1000))
  }
  # one default block: its genotype as doubles plus its result rows
  block <- ordix:::defaultBlockSize(1000, 100, 50000, 1L) * (1000 + 3 * 100) * 8 / 2^20
  all <- peakGrowth(make, function(d) jtScan(d$y, d$g))
  cat(sprintf("all pairs, 100 x 50,000, N = 1000: +%.0f MB for a %.0f MB result; one block %.0f MB; (growth - result) / block = %.2f\n",
              all[1], all[2], block, (all[1] - all[2]) / block))
  top <- peakGrowth(make, function(d) jtScan(d$y, d$g, top = 10))
  cat(sprintf("top 10, same data: +%.0f MB for a %.1f MB result; (growth - result) / block = %.2f\n",
              top[1], top[2], (top[1] - top[2]) / block))
}
