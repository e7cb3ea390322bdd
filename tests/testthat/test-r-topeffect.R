# Top lists carry each listed pair's concordance (2J - M) / M and its SNP's
# allele counts, through every path that makes or merges lists: one list per
# column, threads' own lists of a shared column, lists carried from batch to
# batch of one call, and blocks merged in R.

# By hand for listed pairs: J from the plain-R count, M the sample pairs in
# different genotype groups among the samples with both values, and the
# allele counts over the SNP's called samples (NA unless coded 0/1/2).
handEffect <- function(y, g, resp, snp) {
  t(mapply(function(r, s) {
    ok <- !is.na(y[, r]) & !is.na(g[, s])
    m <- (sum(ok)^2 - sum(table(g[ok, s])^2)) / 2
    j <- jtBrute(y[, r], g[, s])[["j"]]
    c(j = j, effect = (2 * j - m) / m)
  }, resp, snp, USE.NAMES = FALSE))
}
handAlleles <- function(g) {
  called <- colSums(!is.na(g))
  sums <- colSums(g, na.rm = TRUE)
  af <- sums / (2 * called)
  minor <- af <= 0.5
  coded <- apply(g, 2, function(x) all(x[!is.na(x)] %in% 0:2))
  list(af = ifelse(coded, af, NA),
       maSamples = as.integer(ifelse(coded, ifelse(minor, colSums(g > 0, na.rm = TRUE),
                                                   colSums(g < 2, na.rm = TRUE)), NA)),
       maCount = as.integer(ifelse(coded, ifelse(minor, sums, 2 * called - sums), NA)))
}
topColumns <- c("effect", "af", "maSamples", "maCount")

test_that("listed effects and allele counts match a hand count, for any thread, block and length", {
  set.seed(31)
  n <- 45
  g <- matrix(sample(c(0:2, NA), n * 40, TRUE, prob = c(4, 4, 2, 1)), n)
  g[, 6] <- g[, 6] * 1.5        # codes 0/1.5/3: no allele counts
  g[, 30] <- 2 - g[, 12]        # the same |J*| as SNP 12, the other sign
  g[, 9] <- NA
  y <- matrix(round(rnorm(n * 3), 1), n)
  y[sample(length(y), 10)] <- NA
  y[, 3] <- y[, 3] + 0.5 * (g[, 2] %in% 2)
  ns <- ncol(g)
  ref <- jtScan(y, g, top = ns, raw = TRUE)
  listed <- which(!is.na(ref$snpIndex), arr.ind = TRUE)
  resp <- listed[, "col"]
  snp <- ref$snpIndex[listed]
  expect_true(all(c(6, 12, 30) %in% snp) && !(9 %in% snp))
  # the scan's J is the plain count, and the effect J's and M's
  hand <- handEffect(y, g, resp, snp)
  expect_identical(ref$raw[listed], hand[, "j"])
  expect_identical(ref$effect[listed], hand[, "effect"])
  # J* and the concordance both centre J at M / 2
  expect_identical(sign(ref$effect[listed]), sign(ref$statistic[listed]))
  expect_true(all(abs(ref$effect[listed]) <= 1))
  alleles <- handAlleles(g)
  for (a in names(alleles)) expect_identical(ref[[a]][listed], unname(alleles[[a]][snp]), info = a)
  expect_true(all(is.na(ref$effect[is.na(ref$snpIndex)])))
  # a shorter list is the head of the longer one, cell for cell; threads
  # sharing a response's SNPs and blocks merged in R change nothing
  for (k in c(1L, 4L, ns)) for (th in 1:3) for (bs in c(3L, ns)) {
    info <- sprintf("top %d, %d threads, blockSize %d", k, th, bs)
    for (cols in list(1:3, 2L)) {
      fit <- jtScan(y[, cols, drop = FALSE], g, top = k, raw = TRUE, threads = th, blockSize = bs)
      for (a in c("statistic", "snpIndex", topColumns)) {
        expect_identical(unname(fit[[a]]), unname(ref[[a]][seq_len(k), cols, drop = FALSE]),
                         info = paste(info, a))
      }
    }
  }
  tab <- as.data.frame(ref)
  expect_identical(utils::tail(names(tab), 4L), topColumns)
  expect_identical(tab$effect, ref$effect[listed])
  expect_identical(tab$maCount, ref$maCount[listed])
})

test_that("lists carried from batch to batch of one call keep their effects and counts", {
  # 2,000 samples: a batch of one thread holds about 2,000 SNPs, so 5,000
  # SNPs take several batches (fewer on more threads)
  set.seed(32)
  n <- 2000
  ns <- 5000
  g <- matrix(as.raw(sample(0:2, n * ns, TRUE, prob = c(5, 4, 1))), n)
  y <- matrix(round(rnorm(n * 3), 1), n)
  y[sample(length(y), 300)] <- NA
  for (k in c(5L, 600L)) {
    ref <- ordix:::nativeScan(y, g, 1L, k, 0, "two.sided", TRUE, 1L)
    # every listed effect is the one the all-pairs pass gives that pair
    all <- ordix:::nativeScan(y, g, 0L, 0L, 0, "two.sided", TRUE, 1L, effect = TRUE)
    at <- cbind(as.vector(ref$snpIndex), rep(1:3, each = k))
    expect_identical(as.vector(ref$effect), all$effect[at], info = k)
    expect_identical(as.vector(ref$af), all$af[at[, 1]], info = k)
    expect_identical(as.vector(ref$maCount), all$maCount[at[, 1]], info = k)
    # threads taking columns, threads sharing one column's SNPs, and blocks
    for (th in 2:3) {
      for (cols in list(1:3, 2L)) {
        got <- ordix:::nativeScan(y[, cols, drop = FALSE], g, 1L, k, 0, "two.sided", TRUE, th)
        for (a in c("z", "snpIndex", topColumns)) {
          expect_identical(got[[a]], ref[[a]][, cols, drop = FALSE],
                           info = sprintf("top %d, %d threads, %s", k, th, a))
        }
      }
    }
    blocks <- ordix:::blockScan(y, g, top = k, raw = TRUE, blockSize = 1500L)
    for (a in c("z", "snpIndex", topColumns)) expect_identical(blocks[[a]], ref[[a]], info = a)
  }
  # a few listed pairs by hand
  first <- cbind(ref$snpIndex[1, ], 1:3)
  hand <- handEffect(y, matrix(as.integer(g[, first[, 1]]), n), 1:3, 1:3)
  expect_identical(ref$raw[1, ], hand[, "j"])
  expect_identical(ref$effect[1, ], hand[, "effect"])
})
