# The internal one-pass scan against the two registered routines, its normal
# tail against R's, and the boundary's care for threads, forks and corrupted
# matrices.

test_that("the one-pass scan gives the registered routines' results for every thread count", {
  set.seed(21)
  n <- 70
  y <- matrix(rnorm(n * 6), n)
  y[1:4, 2] <- NA
  y[, 6] <- 3                                    # no spread: NaN, no test in the scan
  g <- matrix(sample(c(0:2, NA), n * 200, TRUE, prob = c(5, 4, 2, 1)), n)
  g[, 5] <- sample(0:40, n, TRUE)                # many levels
  g[, 9] <- sample(0:90, n, TRUE)                # Fenwick kernel
  g[, 11] <- NA
  z <- .Call(ordix:::ordix_ordix, y, g, FALSE, 0L, TRUE)$J
  j <- .Call(ordix:::ordix_ordix, y, g, FALSE, 0L, FALSE)$J
  top <- .Call(ordix:::ordix_ordix, y, g, TRUE, 9L, TRUE)
  # the registered routines give the constant column NaN, or 0 where its
  # variance rounds above zero; the scan has no test for it (NA)
  expect_true(any(is.nan(z[, 6])))
  z[, 6] <- NA
  j[, 6] <- NA
  for (alt in 0:2) {
    p <- switch(alt + 1L, 2 * pnorm(-abs(z)), pnorm(z, lower.tail = FALSE), pnorm(z))
    p[is.nan(p)] <- NA
    for (th in c(1L, 2L, 3L, 8L)) for (cols in list(1:6, 1L, 2:3)) {
      info <- sprintf("alternative %d, %d threads, columns %s", alt, th, toString(cols))
      yc <- y[, cols, drop = FALSE]
      all <- .Call(ordix:::ordix_scan, yc, g, numeric(0), 0L, 0L, 0, alt, TRUE, th, 0L, -1L, NULL, 0L, NULL, 0L, FALSE, NULL)
      expect_identical(all$z, z[, cols, drop = FALSE], info = info)
      expect_identical(all$raw, j[, cols, drop = FALSE], info = info)
      expect_identical(all$p, p[, cols, drop = FALSE], info = info)
      expect_identical(all$tests, colSums(!is.na(p[, cols, drop = FALSE])) + 0, info = info)
      tp <- .Call(ordix:::ordix_scan, yc, g, numeric(0), 1L, 9L, 0, alt, FALSE, th, 0L, -1L, NULL, 0L, NULL, 0L, FALSE, NULL)
      listed <- tp$listed
      keep <- row(tp$z) <= rep(listed, each = 9)
      expect_identical(tp$z[keep], top$J[, cols, drop = FALSE][keep], info = info)
      expect_identical(tp$snpIndex[keep] - 1, top$gSnipID[, cols, drop = FALSE][keep], info = info)
      expect_true(all(is.na(tp$snpIndex[!keep])), info = info)
      expect_identical(tp$p[keep], p[, cols, drop = FALSE][cbind(tp$snpIndex[keep], col(tp$z)[keep])],
                       info = info)
    }
  }
})

test_that("the threads' normal tail is R's pnorm to the bit, far tails included", {
  x <- c(seq(-45, 45, by = 0.0013), -1e171, -1e169, -1e5, 1e5, -Inf, Inf, NaN, NA, 0, -0,
         1e-300, -8.2924, 8.2924, -37.5193, 37.5193, 0.67448975, -5.656854249492380195,
         5.656854249492380195, -38.4674, -40)
  for (lower in c(TRUE, FALSE)) for (lg in c(TRUE, FALSE)) {
    expect_identical(.Call(ordix:::ordix_pnorm, x, lower, lg, FALSE),
                     pnorm(x, lower.tail = lower, log.p = lg),
                     info = sprintf("lower.tail = %s, log.p = %s", lower, lg))
  }
  # the all-pairs tails, formed over lanes of mixed branches at once: the
  # values shuffled so that each lane group mixes them, results down to
  # subnormal tails (x below about -37.5) and subnormal x
  set.seed(17)
  x <- sample(c(x, 4e-320, -4e-320, -37.51929, -38.4, 37.51929, rnorm(2e4, sd = 12)))
  for (lower in c(TRUE, FALSE)) {
    expect_identical(.Call(ordix:::ordix_pnorm, x, lower, FALSE, TRUE), pnorm(x, lower.tail = lower),
                     info = sprintf("lanes, lower.tail = %s", lower))
  }
})

