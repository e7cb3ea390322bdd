# Covariates: the scan of residuals, compared with lm.fit residuals scanned
# as plain responses.

test_that("covariates give the scan of lm.fit residuals, missing samples left out", {
  set.seed(21)
  n <- 60
  batch <- factor(sample(c("a", "b", "c"), n, TRUE))
  age <- rnorm(n, 50, 10)
  age[c(4, 9)] <- NA
  g <- matrix(sample(0:2, n * 6, TRUE), n, dimnames = list(NULL, paste0("rs", 1:6)))
  y <- cbind(e1 = rnorm(n) + 0.05 * age + as.integer(batch), e2 = rnorm(n))
  y[c(1, 9, 30), "e2"] <- NA
  x <- cbind(1, model.matrix(~ batch)[, -1], age)
  resid <- matrix(NA_real_, n, 2, dimnames = dimnames(y))
  for (c in 1:2) {
    keep <- which(complete.cases(x) & !is.na(y[, c]))
    resid[keep, c] <- lm.fit(x[keep, ], y[keep, c])$residuals
  }
  expect_message(fit <- jtScan(y, g, raw = TRUE, exact = FALSE,
                               covariates = data.frame(batch = batch, age = age),
                               covariateScale = "raw"),
                 "2 samples with a missing covariate are left out of every test", fixed = TRUE)
  ref <- jtScan(resid, g, raw = TRUE, exact = FALSE)
  expect_equal(fit$statistic, ref$statistic, tolerance = 1e-12)
  expect_equal(fit$raw, ref$raw)
  # a numeric matrix of covariates is the same design
  cm <- cbind(model.matrix(~ batch)[, -1], age)
  expect_equal(suppressMessages(jtScan(y, g, covariates = cm, exact = FALSE,
                                       covariateScale = "raw"))$statistic,
               fit$statistic, tolerance = 1e-12)
})

test_that("bad covariates are refused naming the argument", {
  y <- matrix(rnorm(20), 10)
  g <- matrix(rep(0:1, 10), 10)
  expect_error(jtScan(y, g, covariates = rnorm(9)),
               "`covariates` must have one row per sample (10), not 9", fixed = TRUE)
  expect_error(jtScan(y, g, covariates = list(a = 1)),
               "`covariates` must be a numeric matrix or a data frame", fixed = TRUE)
  expect_error(jtScan(y, g, covariates = data.frame(d = as.Date("2020-01-01") + 1:10)),
               "`covariates` column \"d\" must be numeric", fixed = TRUE)
  rownames(y) <- paste0("s", 1:10)
  expect_error(jtScan(y, g, covariates = setNames(1:10, paste0("s", 10:1))),
               "`response` and `covariates` name their samples differently (row 1: \"s1\" and \"s10\")",
               fixed = TRUE)
})

test_that("covariates keep the ties of samples with equal responses and equal covariates", {
  # residuals of a QR differ in their last bits between such samples, and J
  # would order them by that noise; the tie-preserving residuals y - ave(y, sex)
  # are the reference
  set.seed(5)
  y <- sample(1:6, 40, TRUE)
  sex <- rep(0:1, 20)
  batch <- factor(rep(c("a", "b", "c", "d"), each = 10))
  g <- matrix(sample(0:2, 40 * 200, TRUE), 40)
  fit <- jtScan(y, g, covariates = sex, raw = TRUE, covariateScale = "raw")
  ref <- jtScan(y - ave(y, sex), g, raw = TRUE)
  expect_identical(fit$raw, ref$raw)
  expect_identical(fit$p.value, ref$p.value)
  # with two categorical covariates every cell keeps its response ties exactly
  r <- ordix:::residualizeResponses(cbind(y, y * 10), data.frame(sex, batch), "raw")
  cell <- interaction(sex, batch, y)
  expect_true(all(tapply(r[, 1], cell, function(v) length(unique(v))) == 1L, na.rm = TRUE))
  expect_true(all(tapply(r[, 2], cell, function(v) length(unique(v))) == 1L, na.rm = TRUE))
  expect_equal(unname(r[, 1]), unname(lm.fit(model.matrix(~ sex + batch), y)$residuals),
               tolerance = 1e-12)
})

