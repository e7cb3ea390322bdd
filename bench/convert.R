# The conversion of genotype codes to levels, in ns per code, of one library
# against another. A serial call with no response columns converts every SNP
# and scans nothing, so its time is the conversion's (plus the call's own few
# microseconds); a call with one response column adds one scan per SNP.
# The two libraries alternate in fresh processes; each figure is the median
# of the rounds of the best of 5 calls.
#   taskset -c 3 Rscript bench/convert.R <new-lib> <baseline-lib> [rounds]
args <- commandArgs(TRUE)
newLib <- args[1]
baseLib <- args[2]
rounds <- if (length(args) >= 3) as.integer(args[3]) else 3L

dataDir <- file.path(tempdir(), "ordix-convert-bench")
dir.create(dataDir, showWarnings = FALSE)
# 10 million codes each, 1% missing
workloads <- list(
  list(name = "0/1/2", n = 500, codes = function(m) rbinom(m, 2, 0.3)),
  list(name = "dosage, 21 codes", n = 500,
       codes = function(m) round(pmin(2, pmax(0, rbinom(m, 2, 0.3) + rnorm(m, 0, 0.25))), 1)),
  list(name = "200 codes", n = 500, codes = function(m) sample(200, m, TRUE) / 8),
  list(name = "dosage, 21 codes, N=20000", n = 20000,
       codes = function(m) round(pmin(2, pmax(0, rbinom(m, 2, 0.3) + rnorm(m, 0, 0.25))), 1)),
  list(name = "200 codes, N=20000", n = 20000, codes = function(m) sample(200, m, TRUE) / 8),
  list(name = "5,000 codes, N=20000", n = 20000, codes = function(m) sample(5000, m, TRUE) / 8),
  list(name = "continuous, N=20000", n = 20000, codes = function(m) rnorm(m))
)
set.seed(21)
for (i in seq_along(workloads)) {
  w <- workloads[[i]]
  ns <- 1e7 / w$n
  g <- matrix(as.double(w$codes(w$n * ns)), w$n, ns)
  g[sample(length(g), 0.01 * length(g))] <- NA
  workloads[[i]]$file <- file.path(dataDir, paste0("w", i, ".rds"))
  workloads[[i]]$codes <- NULL
  saveRDS(list(y = matrix(rnorm(w$n), w$n, 1), g = g), workloads[[i]]$file, compress = FALSE)
}

oneRound <- function(lib, workloads) {
  callr::r(function(lib, workloads) {
    library(ordix, lib.loc = lib)
    out <- list()
    for (w in workloads) {
      d <- readRDS(w$file)
      for (nr in 0:1) {
        y <- d$y[, seq_len(nr), drop = FALSE]
        t <- Inf
        for (r in 1:5) {
          t0 <- proc.time()[["elapsed"]]
          invisible(.Call(ordix:::ordix_ordix, y, d$g, FALSE, 0L, TRUE))
          t <- min(t, proc.time()[["elapsed"]] - t0)
        }
        out[[length(out) + 1]] <- data.frame(workload = w$name, responses = nr,
                                             nsPerCode = t / length(d$g) * 1e9)
      }
    }
    do.call(rbind, out)
  }, args = list(lib, workloads))
}
res <- list()
for (r in seq_len(rounds)) {
  res[[length(res) + 1]] <- cbind(lib = "baseline", oneRound(baseLib, workloads))
  res[[length(res) + 1]] <- cbind(lib = "new", oneRound(newLib, workloads))
}
res <- do.call(rbind, res)
tab <- aggregate(nsPerCode ~ lib + responses + workload, res, median)
cell <- function(l, nr, w) tab$nsPerCode[tab$lib == l & tab$responses == nr & tab$workload == w]
cat("| codes | conversion before | after | x faster | scan of 1 response before | after |\n")
cat("|---|---|---|---|---|---|\n")
for (w in workloads) {
  b <- cell("baseline", 0, w$name)
  a <- cell("new", 0, w$name)
  cat(sprintf("| %s | %.1f | %.1f | %.1f | %.1f | %.1f |\n", w$name, b, a, b / a,
              cell("baseline", 1, w$name), cell("new", 1, w$name)))
}