test_that("a matrix whose dim claims more cells than it holds is refused", {
  # R refuses to set such a dim, so the object is corrupted in serialized form
  corrupt <- function(x, dim) {
    text <- rawToChar(serialize(x, NULL, ascii = TRUE))
    old <- paste0("\n", paste(dim(x), collapse = "\n"), "\n")
    unserialize(charToRaw(sub(old, paste0("\n", paste(dim, collapse = "\n"), "\n"), text,
                              fixed = TRUE)))
  }
  y <- matrix(rnorm(20), 10, 2)
  g <- matrix(rep_len(0:2, 40), 10, 4)
  short <- corrupt(g, c(10L, 40L))
  expect_identical(attr(short, "dim"), c(10L, 40L))
  msg <- "genotypeMat has dim 10 x 40 (400 cells) but holds 40 values"
  expect_error(.Call(ordix:::ordix_ordix, y, short, FALSE, 0L, TRUE), msg, fixed = TRUE)
  expect_error(.Call(ordix:::ordix_ordixmp, y, short, FALSE, 2L, 0L, TRUE), msg, fixed = TRUE)
  expect_error(.Call(ordix:::ordix_scan, y, short, numeric(0), 0L, 0L, 0, 0L, FALSE, 1L, 0L, -1L, NULL, 0L, NULL, 0L, FALSE, NULL), msg, fixed = TRUE)
  ys <- corrupt(y, c(10L, 3L))
  expect_error(.Call(ordix:::ordix_scan, ys, g, numeric(0), 0L, 0L, 0, 0L, FALSE, 1L, 0L, -1L, NULL, 0L, NULL, 0L, FALSE, NULL),
               "responseMat has dim 10 x 3 (30 cells) but holds 20 values", fixed = TRUE)
})

test_that("jtScan leaves the process-wide OpenMP default alone; ordixmp sets it", {
  y <- matrix(rnorm(200), 50)
  g <- matrix(sample(0:2, 50 * 100, TRUE), 50)
  # the registered routine sets the default, once per call, to its count
  invisible(.Call(ordix:::ordix_ordixmp, y, g, FALSE, 1L, 0L, TRUE))
  expect_identical(.Call(ordix:::ordix_ompMaxThreads), 1L)
  for (th in 2:3) {
    fit <- jtScan(y, g, threads = th)
    expect_identical(.Call(ordix:::ordix_ompMaxThreads), 1L)
  }
  expect_identical(fit$statistic, jtScan(y, g)$statistic)
})

test_that("a child forked after a parallel scan scans, on one thread, and finishes", {
  skip_on_os("windows")
  skip_on_cran()
  skip_if_not_installed("callr")
  # in a fresh process: a hang must fail the test, not stop the run
  res <- callr::r(function() {
    library(ordix)
    set.seed(3)
    y <- matrix(rnorm(300 * 4), 300)
    g <- matrix(sample(0:2, 300 * 400, TRUE), 300)
    ref <- jtScan(y, g, threads = 2)$statistic
    kids <- parallel::mclapply(1:2, function(i) jtScan(y, g, threads = 2)$statistic,
                               mc.cores = 2)
    vapply(kids, identical, NA, ref)
  }, timeout = 60)
  expect_identical(res, c(TRUE, TRUE))
})

test_that("threads sharing one response's SNPs merge their top lists by the scan's order", {
  # every magnitude three times, in different tiles (so on different
  # threads): a sign-flipped copy and an exact copy; the second response is
  # binary, so many pairs tie in |J*| as well
  set.seed(8)
  n <- 40
  base <- matrix(sample(c(0:2, NA), n * 50, TRUE, prob = c(4, 4, 2, 1)), n)
  g <- cbind(base, 2 - base, base)
  y <- matrix(round(rnorm(n * 2), 1), n)
  y[, 2] <- 1
  y[1:20, 2] <- 2
  for (k in c(1L, 7L, 100L, 150L)) {
    ref <- .Call(ordix:::ordix_ordix, y, g, TRUE, k, TRUE)
    for (th in 1:4) for (col in 1:2) {
      tp <- .Call(ordix:::ordix_scan, y[, col, drop = FALSE], g, numeric(0), 1L, k, 0, 0L, FALSE, th,
                  0L, -1L, NULL, 0L, NULL, 0L, FALSE, NULL)
      listed <- seq_len(tp$listed)
      info <- sprintf("top %d, %d threads, response %d", k, th, col)
      expect_identical(tp$z[listed], ref$J[listed, col], info = info)
      expect_identical(tp$snpIndex[listed] - 1, ref$gSnipID[listed, col], info = info)
    }
  }
})
