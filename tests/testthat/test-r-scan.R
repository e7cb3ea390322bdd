test_that("J and J* match a brute-force count, with names kept", {
  fx <- smallFixture()
  ref <- jtReferenceAll(fx$y, fx$g)
  fit <- jtScan(fx$y, fx$g, raw = TRUE)
  expect_equal(unname(fit$raw), ref$J)
  expect_equal(unname(fit$statistic), ref$z, tolerance = 1e-12)
  expect_identical(dimnames(fit$statistic), list(colnames(fx$g), colnames(fx$y)))
  expect_true(all(is.na(fit$statistic["rs5", ])))
  expect_true(all(is.na(fit$p.value["rs5", ])))
})

test_that("p-values follow the alternative; a rising response gives positive J*", {
  fx <- smallFixture()
  z <- jtScan(fx$y, fx$g)$statistic
  expect_gt(z["rs1", "up"], 3)
  expect_lt(z["rs2", "down"], -3)
  cases <- list(two.sided = 2 * pnorm(-abs(z)), increasing = 1 - pnorm(z),
                decreasing = pnorm(z))
  for (alt in names(cases)) {
    # the normal approximation; small untied pairs get exact p-values by default
    expect_equal(jtScan(fx$y, fx$g, alternative = alt, exact = FALSE)$p.value, cases[[alt]],
                 tolerance = 1e-12, info = alt)
  }
})

test_that("response as vector, data frame or integer matrix gives the same scan", {
  fx <- smallFixture()
  whole <- jtScan(fx$y, fx$g)$statistic
  expect_identical(unname(jtScan(fx$y[, "up"], fx$g)$statistic), unname(whole[, "up", drop = FALSE]))
  expect_identical(jtScan(as.data.frame(fx$y), fx$g)$statistic, whole)
  gi <- fx$g[, c("rs1", "rs2")]
  storage.mode(gi) <- "integer"
  expect_identical(jtScan(fx$y, gi)$statistic, whole[c("rs1", "rs2"), ])
  expect_identical(jtScan(fx$y, as.data.frame(fx$g))$statistic, whole)
  # unnamed inputs get generated names
  bare <- jtScan(unname(fx$y), unname(fx$g))
  expect_identical(dimnames(bare$statistic), list(paste0("snp", 1:6), paste0("response", 1:3)))
})

test_that("generated names are paste0()'s across every carry of the number", {
  # the native names count in decimal digits: 9 -> 10, 99 -> 100, ...
  for (n in c(1L, 9L, 10L, 11L, 99L, 100L, 1000L, 10001L)) {
    expect_identical(.Call(ordix:::ordix_numberedNames, "snp", n), paste0("snp", seq_len(n)),
                     info = n)
  }
  expect_identical(.Call(ordix:::ordix_numberedNames, "", 12L), as.character(1:12))
  set.seed(5)
  g <- matrix(sample(0:2, 20 * 1001, TRUE), 20)
  y <- matrix(rnorm(40), 20)
  fit <- jtScan(y, g)
  expect_identical(fit$snpNames, paste0("snp", 1:1001))
  expect_identical(rownames(fit$statistic), paste0("snp", 1:1001))
  # blank names are filled by their own column number
  colnames(g) <- c("a", "", rep(NA, 999), "z")[1:1001]
  expect_identical(jtScan(y, g[, 1:3])$snpNames, c("a", "snp2", "snp3"))
})

test_that("all-pairs matrices of 32 MB and more (advised huge pages) hold the registered routine's J*", {
  # result matrices from 32 MB on are given to the threads as huge pages
  # where the system allows: cells and names must be as for small ones
  set.seed(6)
  n <- 20; nr <- 60; ns <- 70000
  y <- matrix(rnorm(n * nr), n)
  g <- matrix(sample(0:2, n * ns, TRUE), n)
  storage.mode(g) <- "double"
  fit <- jtScan(y, g, threads = 2, exact = FALSE, raw = TRUE)
  expect_gte(8 * length(fit$statistic), 32 * 2^20)
  bare <- .Call(ordix:::ordix_ordixmp, y, g, FALSE, 2L, 0L, TRUE)$J
  expect_identical(unname(fit$statistic), bare)
  expect_identical(unname(fit$raw), .Call(ordix:::ordix_ordixmp, y, g, FALSE, 2L, 0L, FALSE)$J)
  expect_identical(unname(fit$p.value), 2 * pnorm(-abs(bare)))
  expect_identical(dimnames(fit$p.value), list(paste0("snp", 1:ns), paste0("response", 1:nr)))
})

test_that("top mode lists the SNPs with the largest |J*|, 1-based, lower index first on ties", {
  fx <- smallFixture()
  g <- cbind(fx$g, rs7 = fx$g[, "rs1"])  # a copy of rs1: equal magnitude, later index
  all <- jtScan(fx$y, g)
  fit <- jtScan(fx$y, g, top = 3)
  for (c in colnames(fx$y)) {
    z <- all$statistic[, c]
    o <- order(-abs(z), seq_along(z), na.last = NA)[1:3]
    expect_identical(fit$snpIndex[, c], o, info = c)
    expect_identical(fit$snp[, c], colnames(g)[o], info = c)
    expect_identical(fit$statistic[, c], unname(z[o]), info = c)
  }
  expect_identical(fit$snp[1:2, "up"], c("rs1", "rs7"))
  # more places than testable SNPs: the rest is NA
  many <- jtScan(fx$y, g, top = 10)
  expect_identical(dim(many$statistic), c(7L, 3L))
  expect_identical(colSums(!is.na(many$snpIndex)), c(up = 6, ties = 6, down = 6))
  expect_identical(nrow(jtScan(fx$y, g, top = 0)$statistic), 0L)
})

test_that("thread count and block size do not change a single bit", {
  fx <- smallFixture()
  ref <- jtScan(fx$y, fx$g, top = 2, raw = TRUE)
  for (args in list(list(threads = 2), list(blockSize = 1), list(blockSize = 4, threads = 3))) {
    fit <- do.call(jtScan, c(list(fx$y, fx$g, top = 2, raw = TRUE), args))
    fit$call <- ref$call
    expect_identical(fit, ref)
  }
})
