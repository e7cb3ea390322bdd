# Exact p-values from the engine: the untied law against enumeration, clinfun
# and exact big-integer counts; the law given ties against enumeration and
# kSamples; the per-pair rule, pairs without spread, threads and a small
# calibration.

# Every distinct assignment of the group labels `labels` to the samples.
labelings <- function(labels) {
  if (length(labels) <= 1L) return(matrix(labels, 1L))
  do.call(rbind, lapply(unique(labels), function(l) {
    rest <- labelings(labels[-match(l, labels)])
    cbind(l, rest, deparse.level = 0)
  }))
}
# J with ties counted as 1/2, for response y and genotype codes g
jtStat <- function(y, g) {
  up <- outer(g, g, "<")
  sum(up * (outer(y, y, "<") + 0.5 * outer(y, y, "==")))
}
# p-values of J = j under the permutation null, by complete enumeration
enumeratedP <- function(y, g, j) {
  null <- apply(labelings(sort(g)), 1L, function(l) jtStat(y, l))
  c(two.sided = min(1, 2 * min(mean(null >= j - 1e-9), mean(null <= j + 1e-9))),
    increasing = mean(null >= j - 1e-9), decreasing = mean(null <= j + 1e-9))
}

test_that("exact laws equal complete enumeration, untied and tied", {
  cases <- list(
    list(y = c(0.3, 1.2, -0.5, 2.2, 0.9, -1.1, 1.7), g = c(0, 0, 1, 1, 1, 2, 2)),
    list(y = c(0, 0, 0, 0, 1, 1, 2, 3), g = c(0, 1, 0, 2, 1, 2, 0, 1)),
    list(y = c(0, 0, 0, 0, 0, 0, 5, 7), g = c(0, 0, 0, 1, 0, 0, 1, 2)),
    list(y = c(1, 1, 2, 2, 2, 3, 3, 4), g = c(0, 1, 2, 3, 0, 1, 2, 3)),
    list(y = c(2, 2, 2, 1, 1, 4, 9), g = c(1, 1, 0, 0, 0, 1, 1)))
  for (k in seq_along(cases)) {
    y <- cases[[k]]$y
    g <- cases[[k]]$g
    want <- enumeratedP(y, g, jtStat(y, g))
    for (alt in names(want)) {
      fit <- jtScan(y, cbind(g), exact = TRUE, alternative = alt, raw = TRUE)
      expect_equal(fit$raw[1, 1], jtStat(y, g))
      expect_equal(fit$p.value[1, 1], want[[alt]], tolerance = 1e-12, info = paste(k, alt))
      expect_identical(fit$law[1, 1], if (anyDuplicated(y)) 2L else 1L)
    }
  }
})

test_that("the law given ties agrees with kSamples::jt.test's exact p-value", {
  skip_if_not_installed("kSamples")
  set.seed(21)
  for (k in 1:3) {
    g <- sample(rep(0:2, c(4, 3, 3)))
    y <- sample(c(0, 0, 0, 0, 1, 1, 2, 3, 3, 5))
    ref <- kSamples::jt.test(y[g == 0], y[g == 1], y[g == 2], method = "exact")
    p <- jtScan(y, cbind(g), exact = TRUE, alternative = "increasing")$p.value[1, 1]
    expect_equal(p, ref$JT[[5L]], tolerance = 1e-10, info = k)
  }
})

test_that("untied exact p-values equal clinfun's for the three alternatives", {
  skip_if_not_installed("clinfun")
  set.seed(11)
  sizes <- list(c(4, 6), c(3, 4, 5), c(10, 25, 15), c(30, 40, 30), c(5, 2, 8, 6),
                rep(10, 9))
  for (sz in sizes) {
    g <- rep(seq_along(sz) - 1, sz)
    y <- matrix(rnorm(length(g) * 3), length(g), 3) + 0.4 * g
    y[, 3] <- -y[, 3]
    for (alt in c("two.sided", "increasing", "decreasing")) {
      fit <- jtScan(y, cbind(g), alternative = alt, raw = TRUE)
      ref <- vapply(1:3, function(c)
        suppressWarnings(clinfun::jonckheere.test(y[, c], g, alt)$p.value), 0)
      # clinfun takes P(J >= 0) as P(J = 0); no J is 0 here
      expect_true(all(fit$raw > 0))
      expect_equal(as.vector(fit$p.value), ref, tolerance = 1e-10,
                   info = paste(alt, paste(sz, collapse = ",")))
      expect_true(all(fit$law == 1L))
    }
  }
})

