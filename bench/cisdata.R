# The simulated cis data sets that bench/eqtl.R, bench/textfiles.R and
# bench/cisfuture.R scan (and the writer's chunk of bench/genome.R), made in
# one place so that they scan the same data:
#   source(file.path("bench", "cisdata.R"))   (from the package root)

# cisData(): 2,000 responses x 200,000 SNPs x 200 samples (an integer
# genotype matrix of 0/1/2) on 20 chromosomes of 150 Mb, response spans of
# up to 100 kb.
cisData <- function() {
  set.seed(3)
  n <- 200
  nSnp <- 200000
  chr <- rep(as.character(1:20), each = nSnp / 20)
  pos <- unlist(lapply(1:20, function(i) sort(sample.int(1.5e8, nSnp / 20))))
  g <- matrix(as.integer(rbinom(n * nSnp, 2, 0.3)), n, nSnp,
              dimnames = list(NULL, paste0("rs", seq_len(nSnp))))
  y <- matrix(rnorm(n * 2000), n, 2000, dimnames = list(NULL, paste0("gene", 1:2000)))
  gc <- sample(as.character(1:20), 2000, TRUE)
  start <- sample.int(1.49e8, 2000)
  snps <- data.frame(snp = colnames(g), chr = chr, pos = pos)
  genes <- data.frame(response = colnames(y), chr = gc, start = start,
                      end = start + sample.int(1e5, 2000))
  list(g = g, y = y, snps = snps, genes = genes)
}

# cisDataB(): 2,000 responses x 100,000 SNPs x 1,000 samples (a raw genotype
# matrix of 0/1/2, 100 MB) on 10 chromosomes of 150 Mb.
cisDataB <- function() {
  set.seed(7)
  n <- 1000
  nSnp <- 100000
  g <- matrix(as.raw(rbinom(n * nSnp, 2, 0.3)), n, nSnp,
              dimnames = list(NULL, paste0("rs", seq_len(nSnp))))
  y <- matrix(rnorm(n * 2000), n, 2000, dimnames = list(NULL, paste0("gene", 1:2000)))
  snps <- data.frame(snp = colnames(g), chr = rep(as.character(1:10), each = nSnp / 10),
                     pos = unlist(lapply(1:10, function(i) sort(sample.int(1.5e8, nSnp / 10)))))
  start <- sample.int(1.49e8, 2000)
  genes <- data.frame(response = colnames(y), chr = sample(as.character(1:10), 2000, TRUE),
                      start = start, end = start + sample.int(1e5, 2000))
  list(g = g, y = y, snps = snps, genes = genes)
}

# writerChunk(): the columns of one chunk of a streamed cis table (2^16 rows,
# 15 columns, as a scan's reused chunk), for timing the table writer alone.
writerChunk <- function(k = 2^16) {
  set.seed(1)
  list(response = sprintf("ENSG%08d", rep(1:64, each = k / 64)),
       snp = sprintf("rs%d", sample.int(1e6, k)), snpIndex = sample.int(1e6, k),
       n = rep(500L, k), J = round(runif(k, 2e4, 4e4)) / 2, z = rnorm(k),
       p.value = runif(k), law = rep("normal", k),
       distance = as.numeric(sample.int(1e6, k)), snpChr = rep("7", k),
       snpPos = as.numeric(sample.int(1.5e8, k)), effect = runif(k, -1, 1),
       af = runif(k), maSamples = sample.int(500L, k, TRUE),
       maCount = sample.int(1000L, k, TRUE))
}
