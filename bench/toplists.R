# Top-K time over all-pairs time, serial, on the N = 500 workload of
# bench/engine.R (64 responses x 20,000 SNPs, 0/1/2, 1% missing). The two
# libraries alternate in fresh processes; each figure is the median of the
# rounds of the best of 3 calls.
#   taskset -c 3 Rscript bench/toplists.R <new-lib> <baseline-lib> [rounds]
args <- commandArgs(TRUE)
libs <- c(baseline = args[2], new = args[1])
rounds <- if (length(args) >= 3) as.integer(args[3]) else 5L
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