test_that("450 samples in 9 groups: the far tail equals exact big-integer counts", {
  skip_if_not_installed("gmp")
  # log P(J >= M - d): arrangements with at most d inversions away from the
  # perfect trend, the coefficients up to q^d of the q-multinomial
  # prod_j (1 - q^j) / prod_g prod_i (1 - q^i), in exact big integers
  logUpperTail <- function(sizes, d) {
    N <- sum(sizes)
    a <- gmp::as.bigz(c(1, rep(0, d)))
    for (j in seq_len(min(N, d))) a[(j + 1):(d + 1)] <- a[(j + 1):(d + 1)] - a[1:(d + 1 - j)]
    for (ng in sizes) for (i in seq_len(min(ng, d))) for (t in seq_len(d %/% i)) {
      at <- (t * i + 1):min(d + 1, (t + 1) * i)
      a[at] <- a[at] + a[at - i]
    }
    total <- gmp::factorialZ(N)
    for (ng in sizes) total <- total / gmp::factorialZ(ng)
    log(sum(a)) - log(gmp::as.bigz(total))
  }
  sizes <- c(rep(2, 4), 434, rep(2, 4))
  g <- rep(0:8, sizes)
  set.seed(1)
  y <- seq_along(g) + rnorm(450, sd = 4)
  J <- jtStat(y, g)
  M <- (450^2 - sum(sizes^2)) / 2
  fit <- jtScan(y, cbind(g), exact = TRUE, alternative = "increasing")
  expect_gt(M - J, 20)
  expect_equal(log(fit$p.value[1, 1]), logUpperTail(sizes, M - J), tolerance = 1e-9)
  # the normal law is off by more than 15 orders of magnitude here
  normal <- jtScan(y, cbind(g), exact = FALSE, alternative = "increasing")$p.value[1, 1]
  expect_gt(log10(normal) - log10(fit$p.value[1, 1]), 15)
  # equal groups: the engine's tail is positive and below the normal one
  g9 <- rep(0:8, each = 50)
  y9 <- seq_along(g9) + rnorm(450, sd = 60)
  p9 <- jtScan(y9, cbind(g9), exact = TRUE)$p.value[1, 1]
  expect_true(p9 > 0 && p9 < jtScan(y9, cbind(g9), exact = FALSE)$p.value[1, 1])
  # a law past the limit of exact = TRUE is refused, with the pair's size
  expect_error(jtScan(rnorm(1000), cbind(rep(0:2, length.out = 1000)), exact = TRUE),
               "pair with 1000 untied samples in 3 groups", fixed = TRUE)
})

test_that("a tied pair of a SNP with 70 distinct dosages keeps the normal law, or is refused", {
  # the law given its ties would have 2^69 states: past every budget, which
  # a count wrapped around 64 bits once passed (and the scan crashed)
  g <- cbind(seq(0, 2, length.out = 70))
  y <- round(g[, 1] * 3)
  ref <- jtBrute(y, g[, 1])
  fit <- jtScan(y, g, raw = TRUE)
  expect_null(fit$law)
  expect_identical(fit$raw[1, 1], ref[["j"]])
  expect_equal(fit$statistic[1, 1], ref[["jStar"]], tolerance = 1e-12)
  expect_equal(fit$p.value[1, 1], 2 * pnorm(-abs(ref[["jStar"]])), tolerance = 1e-12)
  expect_error(jtScan(y, g, exact = TRUE),
               "the exact law given the ties of a pair with 70 samples in 70 groups", fixed = TRUE)
})

test_that("a binary response against 70 distinct dosages keeps the normal law", {
  # the split at its edge block would sum over 2^69 combinations of counts
  g <- cbind(seq(0, 2, length.out = 70))
  y <- rep(0:1, each = 35)
  ref <- jtBrute(y, g[, 1])
  fit <- jtScan(y, g)
  expect_null(fit$law)
  expect_equal(fit$p.value[1, 1], 2 * pnorm(-abs(ref[["jStar"]])), tolerance = 1e-12)
})

