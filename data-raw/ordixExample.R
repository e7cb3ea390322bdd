# Builds data/ordixExample.rda: 200 simulated samples, 4 responses and 300
# SNPs on 3 chromosomes, with three planted trends. Run from the package root:
#   Rscript data-raw/ordixExample.R
set.seed(20240501)
nSamples <- 200
nSnps <- 300
samples <- sprintf("s%03d", seq_len(nSamples))
snps <- sprintf("snp%03d", seq_len(nSnps))

# Hardy-Weinberg genotypes, 0/1/2 copies of the minor allele
maf <- runif(nSnps, 0.1, 0.5)
genotype <- vapply(maf, function(q) rbinom(nSamples, 2, q), numeric(nSamples))
storage.mode(genotype) <- "integer"
dimnames(genotype) <- list(samples, snps)
# about 2% of the calls failed
genotype[sample(length(genotype), round(0.02 * length(genotype)))] <- NA

g <- function(s) { x <- genotype[, s]; x[is.na(x)] <- 1L; x }
response <- cbind(
  # additive rise with snp007
  geneA = 0.6 * g("snp007") + rnorm(nSamples),
  # additive fall with snp120, skewed noise
  geneB = -0.7 * g("snp120") + rexp(nSamples) - 1,
  # dominant rise with snp250, measured on a coarse scale (many ties)
  geneC = round(1.0 * (g("snp250") > 0) + rnorm(nSamples), 1),
  # no planted trend
  geneD = rnorm(nSamples)
)
rownames(response) <- samples
response[sample(nSamples, 4), "geneB"] <- NA

map <- data.frame(snp = snps, chromosome = rep(c("1", "2", "3"), each = 100),
                  position = unlist(lapply(1:3, function(i) sort(round(runif(100, 1e5, 5e7))))),
                  stringsAsFactors = FALSE)
truth <- data.frame(response = c("geneA", "geneB", "geneC"),
                    snp = c("snp007", "snp120", "snp250"),
                    effect = c("additive increase", "additive decrease", "dominant increase"),
                    stringsAsFactors = FALSE)

ordixExample <- list(response = response, genotype = genotype, map = map, truth = truth)
save(ordixExample, file = "data/ordixExample.rda", compress = "xz", version = 2)
