# The minor-allele-frequency filter: every mode with `maf` against the same
# mode run on the kept columns alone, the kept set counted by hand.

mafFixture <- function() {
  set.seed(3)
  n <- 60
  freq <- rep(c(0.02, 0.3, 0.97), c(10, 14, 6))
  g <- matrix(rbinom(n * 30, 2, rep(freq, each = n)), n,
              dimnames = list(NULL, sprintf("rs%02d", 1:30)))
  g[sample(length(g), 50)] <- NA
  y <- matrix(rnorm(n * 4), n, dimnames = list(NULL, sprintf("e%d", 1:4)))
  y[, 1] <- y[, 1] + g[, 12]
  af <- colSums(g, na.rm = TRUE) / (2 * colSums(!is.na(g)))
  keep <- pmin(af, 1 - af) >= 0.05
  snps <- data.frame(snp = colnames(g), chr = "1", pos = seq(1e5, by = 1e5, length.out = 30))
  genes <- data.frame(response = colnames(y), chr = "1", start = c(1e6, 1.5e6, 2e6, 2.5e6),
                      end = c(1e6, 1.5e6, 2e6, 2.5e6))
  list(g = g, y = y, keep = keep, snps = snps, genes = genes)
}

test_that("SNPs below `maf` are left out of every mode and counted nowhere", {
  fx <- mafFixture()
  keep <- fx$keep
  expect_true(sum(!keep) >= 10 && sum(keep) >= 10)
  g <- fx$g
  gk <- g[, keep]
  # each mode's table with its SNP indices as genotype columns
  kept <- unname(which(keep))
  snpsOf <- function(g) fx$snps[match(colnames(g), fx$snps$snp), ]
  cases <- list(
    list(what = "top", run = function(g, ...) jtScan(fx$y, g, top = 3, ...),
         out = function(r, at) list(at[r$snpIndex], r$statistic, r$nTests)),
    list(what = "top, genotype read in R", run = function(g, ...)
           jtScan(fx$y, as.data.frame(g), top = 3, ...),
         out = function(r, at) list(at[r$snpIndex], r$statistic, r$nTests)),
    list(what = "threshold", run = function(g, ...) jtScan(fx$y, g, threshold = 0.3, ...),
         out = function(r, at) list(at[r$hits$snpIndex], r$hits[c("snp", "z", "p.value", "FDR")],
                                    r$nTests)),
    list(what = "cis", run = function(g, ...)
           jtScan(fx$y, g, snpPositions = snpsOf(g), responsePositions = fx$genes,
                  cisDistance = 8e5, ...),
         out = function(r, at) list(at[r$hits$snpIndex], r$hits[c("snp", "z", "distance")],
                                    r$responseTests)),
    list(what = "trans", run = function(g, ...)
           jtScan(fx$y, g, snpPositions = snpsOf(g), responsePositions = fx$genes,
                  cisDistance = 5e5, scope = "trans", threshold = 0.2, ...),
         out = function(r, at) list(at[r$hits$snpIndex], r$hits[c("snp", "z", "FDR")],
                                    r$nTests)),
    list(what = "permutations", run = function(g, ...) {
           set.seed(9)
           jtPermutationScan(fx$y, g, permutations = 30, ...)
         },
         out = function(r, at) list(at[r$snpIndex], r[c("snp", "nSnps", "z", "p.perm", "p.beta")])),
    list(what = "cis permutations", run = function(g, ...) {
           set.seed(9)
           jtPermutationScan(fx$y, g, permutations = 30, snpPositions = snpsOf(g),
                             responsePositions = fx$genes, cisDistance = 8e5, ...)
         },
         out = function(r, at) list(at[r$snpIndex], r[c("snp", "nSnps", "z", "p.beta")])))
  for (case in cases) {
    filtered <- case$out(case$run(g, maf = 0.05), seq_len(ncol(g)))
    alone <- case$out(case$run(gk), kept)
    expect_identical(filtered, alone, info = case$what)
  }
  # all pairs: the left-out rows are NA and out of the counts
  all <- jtScan(fx$y, g, maf = 0.05, raw = TRUE)
  ref <- jtScan(fx$y, gk, raw = TRUE)
  expect_identical(all$statistic[keep, ], ref$statistic)
  expect_true(all(is.na(all$statistic[!keep, ])) && all(is.na(all$raw[!keep, ])))
  expect_identical(all$responseTests, ref$responseTests)
  # independent signals from the same windows
  set.seed(9)
  perm <- jtPermutationScan(fx$y, g, permutations = 30, maf = 0.05)
  set.seed(10)
  ind <- jtIndependentScan(fx$y, g, perm, permutations = 30, maf = 0.05, fdr = 0.5)
  set.seed(9)
  permK <- jtPermutationScan(fx$y, gk, permutations = 30)
  set.seed(10)
  indK <- jtIndependentScan(fx$y, gk, permK, permutations = 30, fdr = 0.5)
  expect_gt(nrow(ind), 0)
  expect_identical(ind$snpIndex, kept[indK$snpIndex])
  expect_identical(ind[c("snp", "z", "p.beta")], indK[c("snp", "z", "p.beta")])
  # maf = 0 keeps every SNP
  expect_identical(jtScan(fx$y, g, top = 2, maf = 0)[c("snpIndex", "statistic", "nTests")],
                   jtScan(fx$y, g, top = 2)[c("snpIndex", "statistic", "nTests")])
})

test_that("a .bed genotype is filtered by its own allele counts", {
  skip_if_not_installed("BEDMatrix")
  skip_if_not_installed("genio")
  fx <- mafFixture()
  prefix <- tempfile("maf")
  genio::write_plink(prefix, t(fx$g), bim = genio::make_bim(data.frame(id = colnames(fx$g))),
                     fam = genio::make_fam(data.frame(id = sprintf("s%d", 1:60))), verbose = FALSE)
  bed <- suppressMessages(BEDMatrix::BEDMatrix(prefix, simple_names = TRUE))
  rownames(fx$y) <- sprintf("s%d", 1:60)
  hits <- jtScan(fx$y, bed, threshold = 0.3, maf = 0.05)
  ref <- jtScan(fx$y, fx$g[, fx$keep], threshold = 0.3)
  expect_identical(hits$hits$snp, ref$hits$snp)
  expect_identical(hits$nTests, ref$nTests)
})

test_that("bad `maf` values are refused", {
  fx <- mafFixture()
  expect_error(jtScan(fx$y, fx$g, maf = 0.5),
               "`maf` must be a single number in [0, 0.5) or NULL, not 0.5", fixed = TRUE)
  expect_error(jtPermutationScan(fx$y, fx$g, maf = -1),
               "`maf` must be a single number in [0, 0.5) or NULL", fixed = TRUE)
  expect_error(jtScan(fx$y, fx$g, top = 1, maf = 0.49),
               "`maf` = 0.49 leaves no SNP to test: the largest minor allele frequency is",
               fixed = TRUE)
})
