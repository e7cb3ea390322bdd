# All-pairs scans carry each pair's concordance (2J - M) / M beside J* and
# p, written by the scan's threads into a matrix of the result.

# By hand: over the pairs of samples in different genotype groups, the
# concordant ones (the higher code has the larger response) less the
# discordant ones, over all of them; NA for a pair without two groups.
handConcordance <- function(y, g) {
  keep <- !is.na(y) & !is.na(g)
  y <- y[keep]
  g <- g[keep]
  if (length(unique(g)) < 2) return(NA_real_)
  higher <- outer(g, g, "<")
  (sum(higher & outer(y, y, "<")) - sum(higher & outer(y, y, ">"))) / sum(higher)
}

test_that("all-pairs effects are the hand count of concordant less discordant pairs", {
  fx <- smallFixture()
  g <- cbind(fx$g, rs7 = NA, rs8 = c(0, 3, 7)[seq_len(nrow(fx$g)) %% 3 + 1])
  fit <- jtScan(fx$y, g, raw = TRUE)
  hand <- outer(seq_len(ncol(g)), seq_len(ncol(fx$y)),
                Vectorize(function(s, r) handConcordance(fx$y[, r], g[, s])))
  expect_identical(unname(fit$effect), hand)
  expect_identical(dimnames(fit$effect), dimnames(fit$statistic))
  # untestable pairs (rs5 has one code, rs7 none) have no effect
  expect_identical(is.na(fit$effect), is.na(fit$statistic))
  expect_true(all(is.na(fit$effect[c("rs5", "rs7"), ])))
  # the same J as the statistic: both centre it at M / 2
  tested <- !is.na(fit$statistic)
  expect_identical(sign(fit$effect[tested]), sign(fit$statistic[tested]))
  expect_true(all(abs(fit$effect[tested]) <= 1))
  expect_gt(fit$effect["rs1", "up"], 0.3)
  expect_lt(fit$effect["rs2", "down"], -0.3)
})

test_that("all-pairs effects do not depend on threads, blocks, sources or the law", {
  set.seed(41)
  n <- 60
  g <- matrix(sample(c(0:2, NA), n * 300, TRUE, prob = c(5, 4, 2, 1)), n)
  y <- matrix(round(rnorm(n * 9), 1), n)
  y[sample(length(y), 20)] <- NA
  ref <- jtScan(y, g)
  expect_false(is.null(ref$law))  # small tied pairs: some exact p-values
  gi <- g
  storage.mode(gi) <- "integer"
  for (args in list(list(threads = 3), list(blockSize = 7), list(blockSize = 64, threads = 2),
                    list(exact = FALSE), list(exact = TRUE), list(alternative = "decreasing"),
                    list(raw = TRUE))) {
    fit <- do.call(jtScan, c(list(y, g), args))
    expect_identical(fit$effect, ref$effect, info = deparse(args))
  }
  expect_identical(jtScan(y, gi, blockSize = 50)$effect, ref$effect)
  # the effects of a top list are the all-pairs ones of its SNPs
  top <- jtScan(y, g, top = 4)
  at <- cbind(as.vector(top$snpIndex), as.vector(col(top$snpIndex)))
  expect_identical(as.vector(top$effect), ref$effect[at])
})

test_that("summary gives each response's smallest p-value with its pair's effect", {
  fx <- smallFixture()
  fit <- jtScan(fx$y, fx$g)
  s <- summary(fit)
  for (r in colnames(fx$y)) {
    p <- fit$p.value[, r]
    expect_identical(s$minP[[r]], min(p, na.rm = TRUE), info = r)
    expect_identical(s$minPEffect[[r]], fit$effect[which.min(p), r], info = r)
  }
  hits <- summary(jtScan(fx$y, fx$g, threshold = 0.5))
  expect_identical(hits$minPEffect[["up"]], s$minPEffect[["up"]])
  expect_output(print(s), "effect (2J - M)/M of its pair", fixed = TRUE)
  # a response without a test has no effect
  y <- cbind(fx$y, flat = 1)
  expect_identical(summary(jtScan(y, fx$g))$minPEffect[["flat"]], NA_real_)
})
