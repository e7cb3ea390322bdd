test_that("as.data.frame has one row per reported pair, ranked within each response", {
  fx <- smallFixture()
  fit <- jtScan(fx$y, fx$g, raw = TRUE)
  df <- as.data.frame(fit)
  expect_identical(names(df), c("response", "snp", "snpIndex", "rank", "J", "z", "p.value", "law"))
  expect_identical(nrow(df), 18L)
  expect_identical(unique(df$response), colnames(fx$y))
  for (i in seq_len(nrow(df))) {
    expect_identical(df$z[i], fit$statistic[df$snp[i], df$response[i]])
    expect_identical(df$J[i], fit$raw[df$snpIndex[i], df$response[i]])
  }
  up <- df[df$response == "up", ]
  expect_identical(up$rank, c(1:5, NA))       # rs5 is untestable
  expect_identical(up$snp[1], "rs1")
  expect_true(all(diff(abs(up$z[1:5])) <= 0))

  top <- as.data.frame(jtScan(fx$y, fx$g, top = 2))
  expect_identical(nrow(top), 6L)
  expect_identical(top$rank, rep(1:2, 3))
  expect_true(all(is.na(top$J)))
  expect_identical(top[top$rank == 1, "snp"], c("rs1", df$snp[df$rank %in% 1][2], "rs2"))
})

test_that("summary counts the p-values below each threshold; lambda is the median chi-square ratio", {
  fx <- smallFixture()
  fit <- jtScan(fx$y, fx$g)
  s <- summary(fit, thresholds = c(0.05, 0.001))
  p <- fit$p.value
  expect_identical(s$hits["up", "p<0.05"], as.integer(sum(p[, "up"] < 0.05, na.rm = TRUE)))
  expect_identical(s$hits["total", "p<0.001"], as.integer(sum(p < 0.001, na.rm = TRUE)))
  # z = 1, 2, 3: chi-square 1, 4, 9, median 4
  expect_equal(jtLambda(2 * pnorm(-c(1, 2, 3))), 4 / qchisq(0.5, 1))
  expect_equal(jtLambda(c(0.5, NA)), 1)
  expect_equal(unname(s$lambda["down"]), jtLambda(p[, "down"]))
  expect_output(print(s), "Genomic inflation factor")
  expect_output(print(fit), "up +rs1")
  expect_error(summary(fit, thresholds = 2), "`thresholds` must be", fixed = TRUE)
})

test_that("plots draw for all-pairs and top scans and refuse what they cannot show", {
  data(ordixExample, package = "ordix", envir = environment())
  fit <- jtScan(ordixExample$response, ordixExample$genotype)
  top <- jtScan(ordixExample$response, ordixExample$genotype, top = 5)
  png(f <- tempfile(fileext = ".png"))
  on.exit({ dev.off(); unlink(f) })
  expect_invisible(plot(fit, response = "geneB", positions = ordixExample$map$position,
                        chromosome = ordixExample$map$chromosome))
  expect_invisible(plot(top, response = 1))
  expect_error(plot(top, which = "qq"), "needs the p-values of every SNP", fixed = TRUE)
  expect_error(plot(fit, response = "nope"), "`response` must be a response name", fixed = TRUE)
  expect_error(plot(fit, positions = 1:3), "one position per SNP (300)", fixed = TRUE)
  pair <- jtPairPlot(ordixExample$response, ordixExample$genotype, snp = "snp120",
                     column = "geneB", alternative = "decreasing")
  expect_identical(pair$statistic, fit$statistic["snp120", "geneB"])
  expect_equal(pair$p.value, pnorm(pair$statistic))
})
