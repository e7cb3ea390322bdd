# Type I error and cost of the default p-values on simulated null data, the
# power on untied normal responses with planted effects, and the cost of the
# default rule against `exact = FALSE`, for one build of the package:
#   Rscript bench/calibration.R <lib> <label> <pairs per cell> <threads> <out.tsv> [cells]
# Null cells: binomial genotypes of one MAF x responses independent of them
# (untied normal; 70%, 90% or 97% zeros, the rest 1 + negative binomial with
# mean 2 and size 1; Poisson(0.3); 4-level ordinal 0.7/0.2/0.07/0.03; 8%
# binary) x N. `cells` is "faults" (the default: the cells where the normal
# law is known to fail, and the cost cases) or "grid" (every response kind
# at N = 40, 150, 600, 3000 and MAF 0.005, 0.05, 0.4). Each cell scans 50
# responses against pairs / 50 SNPs in all-pairs mode, in chunks, and counts
# the tested pairs, those below 1e-2 ... 1e-5, the inversions (two pairs of
# one response, one set of group sizes and one sign of J* where the more
# extreme one has the larger p-value, the less extreme one below 0.5) and the seconds of the default scan and
# of `exact = FALSE` in turn. Seeds depend on the cell only, so two builds see
# the same data. Writes one row per cell and per power and cost case.
args <- commandArgs(TRUE)
lib <- args[1L]
label <- args[2L]
pairs <- as.numeric(args[3L])
threads <- as.integer(args[4L])
out <- args[5L]
cells <- if (length(args) >= 6L) args[6L] else "faults"
library(ordix, lib.loc = lib)

kinds <- c("untied", "zeros70", "zeros90", "zeros97", "poisson", "ordinal", "binary")
response <- function(kind, n, m) {
  sparse <- function(share) ifelse(runif(n * m) < share, 0, 1 + rnbinom(n * m, mu = 2, size = 1))
  matrix(switch(kind,
                untied = rnorm(n * m),
                zeros70 = sparse(0.7), zeros90 = sparse(0.9), zeros97 = sparse(0.97),
                poisson = rpois(n * m, 0.3),
                ordinal = sample(0:3, n * m, TRUE, c(0.7, 0.2, 0.07, 0.03)),
                binary = rbinom(n * m, 1, 0.08)), n)
}

# pairs of one response, one set of group sizes (SNP columns without missing
# calls have the same kept samples) and one sign of J*, sorted by |J*|, whose
# p-value rises
inversions <- function(z, p, g) {
  key <- apply(g, 2L, function(x) paste(tabulate(x + 1L, 3L), collapse = "/"))
  count <- 0
  for (r in seq_len(ncol(z))) {
    for (part in split(seq_along(key), paste(key, sign(z[, r])))) {
      if (length(part) < 2L) next
      o <- part[order(abs(z[part, r]))]
      pp <- p[o, r]
      # near the centre of a skewed law a two-sided p-value (twice the
      # smaller tail) may rise with |J*| on one side: only tails count
      count <- count + sum(diff(pp) > 1e-12 * pp[-1L] & pp[-length(pp)] < 0.5, na.rm = TRUE)
    }
  }
  count
}

nullCell <- function(kind, n, maf) {
  nResp <- 50
  nSnp <- max(1, round(pairs / nResp))
  set.seed(1e6 * match(kind, kinds) + 1e3 * n + round(maf * 1000))
  y <- response(kind, n, nResp)
  # SNPs in chunks of at most 2e7 genotype cells (one scan each: the laws
  # live for a scan)
  chunk <- max(1, floor(2e7 / n))
  alphas <- c(1e-2, 1e-3, 1e-4, 1e-5)
  tested <- 0
  below <- numeric(4)
  inv <- 0
  tDefault <- tNormal <- 0
  laws <- numeric(4)
  for (from in seq(1, nSnp, by = chunk)) {
    k <- min(chunk, nSnp - from + 1)
    g <- matrix(as.double(rbinom(n * k, 2, maf)), n)
    tDefault <- tDefault + system.time(fit <- jtScan(y, g, threads = threads))[["elapsed"]]
    tNormal <- tNormal + system.time(jtScan(y, g, threads = threads, exact = FALSE))[["elapsed"]]
    p <- fit$p.value
    ok <- !is.na(p)
    tested <- tested + sum(ok)
    below <- below + vapply(alphas, function(a) sum(p[ok] < a), 0)
    law <- if (is.null(fit$law)) rep(0L, sum(ok)) else fit$law[ok]
    laws <- laws + tabulate(law + 1L, 4L)
    if (from == 1) inv <- inversions(fit$statistic, p, g)
    rm(g, fit, p)
  }
  ratio <- below / (alphas * tested)
  cat(sprintf("%s %s N=%d MAF=%.3f: %g pairs, %s, %d inversions, %.2f s / %.2f s\n", label, kind,
              n, maf, tested, paste(sprintf("%.2f", ratio), collapse = " "), inv, tDefault, tNormal))
  data.frame(build = label, what = "null", response = kind, N = n, MAF = maf, pairs = tested,
             r1e2 = ratio[1], r1e3 = ratio[2], r1e4 = ratio[3], r1e5 = ratio[4],
             inversions = inv, seconds = tDefault, secondsNormal = tNormal,
             laws = paste(laws, collapse = "/"))
}

