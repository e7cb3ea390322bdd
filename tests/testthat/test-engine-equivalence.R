# The scan engine against a brute-force count of every pair of samples.
# Cases are chosen to reach each kernel (0/1/2 tiles, many-level tiles, the
# bucketed kernel, the Fenwick tree, 32-bit wide levels), tie blocks, and the edges of a tile; the
# tile kernels' tests run once for every build the processor can run.

engCase <- function(n, nr, ns, y, codes, missing = 0.1, extraRows = 0) {
  response <- matrix(y(n * nr), n, nr)
  genotype <- matrix(sample(codes, (n + extraRows) * ns, TRUE), n + extraRows, ns)
  response[runif(length(response)) < missing] <- NA
  genotype[runif(length(genotype)) < missing] <- NA
  if (length(response) > 4) response[sample(length(response), 2)] <- NaN
  if (length(genotype) > 4) genotype[sample(length(genotype), 2)] <- NaN
  list(response = response, genotype = genotype)
}

for (build in kernelBuilds) {
  test_that(paste("all-pairs and top-only results equal the brute force on random inputs,", build, "build"), {
    withKernelBuild(build, {
      set.seed(20240604)
      ties <- function(m) sample(0:5, m, TRUE) / 2
      cases <- list(
        list(n = 40, nr = 3, ns = 70, y = rnorm, codes = c(0, 1, 2)),  # three tiles
        list(n = 40, nr = 3, ns = 33, y = ties, codes = c(2, 0, 1)),
        list(n = 30, nr = 2, ns = 12, y = ties, codes = c(-1, 0.5)),
        list(n = 35, nr = 2, ns = 9, y = ties, codes = c(-3.5, -1, 0, 2.25, 7)),
        list(n = 50, nr = 2, ns = 6, y = ties, codes = seq(0, 2, by = 0.1)),      # dosage
        list(n = 60, nr = 2, ns = 3, y = rnorm, codes = seq(-5, 5, length.out = 90)),
        list(n = 300, nr = 2, ns = 3, y = rnorm, codes = seq(-5, 5, length.out = 90)),  # > 64 levels
        list(n = 400, nr = 2, ns = 3, y = ties, codes = runif(500)),             # > 127 levels
        list(n = 25, nr = 2, ns = 8, y = function(m) sample(c(-Inf, 0, -0.0, 1, Inf), m, TRUE),
             codes = c(-0.0, 0, 1, 2)),
        # 1,024 responses and more are sorted by radix, on at most 32 bits
        # first: all but two of these share the high ones, and differ,
        # unsorted, in the low bits
        list(n = 1300, nr = 2, ns = 3, y = function(m) sample(c(1 + seq_len(m - 2) * 2^-45, -7, 1e3)),
             codes = c(0, 1, 2)),
        # codes next to 0, 1 and 2 in their bits are codes of their own
        list(n = 30, nr = 2, ns = 6, y = ties, codes = c(0, 1, 2, 1 + 2^-52, 2 - 2^-52, 5e-324, Inf)),
        list(n = 20, nr = 2, ns = 8, y = rnorm, codes = c(0, 1, 2), extraRows = 5),
        list(n = 12, nr = 2, ns = 10, y = ties, codes = c(0, 1, 2), missing = 0.6)
      )
      for (i in seq_along(cases)) {
        cs <- cases[[i]]
        d <- do.call(engCase, cs[setdiff(names(cs), character())])
        # a monomorphic SNP, a SNP without genotypes, a constant response
        d$genotype[, 1] <- ifelse(is.na(d$genotype[, 1]), NA, 1)
        if (ncol(d$genotype) > 2) d$genotype[, 2] <- NA
        d$response[, ncol(d$response)] <- ifelse(is.na(d$response[, ncol(d$response)]), NA, 4)
        ns <- ncol(d$genotype)
        expectEngineMatches(d$response, d$genotype, c(0L, 1L, 4L, ns, ns + 2L), info = paste("case", i))
      }
    })
  })
}

test_that("equal magnitudes rank by SNP index and a full list refuses a tie or a NaN", {
  y <- matrix(c(1, 3, 2, 5, 4, 6, 8, 7), 8, 1)
  up <- c(0, 0, 0, 1, 1, 1, 2, 2)
  # SNP 1 and its mirror image give J* of equal size and opposite sign; the
  # later copies are tied with them, SNP 0 is monomorphic (not listed)
  g <- cbind(rep(1, 8), -up, up, -up, up)
  expected <- engBruteTop(engBruteAll(y, g), 3L, TRUE)
  expect_identical(expected$gSnipID[, 1], c(1, 2, 3))
  got <- engSerial(y, g, TRUE, 3L, TRUE)
  expect_identical(got, expected)
  expect_identical(sign(got$J[, 1]), c(-1, 1, -1))
  # constant response: every J* is NaN; they are listed in SNP order
  flat <- matrix(2, 8, 1)
  expect_identical(engSerial(flat, g, TRUE, 2L, TRUE),
                   list(J = matrix(NaN, 2, 1), gSnipID = matrix(c(1, 2), 2, 1)))
})

