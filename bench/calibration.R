# Type I error of the default p-values on simulated null data, the power on
# untied normal responses with planted effects, and the cost of the exact
# laws, for one build of the package:
#   Rscript bench/calibration.R <lib> <label> <pairs per cell> <threads> <out.tsv>
# Null cells: binomial genotypes (MAF 0.01, 0.05, 0.1, 0.25, 0.5) x
# responses (95% zeros, 70% zeros, else negative binomial with mean 2 and
# size 1; untied normal) x N (30, 100, 200, 1000). Each cell scans 100
# responses against pairs/100 SNPs with threshold 1e-3 and counts the
# tested pairs and those below 1e-3 and 1e-5. Seeds depend on the cell only,
# so two builds see the same data. Writes one row per cell, and per power
# and cost case, to out.tsv. With 0 pairs per cell only the cost cases run.
args <- commandArgs(TRUE)
lib <- args[1L]
label <- args[2L]
pairs <- as.numeric(args[3L])
threads <- as.integer(args[4L])
out <- args[5L]
library(ordix, lib.loc = lib)

response <- function(kind, n, m) {
  switch(kind,
         zeros95 = matrix(ifelse(runif(n * m) < 0.95, 0, rnbinom(n * m, mu = 2, size = 1)), n),
         zeros70 = matrix(ifelse(runif(n * m) < 0.70, 0, rnbinom(n * m, mu = 2, size = 1)), n),
         normal = matrix(rnorm(n * m), n))
}

rows <- list()
kinds <- c("zeros95", "zeros70", "normal")
mafs <- c(0.01, 0.05, 0.1, 0.25, 0.5)
for (kind in if (pairs > 0) kinds) for (n in c(30, 100, 200, 1000)) for (maf in mafs) {
  nResp <- 100
  nSnp <- max(1, round(pairs / nResp))
  set.seed(1e6 * match(kind, kinds) + 1e3 * n + round(maf * 100))
  y <- response(kind, n, nResp)
  # SNPs in chunks, so that a cell of 3e6 pairs at N = 1000 stays in memory
  chunk <- max(1, floor(2e7 / n))
  tested <- below3 <- below5 <- 0
  elapsed <- 0
  for (from in seq(1, nSnp, by = chunk)) {
    k <- min(chunk, nSnp - from + 1)
    g <- matrix(as.double(rbinom(n * k, 2, maf)), n)
    elapsed <- elapsed + system.time(
      fit <- jtScan(y, g, threshold = 1e-3, threads = threads))[["elapsed"]]
    tested <- tested + fit$nTests
    below3 <- below3 + sum(fit$hits$p.value < 1e-3)
    below5 <- below5 + sum(fit$hits$p.value < 1e-5)
    rm(g, fit)
  }
  rows[[length(rows) + 1L]] <- data.frame(
    build = label, what = "null", response = kind, N = n, MAF = maf, pairs = tested,
    below1e3 = below3, below1e5 = below5, ratio1e3 = below3 / (1e-3 * tested),
    ratio1e5 = below5 / (1e-5 * tested), seconds = elapsed)
  cat(sprintf("%s %s N=%d MAF=%.2f: %g pairs, %.2fx at 1e-3, %.2fx at 1e-5 (%.1f s)\n",
              label, kind, n, maf, tested, below3 / (1e-3 * tested), below5 / (1e-5 * tested),
              elapsed))
}

# power: untied normal responses, genotype MAF 0.3, planted additive effects
for (n in if (pairs > 0) c(30, 100, 200)) {
  set.seed(7e5 + n)
  nResp <- 200
  nSnp <- 100
  g <- matrix(as.double(rbinom(n * nSnp, 2, 0.3)), n)
  beta <- 3.5 / sqrt(n)
  # response r has its effect on SNP r %% nSnp + 1
  at <- (seq_len(nResp) - 1L) %% nSnp + 1L
  y <- matrix(rnorm(n * nResp), n) + beta * g[, at]
  p <- jtScan(y, g, threads = threads)$p.value[cbind(at, seq_len(nResp))]
  rows[[length(rows) + 1L]] <- data.frame(
    build = label, what = "power", response = "normal", N = n, MAF = 0.3,
    pairs = nResp, below1e3 = sum(p < 1e-3), below1e5 = sum(p < 1e-5),
    ratio1e3 = NA, ratio1e5 = NA, seconds = NA)
}

# cost: a genome-scale scan of sparse responses at N = 1000, and the default
# exact p-values at N = 100 against exact = FALSE (60 x 50,000 and the
# issue's 60 x 200,000); best of 5, the two interleaved
best <- function(f, g) {
  t <- replicate(5, c(system.time(f())[["elapsed"]], system.time(g())[["elapsed"]]))
  apply(t, 1, min)
}
costRow <- function(what, kind, n, maf, nPairs, t) {
  data.frame(build = label, what = what, response = kind, N = n, MAF = maf, pairs = nPairs,
             below1e3 = NA, below1e5 = NA, ratio1e3 = t[1], ratio1e5 = t[2],
             seconds = t[1] / t[2])
}
set.seed(99)
n <- 1000
y <- response("zeros95", n, 200)
g <- matrix(as.double(rbinom(n * 20000, 2, runif(20000, 0.01, 0.5))), n, byrow = FALSE)
t <- best(function() jtScan(y, g, threshold = 1e-5, threads = threads),
          function() jtScan(y, g, threshold = 1e-5, threads = threads, exact = FALSE))
rows[[length(rows) + 1L]] <- costRow("cost sparse N=1000 200x20000 threshold 1e-5", "zeros95",
                                     n, NA, 200 * 20000, t)
for (nSnp in c(50000, 200000)) {
  set.seed(98)
  n <- 100
  y <- response("normal", n, 60)
  g <- matrix(as.double(rbinom(n * nSnp, 2, 0.3)), n)
  t <- best(function() jtScan(y, g, threshold = 1e-6, threads = threads),
            function() jtScan(y, g, threshold = 1e-6, threads = threads, exact = FALSE))
  rows[[length(rows) + 1L]] <- costRow(sprintf("cost untied N=100 60x%d threshold 1e-6", nSnp),
                                       "normal", n, 0.3, 60 * nSnp, t)
}
utils::write.table(do.call(rbind, rows), out, sep = "\t", quote = FALSE, row.names = FALSE)
