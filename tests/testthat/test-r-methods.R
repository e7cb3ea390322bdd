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
  # a scan's lambda is that of J*^2, not of its (here exact) p-values
  expect_equal(unname(s$lambda["down"]),
               median(fit$statistic[, "down"]^2, na.rm = TRUE) / qchisq(0.5, 1))
  expect_output(print(s), "Genomic inflation factor")
  expect_identical(s$lambda, jtLambda(fit))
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

test_that("lambda is the same for every alternative and for exact and normal p-values", {
  # 40 untied samples: two-sided p-values are exact, one-sided ones too
  set.seed(5)
  n <- 40
  g <- matrix(rbinom(n * 60, 2, 0.4), n, 60)
  y <- matrix(rnorm(n * 3), n, 3, dimnames = list(NULL, c("a", "b", "c")))
  y[, "a"] <- y[, "a"] + 0.5 * g[, 1]
  lambdas <- lapply(c("two.sided", "increasing", "decreasing"), function(alt) {
    lapply(list(NULL, FALSE), function(ex) {
      summary(jtScan(y, g, alternative = alt, exact = ex))$lambda
    })
  })
  ref <- apply(jtScan(y, g)$statistic, 2L, function(z) median(z^2) / qchisq(0.5, 1))
  for (l in unlist(lambdas, recursive = FALSE)) expect_equal(l, ref)
  # the exact p-values would have given another value
  expect_false(isTRUE(all.equal(jtLambda(jtScan(y, g)$p.value[, "b"]), ref[["b"]])))

  # a cis scan of every cis pair: one lambda per response from its cis pairs
  snps <- data.frame(snp = paste0("snp", 1:60), chr = "1", pos = 1:60 * 1e4)
  genes <- data.frame(response = c("a", "b", "c"), chr = "1", start = c(1e5, 3e5, 5e5),
                      end = c(1e5, 3e5, 5e5))
  cis <- jtScan(y, g, snpPositions = snps, responsePositions = genes, cisDistance = 1e5)
  tab <- as.data.frame(cis)
  byHand <- vapply(c("a", "b", "c"), function(r) {
    z <- tab$z[tab$response == r]
    median(z^2, na.rm = TRUE) / qchisq(0.5, 1)
  }, 0)
  expect_equal(jtLambda(cis), byHand)
  expect_equal(summary(cis)$lambda, byHand)
  expect_error(jtLambda(jtScan(y, g, top = 2)), "lambda needs the statistic of every tested pair",
               fixed = TRUE)
})

test_that("summary prints the strongest responses and the totals, all on request", {
  set.seed(9)
  n <- 60
  g <- matrix(rbinom(n * 20, 2, 0.4), n, 20)
  y <- matrix(rnorm(n * 25), n, 25, dimnames = list(NULL, sprintf("gene%02d", 1:25)))
  strong <- c(4, 17, 22)
  y[, strong] <- y[, strong] + 2 * g[, 1:3]
  s <- summary(jtScan(y, g))
  expect_identical(dim(s$hits), c(26L, 5L))   # the object keeps every response
  expect_equal(s$minP, apply(jtScan(y, g)$p.value, 2L, min))
  rowsShown <- function(out, table) {
    at <- grep(table, out, fixed = TRUE)[1L]
    block <- out[(at + 2L):length(out)]
    sub(" .*$", "", block[seq_len(match(TRUE, startsWith(block, "total")))])
  }
  out <- capture.output(print(s, responses = 5))
  shown <- rowsShown(out, "Hits below")
  expect_identical(shown, c(names(sort(s$minP))[1:5], "total"))
  expect_true(all(colnames(y)[strong] %in% shown))
  expect_true(any(grepl("Showing the 5 of 25 responses", out, fixed = TRUE)))
  expect_true(any(grepl("lambda over all 25 responses: median", out, fixed = TRUE)))
  # the totals count every response, shown or not
  expect_identical(tail(rowsShown(out, "Pairs significant"), 1L), "total")
  expect_equal(s$hits["total", ], colSums(s$hits[1:25, ]))
  expect_length(rowsShown(capture.output(print(s)), "Hits below"), 11L)
  everything <- rowsShown(capture.output(print(s, responses = Inf)), "Hits below")
  expect_identical(everything, c(colnames(y), "total"))
  expect_error(print(s, responses = -1), "`responses` must be a single number >= 0",
               fixed = TRUE)
})
