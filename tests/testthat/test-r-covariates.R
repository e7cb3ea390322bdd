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
                               covariates = data.frame(batch = batch, age = age)),
                 "2 samples with a missing covariate are left out of every test", fixed = TRUE)
  ref <- jtScan(resid, g, raw = TRUE, exact = FALSE)
  expect_equal(fit$statistic, ref$statistic, tolerance = 1e-12)
  expect_equal(fit$raw, ref$raw)
  # a numeric matrix of covariates is the same design
  cm <- cbind(model.matrix(~ batch)[, -1], age)
  expect_equal(suppressMessages(jtScan(y, g, covariates = cm, exact = FALSE))$statistic,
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
  fit <- jtScan(y, g, covariates = sex, raw = TRUE)
  ref <- jtScan(y - ave(y, sex), g, raw = TRUE)
  expect_identical(fit$raw, ref$raw)
  expect_identical(fit$p.value, ref$p.value)
  # with two categorical covariates every cell keeps its response ties exactly
  r <- ordix:::residualizeResponses(cbind(y, y * 10), data.frame(sex, batch))
  cell <- interaction(sex, batch, y)
  expect_true(all(tapply(r[, 1], cell, function(v) length(unique(v))) == 1L, na.rm = TRUE))
  expect_true(all(tapply(r[, 2], cell, function(v) length(unique(v))) == 1L, na.rm = TRUE))
  expect_equal(unname(r[, 1]), unname(lm.fit(model.matrix(~ sex + batch), y)$residuals),
               tolerance = 1e-12)
})
