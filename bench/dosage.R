# Dosages against hard calls on one thread: 200 responses x 5,000 SNPs x 500
# samples (1% missing genotypes, normal responses), 0/1/2 codes, dosages
# rounded to 0.1 (21 levels) and to 0.01; each figure the best of `reps`
# jtScan() calls, the ratios within the run.
#   taskset -c 3 Rscript bench/dosage.R <lib> [reps]
args <- commandArgs(TRUE)
lib <- args[1]
reps <- if (length(args) >= 2) as.integer(args[2]) else 5L
library(ordix, lib.loc = lib)
set.seed(31)
n <- 500; nr <- 200; ns <- 5000
calls <- rbinom(n * ns, 2, rep(runif(ns, 0.05, 0.5), each = n))
noisy <- pmin(2, pmax(0, calls + rnorm(n * ns, 0, 0.25)))
withNA <- function(g) {
  g <- matrix(as.double(g), n, ns)
  g[sample(length(g), 0.01 * length(g))] <- NA
  g
}
y <- matrix(rnorm(n * nr), n, nr)
shapes <- list("0/1/2" = withNA(calls), "dosage 0.1 (21 levels)" = withNA(round(noisy * 10) / 10),
               "dosage 0.01" = withNA(round(noisy * 100) / 100))
best <- vapply(shapes, function(g) {
  jtScan(y[, 1:2], g)
  min(replicate(reps, system.time(jtScan(y, g, threads = 1))[["elapsed"]]))
}, 0)
levels <- vapply(shapes, function(g) mean(apply(g, 2, function(x) length(unique(x[!is.na(x)])))), 0)
print(data.frame(shape = names(shapes), levels = round(levels, 1), s = round(best, 4),
                 rate = round(best[1] / best, 3)), row.names = FALSE)
