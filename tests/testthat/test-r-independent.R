# Conditionally independent signals: a planted fixture with two signals in
# one response, one in another, and null responses.

test_that("the forward-backward pass finds the planted signals and no more", {
  set.seed(12)
  n <- 200
  g <- matrix(rbinom(n * 40, 2, 0.3), n, dimnames = list(NULL, sprintf("rs%02d", 1:40)))
  g[sample(n * 40, 60)] <- NA
  # rs06 tags rs05: conditioning on rs05 must not leave rs06 as a signal
  g[, 6] <- ifelse(runif(n) < 0.9, g[, 5], g[, 6])
  sex <- rep(0:1, n / 2)
  y <- matrix(rnorm(n * 8), n, dimnames = list(NULL, sprintf("e%d", 1:8)))
  y <- y + 2 * sex
  fill <- function(v) { v[is.na(v)] <- mean(v, na.rm = TRUE); v }
  y[, 1] <- y[, 1] + 0.8 * fill(g[, 5]) - 0.6 * fill(g[, 30])
  y[, 2] <- y[, 2] + 0.8 * fill(g[, 12])
  set.seed(1)
  perm <- jtPermutationScan(y, g, permutations = 100, covariates = sex, covariateScale = "raw")
  set.seed(2)
  ind <- jtIndependentScan(y, g, perm, covariates = sex, covariateScale = "raw")
  expect_identical(ind$response, c("e1", "e1", "e2"))
  expect_identical(ind$rank, c(1L, 2L, 1L))
  expect_identical(ind$snp, c("rs05", "rs30", "rs12"))
  expect_identical(ind$snpIndex, c(5L, 30L, 12L))
  expect_true(all(ind$p.beta <= attr(ind, "threshold")))
  expect_identical(attr(ind, "threshold"), max(perm$p.beta[perm$q.value <= 0.05]))
  # the one-signal response reports its row of the permutation table
  expect_identical(ind$p.beta[3], perm$p.beta[2])
  # the second signal's row is the scan of the response conditioned on the
  # first, by hand: residuals on sex and rs05's mean-imputed codes
  resid <- lm.fit(cbind(1, sex, fill(g[, 5])), y[, 1])$residuals
  hand <- jtScan(resid, g, top = 1, exact = FALSE)
  expect_identical(ind$snp[2], "rs30")
  expect_equal(ind$z[2], unname(hand$statistic[1, 1]), tolerance = 1e-10)
  # with that scan's effect and allele counts; the one-signal response's
  # are those of its permutation row
  expect_equal(ind$effect[2], unname(hand$effect[1, 1]), tolerance = 1e-12)
  expect_identical(c(ind$maSamples[2], ind$maCount[2]),
                   c(unname(hand$maSamples[1, 1]), unname(hand$maCount[1, 1])))
  expect_equal(ind[3, c("effect", "af", "maCount")], perm[2, c("effect", "af", "maCount")],
               ignore_attr = TRUE)
  # on the rank scale the same signals, conditioned by hand on the normal
  # scores' residuals on sex and rs05
  set.seed(1)
  permRank <- jtPermutationScan(y, g, permutations = 100, covariates = sex)
  set.seed(2)
  indRank <- jtIndependentScan(y, g, permRank, covariates = sex)
  expect_identical(indRank$snp, ind$snp)
  scores <- qnorm((rank(y[, 1]) - 3 / 8) / (n + 1 / 4))
  resid <- lm.fit(cbind(1, sex, fill(g[, 5])), scores)$residuals
  hand <- jtScan(resid, g, top = 1, exact = FALSE)
  expect_equal(indRank$z[2], unname(hand$statistic[1, 1]), tolerance = 1e-10)
  # the same seed gives the same signals under a future plan
  skip_on_cran()
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  set.seed(2)
  expect_identical(jtIndependentScan(y, g, perm, covariates = sex, covariateScale = "raw"), ind)
})

test_that("bad arguments of the independent scan are refused naming them", {
  y <- matrix(rnorm(40), 20, dimnames = list(NULL, c("a", "b")))
  g <- matrix(rbinom(60, 2, 0.5), 20)
  expect_error(jtIndependentScan(y, g, data.frame(x = 1)),
               "`permutationTable` must be a result of jtPermutationScan()", fixed = TRUE)
  tab <- data.frame(response = "zz", snp = "snp1", q.value = 0.01, p.beta = 0.01)
  expect_error(jtIndependentScan(y, g, tab, permutations = 10),
               "`permutationTable` has responses that are no column of `response` (\"zz\")",
               fixed = TRUE)
  expect_error(jtIndependentScan(y, g, tab, permutations = 10, maxSignals = 0),
               "`maxSignals` must be a single whole number >= 1, not 0", fixed = TRUE)
})
