# Biobank-size groups and tie blocks: the cubic variance terms pass 2^63 at
# about 1.66 million samples. Two groups are a Wilcoxon rank-sum test, so J is
# its W and J* its normal z (tie-corrected, no continuity correction); more
# groups are checked against J counted from a value-by-group table and the
# textbook variance in R's doubles. Each case costs a few seconds, and runs
# in an R process of its own: its gigabyte of vectors would otherwise stay in
# the test process's heap and blur the memory tests that follow.

test_that("J* past 2^63 in the variance terms equals the Wilcoxon z", {
  skip_if_not_installed("callr")
  res <- callr::r(function() {
    set.seed(13)
    N <- 2e6
    cases <- list(
      # one group of 1.8 million, no ties
      list(g = rep(0:1, c(0.9 * N, 0.1 * N)), y = function(g) rnorm(N) + 0.002 * g),
      # a binary response: one tie block of 1.9 million
      list(g = rep(0:1, N / 2), y = function(g) as.double(runif(N) < 0.05 + 0.0005 * g))
    )
    lapply(cases, function(cs) {
      g <- cs$g
      y <- cs$y(g)
      w <- stats::wilcox.test(y[g == 1], y[g == 0], exact = FALSE, correct = FALSE)
      w0 <- as.double(sum(g == 1)) * sum(g == 0) / 2
      scan <- function(standardize)
        .Call(ordix:::ordix_ordixmp, matrix(y), matrix(as.double(g)), FALSE, 2L, 0L,
              standardize)$J[1, 1]
      list(j = scan(FALSE), jStar = scan(TRUE), w = unname(w$statistic),
           z = unname(sign(w$statistic - w0)) * stats::qnorm(w$p.value / 2, lower.tail = FALSE))
    })
  }, libpath = .libPaths())
  for (i in seq_along(res)) {
    expect_identical(res[[i]]$j, res[[i]]$w, info = paste("case", i))
    expect_equal(res[[i]]$jStar, res[[i]]$z, tolerance = 1e-9, info = paste("case", i))
  }
})

test_that("three groups of 3 million samples with ties match a tabulated count", {
  skip_if_not_installed("callr")
  res <- callr::r(function() {
    set.seed(14)
    N <- 3e6
    g <- sample(0:2, N, TRUE, prob = c(0.7, 0.25, 0.05))
    y <- round(rnorm(N) + 0.003 * g, 2)
    # J from the value-by-group table: per value, the lower group's samples
    # at smaller values plus half of those at the same value
    v <- sort(unique(y))
    tab <- matrix(tabulate(match(y, v) + length(v) * g, 3 * length(v)), ncol = 3)
    j <- 0
    for (a in 1:2) for (b in (a + 1):3)
      j <- j + sum(tab[, b] * (cumsum(tab[, a]) - tab[, a] / 2))
    n <- colSums(tab)
    tt <- rowSums(tab)
    e <- (N^2 - sum(n^2)) / 4
    var <- (N * (N - 1) * (2 * N + 5) - sum(n * (n - 1) * (2 * n + 5)) -
              sum(tt * (tt - 1) * (2 * tt + 5))) / 72 +
      sum(n * (n - 1) * (n - 2)) * sum(tt * (tt - 1) * (tt - 2)) / (36 * N * (N - 1) * (N - 2)) +
      sum(n * (n - 1)) * sum(tt * (tt - 1)) / (8 * N * (N - 1))
    scan <- function(standardize)
      .Call(ordix:::ordix_ordix, matrix(y), matrix(as.double(g)), FALSE, 0L, standardize)$J[1, 1]
    list(j = scan(FALSE), jStar = scan(TRUE), wantJ = j, wantJStar = (j - e) / sqrt(var))
  }, libpath = .libPaths())
  expect_identical(res$j, res$wantJ)
  expect_equal(res$jStar, res$wantJStar, tolerance = 1e-9)
})
