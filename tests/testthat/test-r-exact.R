# Exact p-values: the null distribution against a full enumeration of
# orderings, the p-values against clinfun, and where jtScan() uses them.

test_that("the null distribution of J matches an enumeration of every ordering", {
  # all 6!/(2!1!3!) = 60 distinguishable orderings of the group labels
  sizes <- c(2, 1, 3)
  labels <- rep(1:3, sizes)
  perms <- unique(t(apply(expand.grid(rep(list(1:6), 6)), 1, function(p)
    if (anyDuplicated(p)) rep(NA, 6) else labels[p])))
  perms <- perms[stats::complete.cases(perms), ]
  expect_identical(nrow(perms), 60L)
  # J of a labelling read as the group of the 1st, 2nd, ... smallest response
  J <- apply(perms, 1, function(g) sum(outer(seq_along(g), seq_along(g), "<") &
                                         outer(g, g, "<")))
  counts <- tabulate(J + 1, 2 + 6 + 3 + 1)
  tails <- ordix:::jtNullTails(sizes)
  expect_equal(tails$lower, cumsum(counts) / 60, tolerance = 1e-14)
  expect_equal(tails$upper, rev(cumsum(rev(counts))) / 60, tolerance = 1e-14)
  # the law depends on the sizes only as a multiset
  expect_identical(ordix:::jtNullTails(c(3, 2, 1)), tails)
})

test_that("exact p-values equal clinfun's for the three alternatives", {
  skip_if_not_installed("clinfun")
  set.seed(11)
  sizes <- list(c(4, 6), c(3, 4, 5), c(10, 25, 15), c(30, 40, 30), c(5, 2, 8, 6))
  for (sz in sizes) {
    g <- rep(c(0, 1, 2, 3)[seq_along(sz)], sz)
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
    }
  }
})

test_that("exact = NULL uses the exact law only for untied pairs of at most 100 samples", {
  set.seed(12)
  n <- 101
  g <- cbind(a = rep(0:2, length.out = n), b = rep(0:1, length.out = n))
  y <- cbind(small = rnorm(n), tied = round(rnorm(n)), big = rnorm(n))
  y[1, "small"] <- NA  # 100 samples left for the pairs of `small`
  fit <- jtScan(y, g, raw = TRUE)
  normal <- jtScan(y, g, exact = FALSE)$p.value
  forced <- suppressWarnings(jtScan(y, g[, "a", drop = FALSE], exact = TRUE))
  keep <- !is.na(y[, "small"])
  sizesA <- tabulate(g[keep, "a"] + 1)
  expect_equal(fit$p.value["a", "small"],
               ordix:::jtExactPValue(fit$raw["a", "small"], sizesA, "two.sided"))
  expect_false(isTRUE(all.equal(fit$p.value[, "small"], normal[, "small"])))
  expect_identical(fit$p.value[, c("tied", "big")], normal[, c("tied", "big")])
  expect_equal(forced$p.value["a", "big"],
               ordix:::jtExactPValue(fit$raw["a", "big"], tabulate(g[, "a"] + 1), "two.sided"))
  expect_warning(jtScan(y, g, exact = TRUE), "2 pairs with tied responses (tied/a, tied/b)",
                 fixed = TRUE)
  # a tie that the genotype's missing calls remove leaves the pair untied
  y2 <- y[1:40, ]
  g2 <- g[1:40, ]
  y2[1:2, "big"] <- 5
  g2[1, "a"] <- NA
  p2 <- jtScan(y2, g2, raw = TRUE)
  expect_equal(p2$p.value["a", "big"],
               ordix:::jtExactPValue(p2$raw["a", "big"], tabulate(g2[-1, "a"] + 1), "two.sided"))
  expect_identical(p2$p.value["b", "big"], jtScan(y2, g2, exact = FALSE)$p.value["b", "big"])
})

test_that("top mode reports the same exact p-values as the all-pairs scan", {
  set.seed(13)
  y <- matrix(rnorm(30 * 3), 30)
  g <- matrix(sample(0:2, 30 * 12, TRUE), 30)
  g[sample(length(g), 20)] <- NA
  y[3, 2] <- NA
  all <- jtScan(y, g)
  top <- jtScan(y, g, top = 4)
  expect_equal(top$p.value, matrix(all$p.value[cbind(as.vector(top$snpIndex), rep(1:3, each = 4))],
                                   4, 3, dimnames = dimnames(top$p.value)))
  expect_null(top$raw)
  expect_error(jtScan(y, g, exact = NA), "`exact` must be NULL", fixed = TRUE)
})