test_that("on the rank scale the residuals of the normal scores are scanned", {
  # reference in plain R: Blom scores of each response over the samples it
  # keeps, lm.fit residuals on the covariates, then an ordinary scan
  set.seed(33)
  n <- 80
  batch <- factor(sample(c("a", "b"), n, TRUE))
  pc <- rnorm(n)
  g <- matrix(sample(0:2, n * 8, TRUE), n, dimnames = list(NULL, paste0("rs", 1:8)))
  # skewed counts with ties, a missing value and both infinities
  y <- cbind(e1 = rpois(n, exp(rnorm(n, 1, 1.2) + 0.8 * pc)), e2 = rpois(n, 3))
  pc[7] <- NA
  y[c(3, 50), "e1"] <- NA
  y[10, "e2"] <- Inf
  y[11, "e2"] <- -Inf
  x <- cbind(1, batch == "b", pc)
  ref <- matrix(NA_real_, n, 2, dimnames = dimnames(y))
  for (c in 1:2) {
    keep <- which(complete.cases(x) & !is.na(y[, c]))
    s <- qnorm((rank(y[keep, c]) - 3 / 8) / (length(keep) + 1 / 4))
    ref[keep, c] <- lm.fit(x[keep, ], s)$residuals
  }
  cov <- data.frame(batch = batch, pc = pc)
  fit <- suppressMessages(jtScan(y, g, raw = TRUE, exact = FALSE, covariates = cov))
  want <- jtScan(ref, g, raw = TRUE, exact = FALSE)
  expect_equal(fit$statistic, want$statistic, tolerance = 1e-12)
  expect_identical(fit$raw, want$raw)
  # infinities rank as the extremes: any finite values beyond the others
  # give the same scan
  far <- y
  far[10, "e2"] <- 1e6
  far[11, "e2"] <- -1e6
  expect_identical(suppressMessages(jtScan(far, g, raw = TRUE, covariates = cov)$raw),
                   suppressMessages(jtScan(y, g, raw = TRUE, covariates = cov)$raw))
  # the same adjusted scores are scanned in top and threshold modes, and
  # shuffled by the permutation scan
  top <- suppressMessages(jtScan(y, g, top = 2, exact = FALSE, covariates = cov))
  expect_equal(top$statistic, jtScan(ref, g, top = 2, exact = FALSE)$statistic,
               tolerance = 1e-12)
  hits <- suppressMessages(jtScan(y, g, threshold = 0.5, exact = FALSE, covariates = cov))
  expect_equal(hits$hits$z, jtScan(ref, g, threshold = 0.5, exact = FALSE)$hits$z,
               tolerance = 1e-12)
  set.seed(4)
  perm <- suppressMessages(jtPermutationScan(y, g, permutations = 50, covariates = cov))
  set.seed(4)
  permRef <- jtPermutationScan(ref, g, permutations = 50)
  expect_equal(perm[c("snp", "z", "p.perm")], permRef[c("snp", "z", "p.perm")],
               tolerance = 1e-12)
})

test_that("a non-finite response is refused on the raw scale, named", {
  y <- cbind(a = c(1:9, 20), b = c(1:4, Inf, 6:10))
  g <- matrix(rep(0:1, 5), 10)
  expect_error(jtScan(y, g, covariates = rep(1:2, 5), covariateScale = "raw"),
               paste("response \"b\" has an infinite value (Inf in sample 5), which covariates",
                     "on the raw scale cannot be fitted to; set it to NA"), fixed = TRUE)
  rownames(y) <- paste0("s", 1:10)
  y[2, "a"] <- -Inf
  expect_error(jtPermutationScan(y, g, permutations = 10, covariates = rep(1:2, 5),
                                 covariateScale = "raw"),
               "response \"a\" has an infinite value (-Inf in sample \"s2\")", fixed = TRUE)
  # a sample left out by a missing covariate is not looked at
  y[2, "a"] <- 2
  fit <- suppressMessages(jtScan(y, g, covariates = c(1:4, NA, 6:10), covariateScale = "raw"))
  expect_true(all(is.finite(fit$statistic)))
  expect_error(jtScan(y, g, covariates = 1:10, covariateScale = "log"),
               "`covariateScale` must be one of \"rank\", \"raw\" (or a unique abbreviation)",
               fixed = TRUE)
})
