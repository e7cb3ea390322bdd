# Does jtIndependentScan() find a second causal SNP, and does it keep a gene
# with one to one signal? Simulated genes with planted causal SNPs in LD
# blocks: how often the second of two is found, and how often a gene with
# one reports more; with the time of the permutation and independent passes.
#   Rscript bench/independent.R <lib> [threads]
args <- commandArgs(TRUE)
if (length(args) >= 1L) .libPaths(c(args[1L], .libPaths()))
threads <- if (length(args) >= 2L) as.integer(args[2L]) else 1L
library(ordix)
set.seed(20)
n <- 500
nSnp <- 100              # SNPs per gene's window, in LD blocks of 5
nTwo <- 100; nOne <- 100; nNull <- 100
nGene <- nTwo + nOne + nNull
# a block's SNPs copy one latent allele count with probability 0.8 each
# (r^2 about 0.6 within a block, none between blocks)
window <- function() {
  maf <- runif(nSnp / 5, 0.2, 0.5)
  do.call(cbind, lapply(maf, function(f) {
    lead <- rbinom(n, 2, f)
    sapply(1:5, function(i) ifelse(runif(n) < 0.8, lead, rbinom(n, 2, f)))
  }))
}
g <- do.call(cbind, replicate(nGene, window(), simplify = FALSE))
colnames(g) <- paste0("rs", seq_len(ncol(g)))
block <- (seq_len(ncol(g)) - 1L) %/% 5L
y <- matrix(rnorm(n * nGene), n, dimnames = list(NULL, paste0("gene", 1:nGene)))
causal <- matrix(NA_integer_, nGene, 2)
ratio <- runif(nTwo, 0.5, 1)
for (k in seq_len(nTwo + nOne)) {
  base <- (k - 1L) * nSnp
  pick <- base + sample(0:19, 2) * 5L + sample(1:5, 2, TRUE)
  causal[k, 1] <- pick[1]
  y[, k] <- y[, k] + 0.8 * g[, pick[1]]
  if (k <= nTwo) {
    causal[k, 2] <- pick[2]
    y[, k] <- y[, k] + sample(c(-1, 1), 1) * 0.8 * ratio[k] * g[, pick[2]]
  }
}
snps <- data.frame(snp = colnames(g), chr = "1", pos = seq_len(ncol(g)) * 1000)
genes <- data.frame(response = colnames(y), chr = "1",
                    start = (seq_len(nGene) - 1) * nSnp * 1000 + 50500, end = 0)
genes$end <- genes$start
t0 <- proc.time()[["elapsed"]]
perm <- jtPermutationScan(y, g, permutations = 1000, snpPositions = snps,
                          responsePositions = genes, cisDistance = 49500, threads = threads)
t1 <- proc.time()[["elapsed"]]
ind <- jtIndependentScan(y, g, perm, snpPositions = snps, responsePositions = genes,
                         cisDistance = 49500, threads = threads)
t2 <- proc.time()[["elapsed"]]
stopifnot(all(perm$nSnps == nSnp))
signals <- split(ind$snpIndex, factor(ind$response, levels = colnames(y)))
found <- function(k, j) any(block[signals[[k]]] == block[causal[k, j]])
two <- seq_len(nTwo)
one <- nTwo + seq_len(nOne)
null <- nTwo + nOne + seq_len(nNull)
cat(sprintf("eGenes at q <= 0.05: %d of %d with a signal, %d of %d null\n",
            sum(perm$q.value[c(two, one)] <= 0.05), nTwo + nOne,
            sum(perm$q.value[null] <= 0.05), nNull))
cat(sprintf("two planted (second at 0.5-1 x the first): first found %.2f, second found %.2f\n",
            mean(vapply(two, found, NA, 1)), mean(vapply(two, found, NA, 2))))
cat(sprintf("two planted: at most 2 signals reported %.2f\n", mean(lengths(signals[two]) <= 2)))
cat(sprintf("one planted (null second): at most 1 signal reported %.2f, first found %.2f\n",
            mean(lengths(signals[one]) <= 1), mean(vapply(one, found, NA, 1))))
cat(sprintf("null genes: no signal %.2f\n", mean(lengths(signals[null]) == 0)))
cat(sprintf("time: permutations %.1f s, independent signals %.1f s (%d threads)\n",
            t1 - t0, t2 - t1, threads))
