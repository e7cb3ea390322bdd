# Covariates on the rank scale against the raw scale, on a simulated study
# of skewed counts: 400 samples of three ancestries, Poisson counts on
# log-normal rates with ancestry shifts and hidden factors, planted cis
# eQTLs, 5 genotype and 10 expression PCs as covariates.
#   Rscript bench/covariatescale.R <lib> [threads] [genes] [fst]
# Prints eGenes (q <= 0.05) and their false discovery proportion for each
# way of adjusting, and the trans pairs at p < 1e-5 against their null
# expectation.
args <- commandArgs(TRUE)
if (length(args) >= 1L) .libPaths(c(args[1L], .libPaths()))
threads <- if (length(args) >= 2L) as.integer(args[2L]) else 4L
nGene <- if (length(args) >= 3L) as.integer(args[3L]) else 3000L
fst <- if (length(args) >= 4L) as.numeric(args[4L]) else 0.02
library(ordix)
set.seed(32)
n <- 400
nChr <- 10
chrLength <- 3e7
snpPerChr <- 600
nSnp <- nChr * snpPerChr

# three ancestries, allele frequencies drawn around an ancestral one
# (Balding-Nichols, Fst `fst`), SNPs independent within a population
pop <- sample(1:3, n, TRUE, prob = c(0.5, 0.3, 0.2))
p0 <- runif(nSnp, 0.05, 0.5)
freq <- sapply(1:3, function(k) rbeta(nSnp, p0 * (1 - fst) / fst, (1 - p0) * (1 - fst) / fst))
g <- matrix(rbinom(n * nSnp, 2, t(freq[, pop])), n, nSnp)
colnames(g) <- sprintf("rs%d", seq_len(nSnp))
rownames(g) <- sprintf("S%03d", seq_len(n))
snps <- data.frame(snp = colnames(g), chr = rep(as.character(seq_len(nChr)), each = snpPerChr),
                   pos = rep(seq(chrLength / snpPerChr, chrLength, length.out = snpPerChr), nChr))
genes <- data.frame(response = sprintf("G%04d", seq_len(nGene)),
                    chr = as.character(sample(seq_len(nChr), nGene, TRUE)),
                    start = round(runif(nGene, 1e6, chrLength - 1e6)))
genes$end <- genes$start

# log rates: a gene mean, ancestry shifts, five hidden factors, noise, and
# for 30% of the genes one cis eQTL
logRate <- matrix(rnorm(nGene, 1.5, 1), n, nGene, byrow = TRUE)
shift <- matrix(rnorm(3 * nGene, 0, 0.4), 3)
logRate <- logRate + shift[pop, ]
factors <- matrix(rnorm(n * 5), n)
logRate <- logRate + factors %*% matrix(rnorm(5 * nGene, 0, 0.4), 5)
logRate <- logRate + matrix(rnorm(n * nGene, 0, 1), n)
planted <- sort(sample(nGene, round(0.3 * nGene)))
causal <- integer(nGene)
for (k in planted) {
  cis <- which(snps$chr == genes$chr[k] & abs(snps$pos - genes$start[k]) <= 1e6)
  causal[k] <- cis[sample.int(length(cis), 1L)]
  logRate[, k] <- logRate[, k] + sample(c(-1, 1), 1) * runif(1, 0.15, 0.6) *
    (g[, causal[k]] - mean(g[, causal[k]]))
}
y <- matrix(rpois(n * nGene, exp(logRate)), n, dimnames = list(rownames(g), genes$response))
skew <- apply(y, 2, function(v) mean((v - mean(v))^3) / sd(v)^3)

int <- function(y) apply(y, 2, function(v) qnorm((rank(v) - 3 / 8) / (length(v) + 1 / 4)))
pcs <- function(m, k) prcomp(scale(m[, apply(m, 2, sd) > 0]), rank. = k)$x
yInt <- int(y)
covariates <- data.frame(pcs(g, 5), pcs(yInt, 10))
names(covariates) <- c(sprintf("gPC%d", 1:5), sprintf("ePC%d", 1:10))

egenes <- function(perm) {
  hit <- which(perm$q.value <= 0.05)
  list(eGenes = length(hit), FDP = mean(!(hit %in% planted)))
}
# eGenes, and on them the independent signals: every planted gene has one
# causal SNP and the SNPs are unlinked, so a second signal is a false one
cisRun <- function(label, yy, scale, cov = covariates) {
  set.seed(1)
  t0 <- proc.time()[["elapsed"]]
  perm <- suppressMessages(jtPermutationScan(yy, g, permutations = 1000, covariates = cov,
                                             covariateScale = scale, snpPositions = snps,
                                             responsePositions = genes, threads = threads))
  seconds <- proc.time()[["elapsed"]] - t0
  e <- egenes(perm)
  ind <- suppressMessages(jtIndependentScan(yy, g, perm, covariates = cov,
                                            covariateScale = scale, snpPositions = snps,
                                            responsePositions = genes, threads = threads))
  signals <- table(ind$response)
  data.frame(run = label, eGenes = e$eGenes, FDP = round(e$FDP, 3),
             extraSignals = sum(signals > 1), seconds = round(seconds, 1))
}
transRun <- function(label, yy, scale, cov = covariates) {
  tr <- suppressMessages(jtScan(yy, g, covariates = cov, covariateScale = scale,
                                snpPositions = snps, responsePositions = genes,
                                scope = "trans", threshold = 1e-5, threads = threads))
  # ancestry leaking through: hits on the SNPs of the top 5% Fst
  diffFreq <- apply(freq, 1, var) / (p0 * (1 - p0))
  high <- diffFreq >= quantile(diffFreq, 0.95)
  data.frame(run = label, trans = tr$nHits, expected = round(tr$nTests * 1e-5),
             ratio = round(tr$nHits / (tr$nTests * 1e-5), 2),
             highFst = round(mean(high[tr$hits$snpIndex]), 2))
}

# Sofer et al.'s fully adjusted two-stage transform: scores residualized on
# the covariates, transformed again and adjusted again at the test
design <- model.matrix(~ ., covariates)
twoStage <- int(lm.fit(design, yInt)$residuals)

cat(sprintf("%d samples, %d genes (%d with a cis eQTL), %d SNPs, Fst %g; median skewness %.1f\n",
            n, nGene, length(planted), nSnp, fst, median(skew)))
cis <- rbind(
  cisRun("raw file, no covariates", y, "rank", NULL),
  cisRun("raw file, covariateScale = \"raw\"", y, "raw"),
  cisRun("raw file, covariateScale = \"rank\"", y, "rank"),
  cisRun("INT first, covariateScale = \"raw\"", yInt, "raw"),
  cisRun("two-stage INT (Sofer et al.), raw", twoStage, "raw"))
print(cis, row.names = FALSE)
trans <- rbind(
  transRun("raw file, no covariates", y, "rank", NULL),
  transRun("raw file, covariateScale = \"raw\"", y, "raw"),
  transRun("raw file, covariateScale = \"rank\"", y, "rank"),
  transRun("INT first, covariateScale = \"raw\"", yInt, "raw"))
print(trans, row.names = FALSE)