for (build in kernelBuilds) {
  test_that(paste("counts beyond 16 and 32 bits stay exact,", build, "build"), {
    withKernelBuild(build, {
      # 90,000 kept samples (wider than the 16-bit lane counters): level 0 and
      # level 1 hold 1..m each (m ties of size 2 across them), level 2 holds
      # m+1..2m above both
      m <- 30000
      y <- matrix(c(1:m, 1:m, m + 1:m), ncol = 1)
      g <- matrix(rep(c(0, 1, 2), each = m), ncol = 1)
      want <- engStatistic(n = c(m, m, m), greater = m * (m - 1) / 2 + 2 * m^2, tied = m,
                           ties = rep(2, m))
      expect_identical(engSerial(y, g, FALSE, 0L, FALSE)$J[1, 1], want[["j"]])
      expect_identical(engParallel(y, g, FALSE, 2L, 0L, TRUE)$J[1, 1], want[["jStar"]])
      # two groups of 50,000 without ties, the second above the first
      y <- matrix(as.double(1:100000), ncol = 1)
      g <- matrix(rep(c(3, 7), each = 50000), ncol = 1)
      got <- engSerial(y, g, FALSE, 0L, FALSE)$J[1, 1]
      expect_identical(got, 2.5e9)
      expect_identical(engSerial(y, g, FALSE, 0L, TRUE)$J[1, 1],
                       engStatistic(c(50000, 50000), 2.5e9, 0, 1)[["jStar"]])
    })
  })
}

test_that("empty dimensions give empty or untouched results", {
  y <- matrix(rnorm(12), 6, 2)
  g <- matrix(c(0, 1, 2), 6, 3)
  cases <- list(
    list(y = y[, 0, drop = FALSE], g = g, all = c(3L, 0L), top = c(2L, 0L)),
    list(y = y, g = g[, 0, drop = FALSE], all = c(0L, 2L), top = c(0L, 2L)),
    list(y = y[0, , drop = FALSE], g = g[0, , drop = FALSE], all = c(3L, 2L), top = c(2L, 2L))
  )
  for (cs in cases) {
    all <- engParallel(cs$y, cs$g, FALSE, 4L, 0L, TRUE)
    expect_identical(dim(all$J), cs$all)
    top <- engSerial(cs$y, cs$g, TRUE, 2L, TRUE)
    expect_identical(dim(top$J), cs$top)
    expect_true(all(top$J == 0) && all(top$gSnipID == 0))
  }
  # no samples: every pair has fewer than two groups
  expect_true(all(is.na(engSerial(y[0, , drop = FALSE], g[0, , drop = FALSE], FALSE, 0L, TRUE)$J)))
})

for (build in kernelBuilds) {
  test_that(paste("lane widths and level counts meet at their boundaries,", build, "build"), {
    withKernelBuild(build, {
      # 4,096 responses are the last with 16-bit sums, 65,535 the last with
      # 16-bit counters; up to 24 levels of a tile stay in registers (16-bit
      # sums only), 64 levels are the many-level kernel's last, 65 the bucketed
      # kernel's first; 127 levels are the last in int8 tiles, 128 the first
      # kept as int32; the bucketed kernel's rows widen past 256 and 1,024
      # levels, and past 4,096 the Fenwick tree takes over. A tile's kernel
      # serves its SNP with the most levels, so each SNP is also scanned alone.
      set.seed(65536)
      levelCounts <- c(2, 3, 21, 24, 25, 64, 65, 127, 128, 256, 257, 1024, 1025, 4096, 4097)
      for (n in c(4096, 65535, 65536)) {
        y <- round(rnorm(n), 1)  # heavy ties: about 80 values, -0.0 among them
        y[sample(n, 40)] <- c(-Inf, Inf, -0.0, 0)
        k <- levelCounts[levelCounts <= n / 8]
        g <- vapply(k, function(k) sample(c(seq_len(k), sample(k, n - k, TRUE))) * 0.5, numeric(n))
        g[sample(length(g), 500)] <- NA
        g <- cbind(g, g[, 2])  # two lanes in the 0/1/2 tile
        got <- engSerial(matrix(y), g, FALSE, 0L, TRUE)$J[, 1]
        want <- vapply(seq_len(ncol(g)), function(s) {
          p <- engTabulatedCounts(y, g[, s])
          engStatistic(p$n, p$greater, p$tied, p$ties)[["jStar"]]
        }, 0)
        expect_identical(got, want, info = paste(n, "samples"))
        alone <- vapply(seq_len(ncol(g)), function(s) {
          engSerial(matrix(y), g[, s, drop = FALSE], FALSE, 0L, TRUE)$J[1, 1]
        }, 0)
        expect_identical(alone, want, info = paste(n, "samples, one SNP a tile"))
        expect_identical(engParallel(cbind(y, -y), g, TRUE, 2L, ncol(g), TRUE)$J[, 1],
                         want[order(-abs(want))], info = paste(n, "samples, top = nSnps"))
      }
    })
  })
}
