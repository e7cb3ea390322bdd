# cis scans: the pair set against a plain window check, the statistics
# against the all-pairs scan, and refusals of bad positions.

cisFixture <- function() {
  set.seed(31)
  n <- 120
  nSnp <- 200
  snps <- data.frame(snp = sprintf("rs%03d", 1:nSnp), chr = rep(c("1", "2", "X"), length.out = nSnp),
                     pos = round(runif(nSnp, 0, 5e6)), stringsAsFactors = FALSE)
  snps$pos[2] <- snps$pos[5]  # equal positions
  snps$pos[4] <- 1.3e6        # inside the span of gene2, which it drives
  genes <- data.frame(response = paste0("gene", 1:9), chr = c("1", "1", "2", "X", "2", "1", "3", "X", "1"),
                      start = c(1e6, 1.2e6, 3e6, 0, 4.9e6, 2e6, 1e6, 2.5e6, 4e6), stringsAsFactors = FALSE)
  genes$end <- genes$start + c(1e4, 5e5, 0, 2e5, 1e5, 0, 1e3, 1e4, 2e6)
  g <- matrix(sample(0:2, n * nSnp, TRUE), n, nSnp, dimnames = list(NULL, snps$snp))
  g[sample(length(g), 300)] <- NA
  y <- matrix(rnorm(n * 9), n, 9, dimnames = list(NULL, genes$response))
  y[sample(length(y), 40)] <- NA
  y[, 2] <- y[, 2] + g[, "rs004"]
  # rows shuffled: ids are matched, not taken in order
  list(y = y, g = g, snps = snps[sample(nSnp), ], genes = genes[9:1, ])
}

test_that("cis pairs are the SNPs within the distance, with the all-pairs statistics", {
  fx <- cisFixture()
  d <- 5e5
  fit <- jtScan(fx$y, fx$g, snpPositions = fx$snps, responsePositions = fx$genes,
                cisDistance = d, exact = FALSE)
  hits <- as.data.frame(fit)
  # plain window check over every pair
  sp <- fx$snps[match(colnames(fx$g), fx$snps$snp), ]
  gp <- fx$genes[match(colnames(fx$y), fx$genes$response), ]
  want <- do.call(rbind, lapply(seq_len(nrow(gp)), function(r) {
    dist <- ifelse(sp$pos < gp$start[r], sp$pos - gp$start[r],
                   ifelse(sp$pos > gp$end[r], sp$pos - gp$end[r], 0))
    s <- which(sp$chr == gp$chr[r] & abs(dist) <= d)
    if (length(s)) data.frame(response = gp$response[r], snp = sp$snp[s], distance = dist[s])
  }))
  key <- function(h) paste(h$response, h$snp)
  expect_setequal(key(hits), key(want))
  expect_equal(hits$distance, want$distance[match(key(hits), key(want))])
  all <- jtScan(fx$y, fx$g, raw = TRUE, exact = FALSE)
  at <- cbind(hits$snpIndex, match(hits$response, colnames(fx$y)))
  expect_identical(hits$snp, colnames(fx$g)[hits$snpIndex])
  expect_equal(hits$z, all$statistic[at])
  expect_equal(hits$J, all$raw[at])
  expect_equal(hits$p.value, all$p.value[at])
  expect_equal(hits$n, vapply(seq_len(nrow(at)), function(i)
    sum(!is.na(fx$g[, at[i, 1]]) & !is.na(fx$y[, at[i, 2]])), 0L))
  expect_equal(fit$nTests, sum(!is.na(hits$z)))
  expect_equal(unname(fit$responseTests), tabulate(match(hits$response[!is.na(hits$z)], colnames(fx$y)), 9))
  expect_equal(hits$FDR, p.adjust(hits$p.value, "BH"))
  expect_identical(fit$mode, "hits")
  expect_output(print(fit, n = 2), sprintf("%d testable pairs", fit$nTests), fixed = TRUE)
  # ordered by the responses' windows (chromosome, then start), then SNP position
  o <- order(gp$chr, gp$start, method = "radix")
  expect_identical(unique(hits$response), intersect(gp$response[o], hits$response))
  expect_false(is.unsorted(hits$snpPos[hits$response == "gene9"]))
  expect_identical(hits$snpChr, sp$chr[hits$snpIndex])
  # a threshold keeps the FDR of the whole cis scan
  sig <- as.data.frame(jtScan(fx$y, fx$g, snpPositions = fx$snps, responsePositions = fx$genes,
                              cisDistance = d, exact = FALSE, threshold = 0.05))
  expect_identical(sig, `rownames<-`(hits[hits$p.value <= 0.05, ], NULL))
  expect_identical(sig$distance[sig$response == "gene2" & sig$snp == "rs004"], 0)
})

test_that("cis p-values are exact for small untied samples as in an all-pairs scan", {
  fx <- cisFixture()
  y <- fx$y[1:50, ]
  g <- fx$g[1:50, ]
  fit <- as.data.frame(jtScan(y, g, snpPositions = fx$snps, responsePositions = fx$genes))
  all <- jtScan(y, g)
  expect_equal(fit$p.value, all$p.value[cbind(fit$snpIndex, match(fit$response, colnames(y)))])
})

test_that("bad positions are refused naming the argument", {
  fx <- cisFixture()
  run <- function(snps = fx$snps, genes = fx$genes, d = 1e6)
    jtScan(fx$y, fx$g, snpPositions = snps, responsePositions = genes, cisDistance = d)
  badPos <- fx$snps
  badPos$pos <- as.character(badPos$pos)
  naPos <- fx$snps
  naPos$pos[3] <- NA
  dup <- rbind(fx$snps, fx$snps[1, ])
  extra <- rbind(fx$genes, data.frame(response = "nope", chr = "1", start = 1, end = 2))
  backwards <- fx$genes
  backwards$end[1] <- backwards$start[1] - 1
  cases <- list(
    list(quote(run(snps = fx$snps[-(1:4), ])), "`snpPositions` has no row for SNP columns of `genotype`"),
    list(quote(run(genes = extra)), "`responsePositions` has ids that are not columns of `response`: \"nope\""),
    list(quote(run(snps = dup)), sprintf("`snpPositions` lists \"%s\" more than once", fx$snps$snp[1])),
    list(quote(run(snps = badPos)), "`snpPositions` column 3 (pos) must hold finite numeric positions, not character"),
    list(quote(run(snps = naPos)), "`snpPositions` column 3 (pos) must hold finite numeric positions, without NA"),
    list(quote(run(d = -1)), "`cisDistance` must be a single number >= 0 (base pairs), not -1"),
    list(quote(run(genes = backwards)), "`responsePositions` has an end before its start"),
    list(quote(run(genes = fx$genes[1:3])), "`responsePositions` must be a data frame with columns"),
    list(quote(jtScan(fx$y, fx$g, snpPositions = fx$snps)), "a cis scan needs both"),
    list(quote(jtScan(fx$y, fx$g, top = 2, snpPositions = fx$snps, responsePositions = fx$genes)),
         "`top` does not apply to a cis scan"))
  for (k in cases) {
    expect_error(eval(k[[1]]), k[[2]], fixed = TRUE)
  }
})
