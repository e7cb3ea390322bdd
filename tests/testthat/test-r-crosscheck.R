# Against clinfun's single-test implementation. Without ties and with more
# than 100 samples it uses the same normal approximation, so statistic and
# p-values must agree for each alternative; with ties (where it leaves the
# variance uncorrected) the raw statistic must still agree.
test_that("J and the p-values agree with clinfun::jonckheere.test", {
  skip_if_not_installed("clinfun")
  set.seed(42)
  n <- 150
  g <- sample(0:2, n, TRUE)
  y <- 0.3 * g + rnorm(n)
  fit <- jtScan(y, cbind(g), raw = TRUE)
  for (alt in c("two.sided", "increasing", "decreasing")) {
    ref <- suppressWarnings(clinfun::jonckheere.test(y, g, alternative = alt))
    expect_equal(jtScan(y, cbind(g), alternative = alt)$p.value[1, 1], ref$p.value,
                 tolerance = 1e-10, info = alt)
    expect_equal(fit$raw[1, 1], unname(ref$statistic), info = alt)
  }
  yt <- round(y)
  gt <- replace(g, c(4, 9), NA)
  ref <- suppressWarnings(clinfun::jonckheere.test(yt, gt))
  expect_equal(jtScan(yt, cbind(gt), raw = TRUE)$raw[1, 1], unname(ref$statistic))
})
