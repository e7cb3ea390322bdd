# One pair through the serial routine: c(J*, J).
jtOne <- function(y, g) {
  y <- matrix(as.double(y))
  g <- matrix(as.double(g))
  c(jStar = serialScan(y, g)$J[1, 1], j = serialScan(y, g, standardize = FALSE)$J[1, 1])
}
groupsToPair <- function(...) {
  groups <- list(...)
  list(y = unlist(groups), g = rep(seq_along(groups) - 1, lengths(groups)))
}

test_that("worked examples give the textbook J, E, V and J*", {
  cases <- list(
    # groups (ascending code), J, J*
    list(groups = list(c(1, 2), c(3, 4)), j = 4, jStar = 1.5491933384829668),
    list(groups = list(c(1, 2, 2), c(2, 3), c(3, 4, 4)), j = 19.5, jStar = 2.4817049523399093),
    # ties inside one group only still take the tie-corrected variance 86/15
    list(groups = list(c(3, 1), c(2, 2, 5), 4), j = 8, jStar = (8 - 5.5) / sqrt(86 / 15)),
    list(groups = list(1, 2), j = 1, jStar = 1),
    list(groups = list(2, 1), j = 0, jStar = -1),
    list(groups = list(5, 5), j = 0.5, jStar = NaN),
    list(groups = list(c(7, 7), c(7, 7)), j = 2, jStar = NaN)
  )
  for (case in cases) {
    p <- do.call(groupsToPair, case$groups)
    got <- jtOne(p$y, p$g)
    expect_identical(got[["j"]], case$j)
    expect_equal(got[["jStar"]], case$jStar, tolerance = 1e-15)
  }
  # the first two are exact to the last bit
  expect_identical(jtOne(1:4, c(0, 0, 1, 1))[["jStar"]], 1.5491933384829668)
  p <- groupsToPair(c(1, 2, 2), c(2, 3), c(3, 4, 4))
  expect_identical(jtOne(p$y, p$g)[["jStar"]], 2.4817049523399093)
})

test_that("a falling response is negative and reversing the groups negates J - E", {
  p <- groupsToPair(c(1, 2, 2), c(2, 3), c(3, 4, 4))
  up <- jtOne(p$y, p$g)
  down <- jtOne(p$y, -p$g)
  expect_equal(down[["jStar"]], -up[["jStar"]], tolerance = 1e-14)
  expect_identical(down[["j"]] - 10.5, -(up[["j"]] - 10.5))
})

test_that("counts beyond 32 bits are exact", {
  n <- 1e5
  got <- jtOne(seq_len(n), rep(0:1, each = n / 2))
  expect_identical(got[["j"]], 2.5e9)
  expect_equal(got[["jStar"]], 273.859909456459, tolerance = 1e-14)
  # 50,000 equal values in each group: 2.5e9 tied pairs, J = E exactly and V
  # is zero up to rounding, so J* is 0 or NaN
  got <- jtOne(rep(1, n), rep(0:1, each = n / 2))
  expect_identical(got[["j"]], 1.25e9)
  expect_true(is.nan(got[["jStar"]]) || got[["jStar"]] == 0)
})

test_that("all pairs agree with a brute-force count on messy random data", {
  set.seed(20261221)
  shapes <- list(
    list(n = 30, r = 4, s = 12, levels = c(0, 1, 2), ties = TRUE),
    list(n = 25, r = 3, s = 10, levels = c(2.5, -1, 0.25, 7), ties = TRUE),
    list(n = 40, r = 2, s = 8, levels = c(1, 0), ties = FALSE),
    list(n = 12, r = 3, s = 15, levels = seq(-1, 1, by = 0.1), ties = TRUE),
    list(n = 6, r = 5, s = 20, levels = c(0, 1, 2), ties = TRUE)
  )
  for (sh in shapes) {
    d <- randomPairs(sh$n, sh$r, sh$s, sh$levels, sh$ties)
    # extra genotype rows are ignored
    geno <- rbind(d$genotype, matrix(sample(sh$levels, 3 * sh$s, TRUE), 3))
    ref <- jtBruteAll(d$response, d$genotype)
    st <- serialScan(d$response, geno)$J
    raw <- serialScan(d$response, geno, standardize = FALSE)$J
    expect_identical(raw, ref$j)
    expect_identical(is.na(st), is.na(ref$jStar))
    expect_identical(is.nan(st), is.nan(ref$jStar))
    expect_equal(st, ref$jStar, tolerance = 1e-10)
  }
})

test_that("missing values, groups and codes are handled per pair", {
  y <- matrix(c(1, 2, 3, 4, 5, NA))
  g <- cbind(
    c(NA, NA, NA, NA, NA, 1),   # no kept sample
    c(1, 1, 1, 1, 1, 0),        # one code among the kept samples
    c(2, 0, 1, 2, 0, 1),        # codes 0 < 1 < 2 by value, not by first sight
    c(0.5, -1, 0.5, -1, NaN, 0),# only the order of the codes matters
    c(0, 0, 1, 1, NA, 1)        # a missing genotype drops the sample from the ties too
  )
  st <- serialScan(y, g)$J[, 1]
  expect_true(all(is.na(st[1:2])) && !any(is.nan(st[1:2])))
  expect_equal(st[3], jtBrute(y[, 1], g[, 3])[["jStar"]], tolerance = 1e-14)
  expect_equal(st[4], jtBrute(y[, 1], c(1, 0, 1, 0, NA, NA))[["jStar"]], tolerance = 1e-14)
  expect_equal(st[5], jtOne(1:4, c(0, 0, 1, 1))[["jStar"]], tolerance = 1e-15)
  # zero samples
  expect_true(is.na(serialScan(matrix(0, 0, 1), matrix(0, 0, 1))$J[1, 1]))
})