grid <- if (cells == "grid") {
  expand.grid(kind = kinds, n = c(40, 150, 600, 3000), maf = c(0.005, 0.05, 0.4),
              stringsAsFactors = FALSE)
} else {
  data.frame(kind = c("zeros90", "zeros97", "zeros90", "zeros97", "zeros90", "zeros97",
                      "zeros90", "zeros97", "untied", "untied", "ordinal", "poisson",
                      "zeros90", "binary", "untied", "zeros70"),
             n = c(3000, 3000, 3000, 3000, 150, 150, 600, 600, 600, 3000, 600, 600, 3000,
                   600, 150, 40),
             maf = c(0.005, 0.005, 0.05, 0.05, 0.005, 0.005, 0.01, 0.01, 0.005, 0.005, 0.3,
                     0.3, 0.4, 0.05, 0.3, 0.1),
             stringsAsFactors = FALSE)
}
rows <- list()
for (i in if (pairs > 0) seq_len(nrow(grid))) {
  rows[[length(rows) + 1L]] <- nullCell(grid$kind[i], grid$n[i], grid$maf[i])
}

# power: untied normal responses, genotype MAF 0.3, planted additive effects
for (n in if (pairs > 0) c(30, 100, 200)) {
  set.seed(7e5 + n)
  nResp <- 200
  nSnp <- 100
  g <- matrix(as.double(rbinom(n * nSnp, 2, 0.3)), n)
  beta <- 3.5 / sqrt(n)
  at <- (seq_len(nResp) - 1L) %% nSnp + 1L
  y <- matrix(rnorm(n * nResp), n) + beta * g[, at]
  p <- jtScan(y, g, threads = threads)$p.value[cbind(at, seq_len(nResp))]
  rows[[length(rows) + 1L]] <- data.frame(
    build = label, what = "power", response = "normal", N = n, MAF = 0.3, pairs = nResp,
    r1e2 = sum(p < 1e-2), r1e3 = sum(p < 1e-3), r1e4 = sum(p < 1e-4), r1e5 = sum(p < 1e-5),
    inversions = NA, seconds = NA, secondsNormal = NA, laws = "")
}

# cost: the default against exact = FALSE, best of 3, the two in turn
best <- function(f, g) {
  t <- replicate(3, c(system.time(f())[["elapsed"]], system.time(g())[["elapsed"]]))
  apply(t, 1, min)
}
costRow <- function(what, kind, n, maf, nPairs, t) {
  cat(sprintf("%s %s: %.3f s / %.3f s = %.2f\n", label, what, t[1], t[2], t[1] / t[2]))
  data.frame(build = label, what = what, response = kind, N = n, MAF = maf, pairs = nPairs,
             r1e2 = NA, r1e3 = NA, r1e4 = NA, r1e5 = NA, inversions = NA, seconds = t[1],
             secondsNormal = t[2], laws = "")
}
scanCost <- function(what, kind, n, maf, y, g, ...) {
  t <- best(function() jtScan(y, g, threads = threads, ...),
            function() jtScan(y, g, threads = threads, exact = FALSE, ...))
  costRow(what, kind, n, maf, ncol(y) * ncol(g), t)
}
commonSnps <- function(n, m, lo = 0.1, hi = 0.5) {
  matrix(as.double(rbinom(n * m, 2, rep(runif(m, lo, hi), each = n))), n)
}
set.seed(99)
y <- response("ordinal", 600, 200)
g <- commonSnps(600, 5000)
rows[[length(rows) + 1L]] <- scanCost("cost ordinal N=600 200x5000 all pairs", "ordinal", 600,
                                      NA, y, g)
y <- response("poisson", 600, 200)
rows[[length(rows) + 1L]] <- scanCost("cost Poisson(0.3) N=600 200x5000 all pairs", "poisson",
                                      600, NA, y, g)
set.seed(97)
y <- response("zeros90", 3000, 50)
g <- matrix(as.double(rbinom(3000 * 4000, 2, 0.4)), 3000)
rows[[length(rows) + 1L]] <- scanCost("cost zeros90 N=3000 MAF 0.4 50x4000 all pairs", "zeros90",
                                      3000, 0.4, y, g)
# a trans scan whose responses have a few ties: 2,000 responses of 500
# samples rounded to 6 decimals (about 100 with a tie), threshold 1e-5
set.seed(96)
y <- round(matrix(rnorm(500 * 2000), 500), 6)
g <- commonSnps(500, 10000, 0.05, 0.5)
rows[[length(rows) + 1L]] <- scanCost("cost few ties trans N=500 2000x10000 threshold 1e-5",
                                      "untied", 500, NA, y, g, threshold = 1e-5)
set.seed(98)
y <- response("untied", 100, 60)
g <- matrix(as.double(rbinom(100 * 50000, 2, 0.3)), 100)
rows[[length(rows) + 1L]] <- scanCost("cost untied N=100 60x50000 threshold 1e-6", "untied", 100,
                                      0.3, y, g, threshold = 1e-6)
utils::write.table(do.call(rbind, rows), out, sep = "\t", quote = FALSE, row.names = FALSE)
