# Top-K time over all-pairs time, serial, on the N = 500 workload of
# bench/engine.R (64 responses x 20,000 SNPs, 0/1/2, 1% missing). The two
# libraries alternate in fresh processes; each figure is the median of the
# rounds of the best of 3 calls.
#   taskset -c 3 Rscript bench/toplists.R <new-lib> <baseline-lib> [rounds] [threads]
# With `threads` (e.g. 4), the top scans behind jtScan() too: the same
# workload through jtScan(top = K) on 1 and `threads` threads, and one
# response against 100,000 SNPs (raw codes) on `threads` threads, where the
# threads share the response's SNPs and its list passes through several
# batches; the new library's time over the baseline's.
args <- commandArgs(TRUE)
libs <- c(baseline = args[2], new = args[1])
rounds <- if (length(args) >= 3) as.integer(args[3]) else 5L
threads <- if (length(args) >= 4) as.integer(args[4]) else 0L
tops <- c(0L, 10L, 1000L, 5000L, 20000L)
set.seed(12)
n <- 500; nr <- 64; ns <- 20000
g <- matrix(as.double(rbinom(n * ns, 2, rep(runif(ns, 0.05, 0.5), each = n))), n, ns)
g[sample(length(g), 0.01 * length(g))] <- NA
y <- matrix(rnorm(n * nr), n, nr)
f <- tempfile(fileext = ".rds")
saveRDS(list(y = y, g = g), f, compress = FALSE)
oneRound <- function(lib) callr::r(function(lib, f, tops) {
  library(ordix, lib.loc = lib)
  d <- readRDS(f)
  vapply(tops, function(k) {
    t <- Inf
    for (r in 1:3) {
      t0 <- proc.time()[["elapsed"]]
      invisible(.Call(ordix:::ordix_ordix, d$y, d$g, k > 0L, k, TRUE))
      t <- min(t, proc.time()[["elapsed"]] - t0)
    }
    t
  }, numeric(1))
}, args = list(lib, f, tops))
res <- lapply(libs, function(l) NULL)
for (r in seq_len(rounds)) for (e in names(libs)) res[[e]] <- rbind(res[[e]], oneRound(libs[[e]]))
for (e in names(libs)) {
  m <- apply(res[[e]], 2, median)
  cat(sprintf("%s: all pairs %.3f s; top %s: %s s; over all pairs %s\n", e, m[1],
              paste(tops[-1], collapse = " / "), paste(sprintf("%.3f", m[-1]), collapse = " / "),
              paste(sprintf("%.2f", m[-1] / m[1]), collapse = " / ")))
}

if (threads > 0L) {
  set.seed(13)
  g1 <- matrix(as.raw(rbinom(n * 1e5, 2, rep(runif(1e5, 0.05, 0.5), each = n))), n)
  f1 <- tempfile(fileext = ".rds")
  saveRDS(list(y = y[, 1, drop = FALSE], g = g1), f1, compress = FALSE)
  ks <- c(10L, 1000L, 5000L)
  cases <- rbind(expand.grid(k = ks, th = c(1L, threads), wide = TRUE),
                 expand.grid(k = ks, th = threads, wide = FALSE))
  scanRound <- function(lib) callr::r(function(lib, f, f1, cases) {
    library(ordix, lib.loc = lib)
    d <- readRDS(f)
    d1 <- readRDS(f1)
    vapply(seq_len(nrow(cases)), function(i) {
      x <- if (cases$wide[i]) d else d1
      t <- Inf
      for (r in 1:3) {
        t0 <- proc.time()[["elapsed"]]
        invisible(jtScan(x$y, x$g, top = cases$k[i], threads = cases$th[i]))
        t <- min(t, proc.time()[["elapsed"]] - t0)
      }
      t
    }, numeric(1))
  }, args = list(lib, f, f1, cases))
  sres <- lapply(libs, function(l) NULL)
  for (r in seq_len(rounds)) for (e in names(libs)) sres[[e]] <- rbind(sres[[e]], scanRound(libs[[e]]))
  m <- lapply(sres, function(x) apply(x, 2, median))
  cat("jtScan(top = K): seconds, baseline / new (new over baseline)\n")
  for (i in seq_len(nrow(cases))) {
    cat(sprintf("  %s, top %d, %d thread%s: %.3f / %.3f (%.2f)\n",
                if (cases$wide[i]) "64 x 20,000" else "1 x 100,000", cases$k[i], cases$th[i],
                if (cases$th[i] == 1L) "" else "s", m$baseline[i], m$new[i],
                m$new[i] / m$baseline[i]))
  }
}
