# The statistic across a tile's lanes: serial pairs/s of one library against
# another on 0/1/2 codes (1% missing genotypes, normal responses) at N = 100
# and N = 500, where the per-pair statistic weighs most. The libraries
# alternate in fresh processes; each figure is the median over the rounds of
# the best of 3 calls.
#   taskset -c 3 Rscript bench/statistic.R <new-lib> <baseline-lib> [rounds]
args <- commandArgs(TRUE)
libs <- c(new = args[1], baseline = args[2])
rounds <- if (length(args) >= 3) as.integer(args[3]) else 5L
set.seed(7)
data <- lapply(c(100, 500), function(n) {
  ns <- 20000
  g <- matrix(as.double(rbinom(n * ns, 2, rep(runif(ns, 0.05, 0.5), each = n))), n, ns)
  g[sample(length(g), 0.01 * length(g))] <- NA
  list(n = n, y = matrix(rnorm(n * 64), n, 64), g = g)
})
file <- tempfile(fileext = ".rds")
saveRDS(data, file, compress = FALSE)
oneRound <- function(lib) callr::r(function(lib, file) {
  library(ordix, lib.loc = lib)
  sapply(readRDS(file), function(d) {
    t <- Inf
    for (r in 1:3) {
      t0 <- proc.time()[["elapsed"]]
      invisible(.Call(ordix:::ordix_ordix, d$y, d$g, FALSE, 0L, TRUE))
      t <- min(t, proc.time()[["elapsed"]] - t0)
    }
    ncol(d$y) * ncol(d$g) / t
  })
}, args = list(lib, file))
res <- array(NA, c(rounds, 2, 2), list(NULL, names(libs), c("N=100", "N=500")))
for (r in seq_len(rounds)) for (e in names(libs)) res[r, e, ] <- oneRound(libs[[e]])
med <- apply(res, c(2, 3), median)
cat("| N | baseline pairs/s | new pairs/s | new / baseline |\n|---|---|---|---|\n")
for (k in colnames(med))
  cat(sprintf("| %s | %.3g | %.3g | %.3f |\n", sub("N=", "", k), med["baseline", k], med["new", k],
              med["new", k] / med["baseline", k]))