test_that("one expressed sample that is the one carrier gets p = 2/N, not 3e-219", {
  y <- numeric(1000)
  y[1] <- 5
  g <- numeric(1000)
  g[1] <- 1
  fit <- jtScan(y, cbind(g))
  expect_equal(fit$p.value[1, 1], 2 / 1000, tolerance = 1e-12)
  expect_identical(fit$law[1, 1], 2L)
  expect_lt(jtScan(y, cbind(g), exact = FALSE)$p.value[1, 1], 1e-200)
  hits <- jtScan(y, cbind(g), threshold = 0.01)
  expect_identical(hits$hits$law, "conditional")
  expect_equal(hits$hits$p.value, 2 / 1000, tolerance = 1e-12)
})

test_that("the rule is decided per pair, the same in every mode and on every thread count", {
  # a pair that falls to 100 samples through a missing value
  set.seed(12)
  n <- 101
  g <- matrix(sample(0:2, n * 40, TRUE), n)
  a <- rnorm(n)
  a[1] <- NA
  b <- rnorm(n)
  expect_identical(jtScan(a, g)$p.value[, 1], jtScan(cbind(a, b), g)$p.value[, "a"])
  # sparse tied responses and untied ones, with missing calls
  y <- cbind(a = a, b = b, sparse = rbinom(n, 3, 0.05) * (runif(n) < 0.3),
             counts = rpois(n, 1))
  g[sample(length(g), 60)] <- NA
  g[, 1:5] <- rbinom(n * 5, 2, 0.02)
  all <- jtScan(y, g)
  expect_true(all(c(0L, 1L, 2L) %in% all$law))
  expect_identical(jtScan(y, g, threads = 4)[c("p.value", "law")], all[c("p.value", "law")])
  top <- jtScan(y, g, top = 5, threads = 3)
  cells <- cbind(as.vector(top$snpIndex), rep(seq_len(ncol(y)), each = 5))
  expect_identical(as.vector(top$p.value), all$p.value[cells])
  expect_identical(as.vector(top$law), all$law[cells])
  hits <- jtScan(y, g, threshold = 0.05)
  expect_identical(hits$hits$p.value, all$p.value[cbind(hits$hits$snpIndex,
                                                        match(hits$hits$response, colnames(y)))])
  expect_identical(sum(all$p.value < 0.05, na.rm = TRUE), nrow(hits$hits))
  expect_identical(unique(as.data.frame(all)$law[!is.na(as.data.frame(all)$p.value)]) %in%
                     c("normal", "exact", "conditional"), rep(TRUE, 3))
  expect_null(jtScan(y, g, exact = FALSE)$law)
  expect_error(jtScan(y, g, exact = NA), "`exact` must be NULL", fixed = TRUE)
})

test_that("a response without spread is untestable in every mode", {
  g <- cbind(s1 = rep(0:2, length.out = 17), s2 = rep(0:1, length.out = 17))
  y <- cbind(flat = rep(3, 17), fine = seq_len(17))
  for (exact in list(FALSE, NULL, TRUE)) {
    fit <- jtScan(y, g, exact = exact)
    expect_true(all(is.na(fit$p.value[, "flat"])))
    expect_identical(fit$nTests, 2)
    expect_identical(unname(jtScan(y, g, top = 2, exact = exact)$snpIndex[, "flat"]),
                     c(NA_integer_, NA_integer_))
    hits <- jtScan(y, g, threshold = 1, exact = exact)
    expect_false("flat" %in% hits$hits$response)
    expect_identical(hits$nTests, 2)
  }
  # spread only through samples whose genotype is missing
  y2 <- c(1, rep(3, 16))
  g2 <- cbind(c(NA, rep(0:1, 8)))
  expect_identical(jtScan(y2, g2)$nTests, 0)
})

