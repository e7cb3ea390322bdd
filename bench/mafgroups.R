# What the minor-allele-frequency filter and phenotype groups cost, as
# ratios in one run: 400 samples, 3,000 responses, 6,000 SNPs.
#   Rscript bench/mafgroups.R <lib> [threads]
args <- commandArgs(TRUE)
if (length(args) >= 1L) .libPaths(c(args[1L], .libPaths()))
threads <- if (length(args) >= 2L) as.integer(args[2L]) else 4L
library(ordix)
set.seed(5)
n <- 400
nSnp <- 6000
nGene <- 3000
freq <- runif(nSnp, 0.01, 0.5)
g <- matrix(rbinom(n * nSnp, 2, rep(freq, each = n)), n)
y <- matrix(rnorm(n * nGene), n)
snps <- data.frame(snp = sprintf("snp%d", 1:nSnp), chr = "1", pos = seq_len(nSnp) * 5000)
colnames(g) <- snps$snp
genes <- data.frame(response = sprintf("response%d", 1:nGene), chr = "1",
                    start = round(seq(1e6, nSnp * 5000 - 1e6, length.out = nGene)))
genes$end <- genes$start
best <- function(f) min(replicate(3, system.time(f())[["elapsed"]]))
cat(sprintf("SNPs below maf 0.05: %.0f%%\n",
            100 * mean(pmin(colMeans(g) / 2, 1 - colMeans(g) / 2) < 0.05)))
base <- best(function() jtScan(y, g, top = 1, threads = threads))
pass <- best(function() jtScan(y, g, top = 1, threads = threads, maf = 0))
filt <- best(function() jtScan(y, g, top = 1, threads = threads, maf = 0.05))
cat(sprintf("top 1, all pairs: %.2f s; with the frequency pass (maf = 0) %.2f x; maf = 0.05 %.2f x\n",
            base, pass / base, filt / base))
base <- best(function() jtScan(y, g, threshold = 1e-4, threads = threads))
filt <- best(function() jtScan(y, g, threshold = 1e-4, threads = threads, maf = 0.05))
cat(sprintf("threshold 1e-4: %.2f s; maf = 0.05 %.2f x\n", base, filt / base))
perm <- function(...) {
  set.seed(1)
  jtPermutationScan(y, g, permutations = 1000, snpPositions = snps, responsePositions = genes,
                    threads = threads, ...)
}
base <- best(function() perm())
grouped <- best(function() perm(groups = rep(seq_len(nGene / 3), each = 3)))
cat(sprintf("cis permutations: %.2f s; in groups of 3 %.2f x\n", base, grouped / base))
