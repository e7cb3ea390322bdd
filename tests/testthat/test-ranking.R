# The top list read back from all pairs: by |J*| descending, lower SNP first
# among equal magnitudes, NaN after every number; pairs without two groups
# are never listed.
topReference <- function(jStar, raw, k) {
  out <- list(J = matrix(0, min(k, nrow(jStar)), ncol(jStar)),
              raw = matrix(0, min(k, nrow(jStar)), ncol(jStar)),
              gSnipID = matrix(0, k, ncol(jStar)))
  for (c in seq_len(ncol(jStar))) {
    x <- jStar[, c]
    listed <- which(!is.na(x) | is.nan(x))
    listed <- listed[order(is.nan(x[listed]), -abs(x[listed]), listed)]
    listed <- head(listed, k)
    n <- length(listed)
    if (n == 0) next
    out$J[seq_len(n), c] <- x[listed]
    out$raw[seq_len(n), c] <- raw[listed, c]
    out$gSnipID[seq_len(n), c] <- listed - 1
  }
  out
}

test_that("top lists agree with a sort of all pairs", {
  set.seed(7)
  d <- randomPairs(9, 6, 40, levels = c(0, 1, 2), ties = TRUE, missing = 0.25)
  # SNPs typed in two samples only, whose responses are equal: NaN J*
  d$response[1:2, ] <- 1
  d$genotype[, c(5, 23, 31)] <- c(0, 1, rep(NA, 7))
  all <- serialScan(d$response, d$genotype)$J
  raw <- serialScan(d$response, d$genotype, standardize = FALSE)$J
  expect_true(any(is.nan(all)) && any(is.na(all) & !is.nan(all)))
  for (k in c(0L, 1L, 3L, 17L, 40L, 55L)) {
    ref <- topReference(all, raw, k)
    st <- serialScan(d$response, d$genotype, TRUE, k)
    expect_identical(st$J, ref$J, info = k)
    expect_identical(st$gSnipID, ref$gSnipID, info = k)
    expect_identical(serialScan(d$response, d$genotype, TRUE, k, FALSE)$J, ref$raw, info = k)
  }
})

test_that("equal magnitudes keep the lower SNP first and a full list refuses them", {
  y <- matrix(c(3, 1, 4, 1, 5, 9, 2, 6, 5, 3))
  a <- c(0, 0, 1, 1, 2, 2, 0, 1, 2, 1)
  b <- c(0, 1, 0, 1, 0, 1, 0, 1, 0, 1)
  all <- serialScan(y, cbind(a, b))$J[, 1]
  expect_gt(abs(all[1]), abs(all[2]))
  geno <- cbind(a, b, -a, a)   # reversed codes negate J* exactly
  res <- serialScan(y, geno, TRUE, 2L)
  expect_identical(res$gSnipID[, 1], c(0, 2))
  expect_identical(res$J[, 1], c(all[1], -all[1]))
  expect_identical(serialScan(y, geno, TRUE, 3L)$gSnipID[, 1], c(0, 2, 3))
})

test_that("a NaN J* ranks last and never pushes out a number", {
  y <- matrix(c(1, 2, 3, 4, 5, 6, 7, 7))
  strong <- c(0, 0, 0, 1, 1, 1, 2, 2)
  mid <- c(0, 1, 0, 0, 1, 1, 1, 0)
  weak <- c(1, 0, 1, 0, 1, 0, 1, 0)
  nanSnp <- c(NA, NA, NA, NA, NA, NA, 0, 1)    # two equal responses: J* is NaN
  st <- serialScan(y, cbind(strong, mid, weak, nanSnp))$J[, 1]
  expect_true(is.nan(st[4]))
  expect_true(abs(st[1]) > abs(st[2]) && abs(st[2]) > abs(st[3]))
  # offers of magnitude 5, 1, NaN, 7 into two places give (7, 5)
  res <- serialScan(y, cbind(mid, weak, nanSnp, strong), TRUE, 2L)
  expect_identical(res$gSnipID[, 1], c(3, 0))
  # with room to spare the NaN is listed after the numbers, earlier NaN first
  res <- serialScan(y, cbind(nanSnp, weak, nanSnp, strong), TRUE, 4L)
  expect_identical(res$gSnipID[, 1], c(3, 1, 0, 2))
  expect_true(all(is.nan(res$J[3:4, 1])))
  res <- serialScan(y, cbind(nanSnp, nanSnp, weak), TRUE, 2L)
  expect_identical(res$gSnipID[, 1], c(2, 0))
})

test_that("unlisted rows and columns without testable SNPs stay zero", {
  y <- cbind(c(1, 2, 3, 4), c(4, 3, 2, 1))
  g <- cbind(c(0, 0, 1, 1), c(1, 1, 1, 1))    # the second SNP has one group
  res <- serialScan(y, g, TRUE, 3L)
  expect_identical(res$gSnipID, matrix(0, 3, 2))
  expect_identical(res$J[2, ], c(0, 0))
  expect_identical(res$J[1, ], c(1.5491933384829668, -1.5491933384829668))
  res <- serialScan(y, g[, c(2, 2), drop = FALSE], TRUE, 2L)
  expect_identical(res$J, matrix(0, 2, 2))
})

test_that("long lists agree with a sort of all pairs across cuts, ties and the SNP-threaded merge", {
  set.seed(11)
  d <- randomPairs(10, 3, 150, levels = c(0, 1, 2), ties = TRUE, missing = 0.1)
  # reversed codes negate J* exactly: every magnitude comes twice, so ties
  # straddle the cutoff whenever a list is cut back
  g <- cbind(d$genotype, 2 - d$genotype)
  g[, c(7, 160)] <- c(0, 1, rep(NA, 8))   # two typed samples: NaN J* where they tie
  d$response[1:2, ] <- 1
  all <- serialScan(d$response, g)$J
  raw <- serialScan(d$response, g, standardize = FALSE)$J
  expect_true(any(is.nan(all)))
  # 63/64: the two final sorts; 100: the buffer is cut after 200 offers;
  # 150: it fills to exactly twice the list at the last SNP; 300: every SNP
  for (k in c(63L, 64L, 100L, 149L, 150L, 151L, 299L, 300L, 301L)) {
    ref <- topReference(all, raw, k)
    st <- serialScan(d$response, g, TRUE, k, FALSE)
    expect_identical(st$gSnipID, ref$gSnipID, info = k)
    expect_identical(st$J, ref$raw, info = k)
    expect_identical(serialScan(d$response, g, TRUE, k)$J, ref$J, info = k)
    # one response column on three threads: each takes a run of the SNPs
    one <- jtScan(d$response[, 2, drop = FALSE], g, top = k, threads = 1)
    three <- jtScan(d$response[, 2, drop = FALSE], g, top = k, threads = 3)
    three$call <- one$call
    expect_identical(three, one, info = k)
    listed <- as.numeric(na.omit(one$snpIndex[, 1]))
    expect_equal(listed, ref$gSnipID[seq_along(listed), 2] + 1, info = k)
  }
})