test_that("the default rule holds type I error on sparse null data (small calibration)", {
  set.seed(31)
  n <- 200
  nResp <- 150
  nSnp <- 40
  g <- matrix(rbinom(n * nSnp, 2, 0.05), n)
  y <- matrix(ifelse(runif(n * nResp) < 0.95, 0, rnbinom(n * nResp, mu = 2, size = 1) + 1),
              n)
  p <- jtScan(y, g)$p.value
  pNormal <- jtScan(y, g, exact = FALSE)$p.value
  tested <- sum(!is.na(p))
  # 6,000 pairs: about 6 expected below 1e-3; the normal law gives far more
  expect_lt(sum(p < 1e-3, na.rm = TRUE), 4 * 1e-3 * tested)
  expect_gt(sum(pNormal < 1e-3, na.rm = TRUE), sum(p < 1e-3, na.rm = TRUE))
  expect_gt(min(p, na.rm = TRUE), 1e-6)
})

test_that("the law cache is bounded by its option and freed after a scan", {
  set.seed(41)
  y <- matrix(rnorm(60 * 3), 60)
  g <- matrix(sample(0:3, 60 * 50, TRUE), 60)
  ref <- jtScan(y, g)
  old <- options(ordix.exactCacheMB = 0)
  on.exit(options(old))
  expect_identical(jtScan(y, g)[c("p.value", "law")], ref[c("p.value", "law")])
  expect_identical(ordix:::exactCacheFree()[["laws"]], 0)
  options(ordix.exactCacheMB = -1)
  expect_error(jtScan(y, g), "option `ordix.exactCacheMB` must be", fixed = TRUE)
})

test_that("cis scans and the permutation table give a pair the scan's p-value", {
  set.seed(51)
  n <- 16
  y <- cbind(r1 = rnorm(n), r2 = rpois(n, 1))
  g <- matrix(sample(0:2, n * 6, TRUE), n, dimnames = list(NULL, paste0("s", 1:6)))
  fit <- jtScan(y, g)
  best <- jtScan(y, g, top = 1)
  expect_identical(as.vector(best$p.value), fit$p.value[cbind(as.vector(best$snpIndex), 1:2)])
  perm <- jtPermutationScan(y, g, permutations = 20)
  expect_identical(perm$p.nominal, as.vector(best$p.value))
  expect_false(identical(perm$p.nominal, as.vector(jtScan(y, g, top = 1, exact = FALSE)$p.value)))
  snpPos <- data.frame(snp = colnames(g), chr = "1", pos = 1:6 * 100)
  respPos <- data.frame(response = colnames(y), chr = "1", start = 100, end = 200)
  cis <- jtScan(y, g, snpPositions = snpPos, responsePositions = respPos, cisDistance = 1e4)
  at <- cbind(cis$hits$snpIndex, match(cis$hits$response, colnames(y)))
  expect_identical(cis$hits$p.value, fit$p.value[at])
  expect_identical(cis$hits$law, c("normal", "exact", "conditional")[fit$law[at] + 1L])
})

test_that("threshold scans keep exactly the pairs whose exact p-value is below the threshold", {
  # untied responses at N <= 100 with planted trends, so that many pairs lie
  # near each threshold; 2, 3 and 5 genotype levels, missing calls and
  # missing responses; thresholds at pairs' own p-values, where a pair is
  # kept only when its p-value is strictly below
  set.seed(61)
  n <- 70
  g <- cbind(matrix(rbinom(n * 120, 2, 0.3), n), matrix(rbinom(n * 40, 1, 0.4), n),
             matrix(sample(0:4, n * 40, TRUE), n))
  g[sample(length(g), 150)] <- NA
  y <- matrix(rnorm(n * 6), n) + 0.25 * g[, 1:6] %*% diag(6:1 / 3)
  y[, 2:6] <- y[, 2:6] + 0.5 * g[, 7:11]
  y[sample(n, 5), 3] <- NA
  colnames(y) <- paste0("r", 1:6)
  for (alt in c("two.sided", "increasing", "decreasing")) {
    all <- jtScan(y, g, alternative = alt)
    p <- all$p.value
    expect_true(all(all$law[!is.na(p)] == 1L))
    ps <- sort(unique(p[!is.na(p)]))
    for (t in c(1e-8, 1e-4, 0.05, ps[c(3, 20)], ps[20] * (1 + 1e-12), 1)) {
      hits <- jtScan(y, g, threshold = t, alternative = alt, threads = 3)$hits
      want <- which(!is.na(p) & p < t, arr.ind = TRUE)
      want <- want[order(want[, 1], want[, 2]), , drop = FALSE]
      expect_identical(unname(cbind(hits$snpIndex, match(hits$response, colnames(y)))),
                       unname(want), info = paste(alt, t))
      expect_identical(hits$p.value, p[want], info = paste(alt, t))
    }
  }
  # the kept p-values near a threshold against clinfun's exact test
  skip_if_not_installed("clinfun")
  hits <- jtScan(y, g, threshold = 1e-3, alternative = "increasing")$hits
  expect_gt(nrow(hits), 3)
  for (r in seq_len(min(6, nrow(hits)))) {
    yy <- y[, hits$response[r]]
    gg <- g[, hits$snpIndex[r]]
    keep <- !is.na(yy) & !is.na(gg)
    ref <- suppressWarnings(clinfun::jonckheere.test(yy[keep], gg[keep], "increasing"))
    # clinfun sums its counts in doubles: agreement to 1e-7 at p near 1e-7
    expect_equal(hits$p.value[r], ref$p.value, tolerance = 1e-7)
  }
})