test_that("result shapes and names follow the mode", {
  y <- matrix(rnorm(20), 10, 2)
  g <- matrix(rep(0:1, 15), 10, 3)
  cases <- list(
    list(top = FALSE, k = 0L, names = "J", jRows = 3, idRows = NA),
    list(top = FALSE, k = 7L, names = "J", jRows = 3, idRows = NA),
    list(top = TRUE, k = 2L, names = c("J", "gSnipID"), jRows = 2, idRows = 2),
    list(top = TRUE, k = 5L, names = c("J", "gSnipID"), jRows = 3, idRows = 5),
    list(top = TRUE, k = 0L, names = c("J", "gSnipID"), jRows = 0, idRows = 0)
  )
  for (cs in cases) for (st in c(TRUE, FALSE)) {
    res <- serialScan(y, g, cs$top, cs$k, st)
    expect_identical(names(res), cs$names)
    expect_identical(names(attributes(res)), "names")
    expect_identical(dim(res$J), c(as.integer(cs$jRows), 2L))
    expect_null(dimnames(res$J))
    if (cs$top) {
      expect_identical(dim(res$gSnipID), c(as.integer(cs$idRows), 2L))
      # rows past the three SNPs stay zero
      if (cs$idRows > 3) expect_true(all(res$gSnipID[4:cs$idRows, ] == 0))
    }
  }
  expect_identical(dim(serialScan(y[, 0, drop = FALSE], g)$J), c(3L, 0L))
  res <- serialScan(y[, 0, drop = FALSE], g, TRUE, 4L)
  expect_identical(dim(res$gSnipID), c(4L, 0L))
  res <- serialScan(y, g[, 0, drop = FALSE], TRUE, 4L)
  expect_identical(dim(res$J), c(0L, 2L))
  expect_identical(res$gSnipID, matrix(0, 4, 2))
})

# Twins of 0/1/2 SNPs that take the one-pair statistic: rows 1 and 2 have no
# response, and codes 1 and 3 on them give each twin a fourth level (an empty
# group among the kept samples), so it goes through the many-level kernel
# while the original goes through the 0/1/2 tile kernel and the statistic of
# the tile's lanes.
withTwins <- function(y, g) {
  y[1:2, ] <- NA
  twins <- g
  g[1:2, ] <- NA
  twins[1, ] <- 3
  twins[2, ] <- 1
  list(y = y, g = cbind(g, twins))
}
expectTwinsIdentical <- function(d, info) {
  ns <- ncol(d$g) / 2
  for (standardize in c(TRUE, FALSE)) {
    got <- engSerial(d$y, d$g, FALSE, 0L, standardize)$J
    expect_identical(got[seq_len(ns), , drop = FALSE], got[ns + seq_len(ns), , drop = FALSE],
                     info = paste(info, if (standardize) "J*" else "J"))
  }
}

test_that("the statistic of a tile's lanes is the one-pair statistic to the last bit", {
  set.seed(20261222)
  n <- 50
  ns <- 45  # a full tile, then a tile mixing 0/1/2 lanes with the twins' lanes
  g <- matrix(sample(0:2, n * ns, TRUE), n, ns)
  g[runif(length(g)) < 0.1] <- NA
  # empty groups (each place), one group, two kept samples, none
  g[, 1] <- sample(c(0, 2), n, TRUE)
  g[, 2] <- sample(c(0, 1), n, TRUE)
  g[, 3] <- sample(c(1, 2), n, TRUE)
  g[, 4] <- 2
  g[, 5] <- c(0, 0, 0, 1, rep(NA, n - 4))
  g[, 6] <- NA
  responses <- list(normal = rnorm, ties = function(m) sample(0:5, m, TRUE) / 2,
                    mixed = function(m) c(rnorm(m / 2), rep(1, m / 2)))
  for (r in names(responses)) {
    y <- matrix(responses[[r]](n * 3), n, 3)
    y[runif(length(y)) < 0.1] <- NA
    expectTwinsIdentical(withTwins(y, g), r)
  }
  # one column without ties and one with, on the same SNPs: lanes of both
  # variances in one tile
  y <- cbind(rnorm(n), c(1, 1, rnorm(n - 2)))
  expectTwinsIdentical(withTwins(y, g), "ties in some lanes")
})

test_that("lanes of up to 2^17 kept samples (group terms near 2^52) stay exact", {
  m <- 2^17
  n <- m + 3  # rows 3 .. n have a response
  set.seed(5)
  g <- matrix(0, n, 3)
  g[sample(3:n, 40), ] <- 1
  g[sample(3:n, 25), ] <- 2
  g[3:4, 1] <- NA  # 2^17 - 1 kept samples
  g[3, 2] <- NA    # 2^17
  g[sample(3:n, 1e4), 3] <- NA
  y <- cbind(sample(1e4, n, TRUE), rnorm(n))
  expectTwinsIdentical(withTwins(y, g), "2^17")
})
