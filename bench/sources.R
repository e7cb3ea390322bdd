# Genotype sources and the costs around the pair kernel: each source against
# a double matrix of the same codes, the wall time per genotype code of one
# response, threshold and all-pairs scans against the bare registered
# routine, and many responses over few SNPs against the per-pair rate of the
# usual shape.
#   Rscript bench/sources.R <lib> <threads> [section ...]
# Sections: sources, percode, overhead, manyresponses (all by default).
# Every figure is a ratio within this run (best of a few runs each; the
# figures of one section are timed in turn, round by round).
args <- commandArgs(TRUE)
lib <- if (length(args) >= 1L) args[1L] else .libPaths()[1L]
threads <- if (length(args) >= 2L) as.integer(args[2L]) else 8L
sections <- if (length(args) >= 3L) args[-(1:2)] else
  c("sources", "percode", "overhead", "manyresponses")
library(ordix, lib.loc = lib)

best <- function(f, reps = 3L) min(vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], 0))
# the best of `reps` rounds of each function, the functions taken in turn in
# every round, so that a change of the machine's load falls on all of them
bestInTurn <- function(fs, reps = 5L) {
  t <- matrix(NA_real_, reps, length(fs), dimnames = list(NULL, names(fs)))
  for (r in seq_len(reps)) for (k in names(fs)) t[r, k] <- system.time(fs[[k]]())[["elapsed"]]
  apply(t, 2L, min)
}

# a .bed of g (0/1/2, no missing calls) written by genio, opened by BEDMatrix
bedOf <- function(g) {
  prefix <- tempfile("bench")
  genio::write_plink(prefix, t(g), verbose = FALSE)
  suppressMessages(BEDMatrix::BEDMatrix(prefix))
}

if ("sources" %in% sections) {
  set.seed(1)
  n <- 20000; ns <- 2500
  y <- matrix(rnorm(n * 4), n)
  gi <- matrix(sample(0:2, n * ns, TRUE), n)
  gd <- gi + 0
  bed <- bedOf(gi)
  code <- bigstatsr::FBM.code256(n, ns, code = c(0, 1, 2, rep(NA, 253)), init = as.raw(gi))
  scan <- function(g) jtScan(y, g, threshold = 1e-4, threads = threads)
  t <- c(double = best(function() scan(gd)), integer = best(function() scan(gi)),
         bed = best(function() scan(bed)), code256 = best(function() scan(code)))
  cat(sprintf("\n## 4 responses x %d SNPs x %d samples, threshold 1e-4, %d threads\n", ns, n, threads))
  print(data.frame(source = names(t), seconds = t, over.double = t / t[["double"]]),
        digits = 3, row.names = FALSE)
  rm(gi, gd, bed, code)
  invisible(gc())
}

if ("percode" %in% sections) {
  set.seed(2)
  n <- 50000; ns <- 1000
  y <- matrix(rnorm(n), n)
  gi <- matrix(sample(0:2, n * ns, TRUE), n)
  gd <- gi + 0
  bed <- bedOf(gi)
  codes <- n * ns
  t <- bestInTurn(list(d = function() jtScan(y, gd, threads = threads),
                       b = function() jtScan(y, bed, threads = threads)))
  td <- t[["d"]]
  tb <- t[["b"]]
  cat(sprintf(paste0("\n## 1 response x %d SNPs x %d samples, all pairs, %d threads\n",
                     "doubles %.3f s = %.2f ns per code; .bed %.3f s = %.2f ns per code\n"),
              ns, n, threads, td, 1e9 * td / codes, tb, 1e9 * tb / codes))
  rm(gi, gd, bed)
  invisible(gc())
}

if ("overhead" %in% sections) {
  set.seed(3)
  n <- 500; nr <- 450; ns <- 20000
  y <- matrix(rnorm(n * nr), n)
  g <- matrix(as.double(sample(0:2, n * ns, TRUE)), n)
  t <- bestInTurn(list(
    bare = function() .Call(ordix:::ordix_ordixmp, y, g, FALSE, threads, 0L, TRUE),
    threshold = function() jtScan(y, g, threshold = 1e-5, threads = threads),
    all = function() jtScan(y, g, threads = threads)), 7L)
  tb <- t[["bare"]]
  th <- t[["threshold"]]
  ta <- t[["all"]]
  cat(sprintf(paste0("\n## 450 responses x 20,000 SNPs, N = 500, %d threads\n",
                     "bare %.3f s; threshold 1e-5 %.3f s (%.2f x bare); all pairs %.3f s (%.2f x bare)\n"),
              threads, tb, th, th / tb, ta, ta / tb))
}

if ("manyresponses" %in% sections) {
  set.seed(4)
  n <- 500
  rate <- function(nr, ns) {
    y <- matrix(rnorm(n * nr), n)
    g <- matrix(as.double(sample(0:2, n * ns, TRUE)), n)
    nr * ns / best(function() jtScan(y, g, threshold = 1e-5, threads = 1L), 2L)
  }
  usual <- rate(450, 20000)
  many <- rate(20000, 1000)
  cat(sprintf(paste0("\n## N = 500, one thread, threshold 1e-5: pairs per second\n",
                     "450 x 20,000 %.3g; 20,000 x 1,000 %.3g (%.2f of the first)\n"),
              usual, many, many / usual))
}