test_that("threshold scans on many threads keep the pairs of the full rule, columns of every kind mixed", {
  # the threads of a threshold scan meet the same new laws at once (the
  # laws are freed after each scan); a pair whose law another thread is
  # making is decided later, and the columns without missing responses of a
  # tile share each SNP's range of J that needs no law: tied columns, ones
  # with missing responses and untied ones side by side in one chunk must
  # still keep exactly the pairs below the threshold
  set.seed(71)
  n <- 100
  g <- cbind(matrix(rbinom(n * 300, 2, runif(300, 0.05, 0.5)), n),
             matrix(sample(0:3, n * 20, TRUE), n))
  g[sample(length(g), 400)] <- NA
  trend <- g[, rep(1:12, length.out = 24)]
  trend[is.na(trend)] <- 1
  y <- matrix(rnorm(n * 24), n) + 0.35 * trend
  y[, 3] <- round(y[, 3] + trend[, 3])             # ties, no missing response
  y[, 4] <- ifelse(y[, 4] + trend[, 4] > 1.5, round(y[, 4]), 0)  # mostly zeros
  y[sample(n, 2), 5] <- NA                         # 98 samples
  y[sample(n, 40), 6] <- NA                        # 60 samples
  y[, 7] <- y[sample(n), 7]                        # no trend
  colnames(y) <- paste0("r", 1:24)
  all <- jtScan(y, g)
  p <- all$p.value
  expect_true(all(c(1L, 2L) %in% all$law))
  for (alt in c("two.sided", "increasing", "decreasing")) {
    if (alt != "two.sided") p <- jtScan(y, g, alternative = alt)$p.value
    for (t in c(1e-7, 1e-4, 0.01)) {
      want <- which(!is.na(p) & p < t, arr.ind = TRUE)
      want <- want[order(want[, 1], want[, 2]), , drop = FALSE]
      for (threads in c(1, 8)) {
        hits <- jtScan(y, g, threshold = t, alternative = alt, threads = threads)$hits
        info <- paste(alt, t, threads)
        expect_identical(unname(cbind(hits$snpIndex, match(hits$response, colnames(y)))),
                         unname(want), info = info)
        expect_identical(hits$p.value, p[want], info = info)
      }
    }
  }
})

test_that("p-values of one null law are monotone in J, and the law is the pair's shape's", {
  # one response and SNPs that are permutations of one genotype: every pair
  # has the same group sizes and ties, so one null law; the SNPs run from
  # null to strongly aligned with the response, across every p-value range
  set.seed(41)
  n <- 300
  y <- ifelse(runif(n) < 0.92, 0, 1 + rnbinom(n, mu = 2, size = 1))
  base <- sort(rbinom(n, 2, 0.04))
  g <- sapply(seq(0, 12, length.out = 600), function(s) base[rank(s * rank(y) / n + rnorm(n),
                                                                  ties.method = "first")])
  for (alt in c("two.sided", "increasing")) {
    fit <- jtScan(y, g, alternative = alt, raw = TRUE)
    expect_identical(unique(as.vector(fit$law)), 2L)
    j <- fit$raw[, 1]
    p <- fit$p.value[, 1]
    expect_lt(min(p), 1e-6)
    expect_gt(max(p), 0.5)
    # above the mean a larger J is more extreme under either alternative
    up <- j > mean(j[p > 0.5])
    expect_true(all(diff(p[up][order(j[up])]) <= 0), info = alt)
    expect_identical(p, jtScan(y, g, alternative = alt, exact = TRUE)$p.value[, 1])
  }
})

