# The block-wise scan must give, bit for bit, what one native call over all
# SNP columns gives. The fixture is built to catch merging faults:
# - equal |J*| in different blocks (copies and sign-flipped copies of a SNP),
# - SNPs whose J* is undefined (NaN: every kept response value tied),
# - untestable SNPs (all missing, one code only), so some block lists are short,
# - SNPs whose J* is exactly 0 placed first in a block, where a listed entry
#   looks like the zero rows that follow a short list.
blockFixture <- function() {
  set.seed(5)
  n <- 12
  y <- cbind(a = c(1, 2, 3, 4, rnorm(8)), b = rnorm(n), c = c(1, 2, 3, 4, rep(NA, 8)))
  y[, "b"][5:8] <- 7
  zero <- c(0, 1, 1, 0, rep(NA, 8))  # J* exactly 0 for a and c: J = E = 2
  tiedOnly <- c(rep(NA, 4), 0, 0, 1, 1, rep(NA, 4))  # b's kept values all 7: NaN
  g <- cbind(zero, matrix(sample(0:2, n * 3, TRUE), n), NA, tiedOnly, 1, zero)
  g <- cbind(g, g[, 2], 2 - g[, 2], zero, NA, NA, tiedOnly, g[, 3])
  dimnames(g) <- NULL
  list(y = y, g = g)
}

native <- function(y, g, top, standardize) {
  .Call(ordix:::ordix_ordix, unname(y), g, !is.null(top), if (is.null(top)) 0L else top,
        standardize)
}

test_that("the fixture holds the cases it is meant to", {
  fx <- blockFixture()
  z <- native(fx$y, fx$g, NULL, TRUE)$J
  expect_true(any(is.nan(z)))
  expect_true(any(z == 0 & !is.na(z)))
  expect_identical(z[1, c(1, 3)], c(0, 0))
})

# What the block-wise scan gives, in the registered routine's terms: top
# rows past a list are NA there and zero here; indices are 0-based here.
asRegistered <- function(got, top, nRows) {
  if (is.null(top)) return(list(J = got$z, raw = got$raw))
  empty <- is.na(got$snpIndex)
  j <- got$z
  j[empty] <- 0
  raw <- got$raw
  raw[empty] <- 0
  index <- matrix(0, top, ncol(j))
  index[seq_len(nrow(j)), ] <- ifelse(empty, 0, got$snpIndex - 1)
  list(J = j, raw = raw, gSnipID = index)
}

test_that("block-wise scans are identical to one native call", {
  fx <- blockFixture()
  y <- unname(fx$y)
  nSnps <- ncol(fx$g)
  # the registered routine gives a pair whose kept responses are all equal a
  # NaN J*; the scan behind jtScan() has no test for it
  flat <- is.nan(native(y, fx$g, NULL, TRUE)$J)
  expect_true(any(flat))
  whole <- ordix:::blockScan(y, fx$g, raw = TRUE)
  registered <- native(y, fx$g, NULL, TRUE)$J
  registered[flat] <- NA
  expect_identical(whole$z, registered)
  expect_true(all(is.na(whole$raw[flat])))
  for (top in list(NULL, 0L, 1L, 2L, 3L, 5L, nSnps, nSnps + 4L)) {
    one <- asRegistered(ordix:::nativeScan(y, fx$g, if (is.null(top)) 0L else 1L,
                                           if (is.null(top)) 0L else min(top, nSnps), 0,
                                           "two.sided", TRUE, 1L), top)
    oneRaw <- list(J = one$raw)
    for (bs in c(1L, 2L, 3L, 4L, 7L, nSnps)) {
      info <- sprintf("top = %s, blockSize = %d", format(top), bs)
      got <- asRegistered(ordix:::blockScan(y, fx$g, top = top, raw = TRUE, blockSize = bs),
                          top)
      expect_identical(got$J, one$J, info = info)
      expect_identical(got$raw, oneRaw$J, info = info)
      if (!is.null(top)) expect_identical(got$gSnipID, one$gSnipID, info = info)
    }
  }
})

test_that("block-wise top lists of a larger random scan are identical", {
  set.seed(9)
  n <- 40
  g <- matrix(sample(c(0, 1, 2, NA), n * 120, TRUE, prob = c(4, 4, 2, 1)), n)
  g[, 61:120] <- g[, 1:60]  # every magnitude occurs twice, in different blocks
  y <- matrix(round(rnorm(n * 5), 1), n)
  one <- native(y, g, 7L, TRUE)
  for (bs in c(9L, 60L, 61L)) {
    for (threads in c(1L, 2L)) {
      got <- ordix:::blockScan(y, g, top = 7L, raw = FALSE, blockSize = bs, threads = threads)
      got <- asRegistered(got, 7L)
      expect_identical(got$J, one$J)
      expect_identical(got$gSnipID, one$gSnipID)
    }
  }
})

test_that("jtScan reports a listed first SNP with J* = 0 and nothing for empty rows", {
  fx <- blockFixture()
  g <- fx$g[, c(1, 5, 6), drop = FALSE]  # J* = 0 (a, c), all missing, no spread for b
  for (bs in 1:3) {
    fit <- jtScan(fx$y, g, top = 3, blockSize = bs)
    expect_identical(fit$snpIndex[, "c"], c(1L, NA, NA))
    expect_identical(fit$statistic[, "c"], c(0, NA, NA))
    expect_identical(fit$snpIndex[, "b"], c(1L, NA, NA))
    expect_true(is.na(fit$statistic[2, "b"]))
    expect_identical(unname(fit$p.value[2, "b"]), NA_real_)
  }
})

test_that("progress is reported in SNPs, so that its steps are the scan's work", {
  oldOptions <- options(progressr.enable = TRUE)
  on.exit(options(oldOptions))
  set.seed(1)
  g <- matrix(sample(0:2, 40 * 70, TRUE), 40)
  y <- matrix(rnorm(80), 40)
  steps <- NULL
  amounts <- numeric(0)
  progressr::with_progress(withCallingHandlers(
    jtScan(y, g, blockSize = 16),
    progression = function(p) {
      if (p$type == "initiate") steps <<- p$steps
      if (p$type == "update") amounts <<- c(amounts, p$amount)
    }), handlers = progressr::handler_void())
  expect_equal(steps, 70)
  expect_equal(amounts, c(16, 16, 16, 16, 6))
})
