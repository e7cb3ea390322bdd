# Compares this engine with the one it replaced on a large randomized corpus:
# every case through both routines, both modes, both standardize settings and
# several thread counts, expecting identical() lists.
#   Rscript bench/equivalence.R [new-lib] [reference-lib] [cases] [seed]
# The reference library holds the package built from the commit before the
# engine was replaced (git archive 1b69a6a, R CMD INSTALL -l).
args <- commandArgs(TRUE)
newLib <- if (length(args) >= 1) args[1] else "/tmp/lib-engine"
refLib <- if (length(args) >= 2) args[2] else "/tmp/lib-ref"
nCases <- if (length(args) >= 3) as.integer(args[3]) else 400L
seed <- if (length(args) >= 4) as.integer(args[4]) else 1L

codeSets <- list(
  c(0, 1, 2), c(0, 1), c(2, 0, 1), c(-1, 0.5), c(-0.0, 0, 1, 2), c(1, 2),
  c(-3.5, -1, 0, 2.25), seq(0, 2, by = 0.1), c(5), c(-Inf, 0, Inf),
  runif(40, -5, 5), seq(-2, 2, length.out = 200))

makeCase <- function(i) {
  n <- sample(c(0:5, 10, 31, 50, 120, 257), 1, prob = c(1, 1, 1, 1, 1, 1, 3, 3, 3, 2, 1))
  nr <- sample(c(0, 1, 2, 3, 7, 16, 40), 1, prob = c(1, 2, 2, 2, 3, 3, 1))
  ns <- sample(c(0, 1, 2, 5, 31, 32, 33, 70, 130), 1, prob = c(1, 2, 2, 3, 2, 2, 2, 2, 1))
  ry <- sample(c("cont", "ties", "heavy", "const", "inf", "zeros"), 1)
  y <- switch(ry,
    cont = rnorm(n * nr),
    ties = sample(0:12, n * nr, TRUE) / 4,
    heavy = sample(0:2, n * nr, TRUE),
    const = rep(3, n * nr),
    inf = sample(c(-Inf, Inf, 0, 1, 2.5), n * nr, TRUE),
    zeros = sample(c(0, -0.0, 1, -1), n * nr, TRUE))
  y <- matrix(y, n, nr)
  codes <- codeSets[[sample(length(codeSets), 1)]]
  extra <- sample(c(0, 0, 0, 1, 4), 1)
  g <- matrix(sample(codes, (n + extra) * ns, TRUE), n + extra, ns)
  # per-SNP variety: some monomorphic, some few-level, some many-level
  if (ns > 0) for (s in sample(ns, min(ns, 3))) g[, s] <- sample(codeSets[[sample(length(codeSets), 1)]], n + extra, TRUE)
  pm <- sample(c(0, 0.01, 0.1, 0.5, 0.97), 1)
  if (length(y)) y[runif(length(y)) < pm] <- sample(c(NA, NaN), 1)
  if (length(g)) g[runif(length(g)) < sample(c(0, 0.01, 0.1, 0.6), 1)] <- NA
  if (length(g) > 2 && runif(1) < 0.3) g[sample(length(g), 2)] <- NaN
  if (ns > 0 && runif(1) < 0.2) g[, 1] <- NA
  if (nr > 0 && runif(1) < 0.2) y[, nr] <- NA
  top <- sample(c(0L, 1L, 3L, 10L, as.integer(ns), as.integer(ns) + 5L), 1)
  list(y = y, g = g, top = top)
}

set.seed(seed)
corpus <- lapply(seq_len(nCases), makeCase)
threads <- c(1L, 2L, 3L, 15L)

runAll <- function(corpus, threads) {
  lapply(corpus, function(cs) {
    out <- list()
    for (topOnly in c(FALSE, TRUE)) for (std in c(TRUE, FALSE)) {
      key <- paste(topOnly, std)
      out[[paste("s", key)]] <- .Call(ordix:::ordix_ordix, cs$y, cs$g, topOnly, cs$top, std)
      for (th in threads)
        out[[paste("p", th, key)]] <- .Call(ordix:::ordix_ordixmp, cs$y, cs$g, topOnly, th, cs$top, std)
    }
    out
  })
}

inLib <- function(lib) callr::r(function(lib, corpus, threads, runAll) {
  library(ordix, lib.loc = lib)
  runAll(corpus, threads)
}, args = list(lib, corpus, threads, runAll))

cat("running", nCases, "cases on the reference engine\n")
ref <- inLib(refLib)
cat("running", nCases, "cases on the new engine\n")
new <- inLib(newLib)

bad <- 0L
for (i in seq_along(corpus)) {
  for (k in names(ref[[i]])) {
    if (!identical(ref[[i]][[k]], new[[i]][[k]])) {
      bad <- bad + 1L
      if (bad <= 10) {
        cat("MISMATCH case", i, k, "\n")
        str(corpus[[i]][c("top")]); cat(dim(corpus[[i]]$y), "/", dim(corpus[[i]]$g), "\n")
      }
    }
  }
  # serial and every thread count agree within each engine too
  stopifnot(all(vapply(new[[i]][grep("^p [0-9]+ FALSE TRUE", names(new[[i]]))],
                       identical, NA, new[[i]][["s FALSE TRUE"]])))
}
cells <- sum(vapply(corpus, function(cs) ncol(cs$y) * ncol(cs$g), 0))
cat(sprintf("%d cases, %d (response, SNP) pairs, %d result lists compared: %d mismatches\n",
            nCases, cells, nCases * length(ref[[1]]), bad))
quit(status = bad > 0)