test_that("the default law by shape: normal where it is accurate, exact where it is not", {
  set.seed(43)
  snp <- function(n, maf) rbinom(n, 2, maf)
  rare <- function(n) c(rep(1, 5), rep(0, n - 5))[sample(n)]
  sparse <- function(n) ifelse(runif(n) < 0.97, 0, rpois(n, 3) + 1)
  ordinal <- function(n) sample(0:3, n, TRUE, c(0.7, 0.2, 0.07, 0.03))
  # the law of the two-sided default (0 normal, 1 exact, 2 given the ties)
  cases <- list(
    list(y = rnorm(600), g = snp(600, 0.3), law = 0L),
    list(y = rnorm(600), g = rare(600), law = 1L),
    list(y = rnorm(3000), g = rare(3000), law = 1L),
    list(y = ordinal(250), g = snp(250, 0.3), law = 0L),
    list(y = rpois(250, 0.3), g = snp(250, 0.3), law = 0L),
    list(y = ordinal(600), g = snp(600, 0.3), law = 0L),
    list(y = sparse(600), g = rare(600), law = 2L),
    list(y = sparse(3000), g = rare(3000), law = 2L))
  for (k in seq_along(cases)) {
    y <- cases[[k]]$y
    n <- length(y)
    # the SNP and copies of it with carriers moved to the top responses
    gs <- cbind(cases[[k]]$g, sapply(1:6, function(s) {
      g <- cases[[k]]$g
      at <- which(g > 0)[seq_len(min(s, sum(g > 0)))]
      top <- order(-y, runif(n))[seq_along(at)]
      g[c(at, top)] <- g[c(top, at)]
      g
    }))
    fit <- jtScan(y, gs)
    got <- if (is.null(fit$law)) 0L else unique(as.vector(fit$law))
    expect_identical(got, cases[[k]]$law, info = k)
    if (got == 0L && n <= 250) {
      # where the rule keeps the normal law it is close to the law given the ties
      exact <- jtScan(y, gs, exact = TRUE)$p.value
      keep <- exact > 1e-5
      expect_true(all(abs(log(fit$p.value[keep] / exact[keep])) < log(2)), info = k)
    }
    # the untied laws of more samples come from the generating function
    # of their small group, the others from the same program
    if (got != 0L) expect_equal(fit$p.value, jtScan(y, gs, exact = TRUE)$p.value,
                                tolerance = 1e-13, info = k)
  }
})

test_that("rare variants' exact laws by the generating function equal the recursion far out", {
  set.seed(44)
  for (case in list(c(n = 300, m = 8), c(n = 1000, m = 20))) {
    n <- case[["n"]]
    m <- case[["m"]]
    y <- rnorm(n)
    # carriers from anywhere to among the top responses: p from 1 to 1e-27
    g <- sapply(1:20, function(s) {
      g <- numeric(n)
      k <- if (s <= 10) sample(n, m) else order(-y)[sample(m + 2 * (20 - s), m)]
      g[k] <- 1
      g[k[1]] <- 2
      g
    })
    fit <- jtScan(y, g)
    expect_identical(unique(as.vector(fit$law)), 1L)
    exact <- jtScan(y, g, exact = TRUE)$p.value
    expect_lt(min(exact), 1e-10)
    expect_lt(max(abs(fit$p.value / exact - 1)), 1e-12)
  }
})

