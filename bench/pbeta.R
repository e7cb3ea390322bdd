# How far p.beta is from p.perm in a permutation scan of sparse responses:
# binary (8% ones) and 97%-zero responses at N = 600, 40 responses x 300
# SNPs of MAF 0.01-0.2, 2,000 shuffles each; prints the largest and median
# |p.beta - p.perm| and the largest p.beta / p.perm.
#   Rscript bench/pbeta.R <lib>
library(ordix, lib.loc = commandArgs(TRUE)[1])
set.seed(8)
n <- 600
for (kind in c("binary", "zeros97")) {
  y <- if (kind == "binary") {
    matrix(rbinom(n * 40, 1, 0.08), n)
  } else {
    matrix(ifelse(runif(n * 40) < 0.97, 0, rpois(n * 40, 3) + 1), n)
  }
  g <- matrix(as.double(rbinom(n * 300, 2, rep(runif(300, 0.01, 0.2), each = n))), n)
  t <- jtPermutationScan(y, g, permutations = 2000, threads = 4)
  d <- abs(t$p.beta - t$p.perm)
  cat(sprintf("%s: |p.beta - p.perm| largest %.3f, median %.3f; largest p.beta / p.perm %.1f\n",
              kind, max(d, na.rm = TRUE), stats::median(d, na.rm = TRUE),
              max(t$p.beta / t$p.perm, na.rm = TRUE)))
}