test_that("the split with normal outer samples is close to the exact law given the ties", {
  set.seed(45)
  for (cfg in list(c(n = 1500, zeros = 0.95, maf = 0.05), c(n = 1000, zeros = 0.9, maf = 0.1))) {
    n <- cfg[["n"]]
    y <- ifelse(runif(n) < cfg[["zeros"]], 0, rpois(n, 3) + 1)
    base <- sort(rbinom(n, 2, cfg[["maf"]]))
    g <- sapply(seq(0, 2.5, length.out = 40),
                function(s) base[rank(s * rank(y) / n + rnorm(n), ties.method = "first")])
    fit <- jtScan(y, g)
    expect_identical(unique(as.vector(fit$law)), 3L)
    exact <- jtScan(y, g, exact = TRUE)$p.value
    tail <- exact > 1e-10 & exact < 1e-2
    expect_gt(sum(tail), 8)
    expect_lt(max(abs(log(fit$p.value[tail] / exact[tail]))), log(1.25))
    central <- exact >= 1e-2
    expect_lt(max(abs(log(fit$p.value[central] / exact[central]))), log(1.25))
    # every mode gives a pair the same split p-value
    hits <- jtScan(y, g, threshold = 1e-3)$hits
    expect_identical(hits$p.value, unname(fit$p.value[hits$snpIndex, 1]))
    expect_identical(nrow(hits), sum(fit$p.value < 1e-3))
    top <- jtScan(y, g, top = 5, threads = 3)
    expect_identical(as.vector(top$p.value), unname(fit$p.value[top$snpIndex, 1]))
  }
})

test_that("threshold scans list a rare variant's pairs whose exact p-value is below the threshold", {
  # one or two carriers among 3,000 untied samples: at the top responses the
  # exact p-value is about 2/N while the normal one is above 0.05
  set.seed(46)
  n <- 3000
  y <- cbind(rnorm(n), rnorm(n))
  top <- order(-y[, 1])
  g <- sapply(list(top[1], top[2], top[1:2], top[c(1, 500)], sample(n, 2)), function(at) {
    x <- numeric(n)
    x[at] <- 1
    x
  })
  all <- jtScan(y, g)
  expect_identical(unique(as.vector(all$law)), 1L)
  for (threshold in c(1e-3, 1e-5)) {
    hits <- jtScan(y, g, threshold = threshold)$hits
    want <- which(all$p.value < threshold, arr.ind = TRUE)
    expect_gt(nrow(want), 0)
    expect_setequal(paste(hits$snpIndex, hits$response),
                    paste(want[, 1], colnames(all$p.value)[want[, 2]]))
  }
})

test_that("exact = TRUE refuses a law past its limit before walking it", {
  set.seed(5)
  n <- 5000
  y <- sample(1:10, n, TRUE)
  g <- cbind(rbinom(n, 2, 0.3))
  expect_error(jtScan(y, g, exact = TRUE),
               "needs more than 1e+10 operations or 256 MB; use `exact = NULL`", fixed = TRUE)
})

test_that("sparse responses with rare SNPs at N = 3000 hold type I error (small calibration)", {
  set.seed(47)
  n <- 3000
  y <- matrix(ifelse(runif(n * 20) < 0.97, 0, 1 + rnbinom(n * 20, mu = 2, size = 1)), n)
  g <- matrix(rbinom(n * 2500, 2, 0.005), n)
  p <- jtScan(y, g, threads = 2)$p.value
  pNormal <- jtScan(y, g, threads = 2, exact = FALSE)$p.value
  tested <- sum(!is.na(p))
  # 50,000 pairs, 50 expected below 1e-3: the normal law gives several times more
  expect_lt(sum(p < 1e-3, na.rm = TRUE), 2 * 1e-3 * tested)
  expect_gt(sum(pNormal < 1e-3, na.rm = TRUE), 3 * 1e-3 * tested)
})

test_that("a pair of very many genotype groups is refused, not a crash", {
  # 64 groups of one sample beside a large one: the law's states are 2^64,
  # a count that wraps to 0 in 64 bits
  set.seed(1)
  g <- matrix(c(rep(0, 36), seq(0.01, 0.64, by = 0.01)))
  y <- round(rnorm(100))
  expect_error(jtScan(y, g, exact = TRUE),
               "the exact law given the ties of a pair with 100 samples in 65 groups", fixed = TRUE)
  fit <- jtScan(y, g)
  expect_true(is.finite(fit$p.value[1, 1]))
})
