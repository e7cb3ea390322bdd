# Permutation-calibrated best-SNP p-values: calibration under the null,
# planted signals, reproducibility across threads and future plans.

permFixture <- function(nResp = 150, nSnp = 20, n = 50, seed = 41) {
  set.seed(seed)
  g <- matrix(rbinom(n * nSnp, 2, 0.4), n, nSnp, dimnames = list(NULL, sprintf("rs%02d", 1:nSnp)))
  y <- matrix(rnorm(n * nResp), n, nResp, dimnames = list(NULL, sprintf("e%03d", 1:nResp)))
  list(y = y, g = g)
}

test_that("native shuffles are permutations that depend only on the seed and their number", {
  y <- cbind(c(1, NA, 3, 3, 5, -2, NaN), c(10, 20, 30, 40, 50, 60, 70), rep(4, 7))
  seeds <- matrix(c(0, 1, 4294967295, 123456789, 7, 0), 2)
  m <- ordix:::shuffleColumns(y, seeds, 40, withOriginal = TRUE)
  expect_identical(dim(m), c(7L, 123L))
  for (c in 1:3) {
    block <- m[, (c - 1) * 41 + 1:41]
    expect_identical(block[, 1], y[, c])
    # the same values, NA and NaN among them, in another order
    same <- apply(block[, -1], 2, function(v)
      identical(sort(v), sort(y[, c])) && sum(is.nan(v)) == sum(is.nan(y[, c])) &&
        sum(is.na(v)) == sum(is.na(y[, c])))
    expect_true(all(same))
  }
  # the shuffles differ from each other
  expect_gt(ncol(unique(m[, 43:82], MARGIN = 2)), 35)
  # the same seed gives the same shuffles whatever the other columns, the
  # thread count or the split into calls; another seed others
  full <- ordix:::shuffleColumns(y, seeds, 40)
  expect_identical(full, m[, -c(1, 42, 83)])
  alone <- ordix:::shuffleColumns(y[, 2, drop = FALSE], seeds[, 2, drop = FALSE], 40, threads = 3)
  expect_identical(alone, full[, 41:80])
  split <- cbind(ordix:::shuffleColumns(y, seeds, 15, threads = 3),
                 ordix:::shuffleColumns(y, seeds, 25, first = 15, threads = 2))
  expect_identical(split[, c(1:15, 46:70, 16:30, 71:95, 31:45, 96:120)], full)
  other <- ordix:::shuffleColumns(y[, 2, drop = FALSE], seeds[, 1, drop = FALSE], 40)
  expect_false(identical(other, alone))
  # one sample, no samples, no shuffles
  expect_identical(ordix:::shuffleColumns(matrix(5, 1), seeds[, 1, drop = FALSE], 3), matrix(5, 1, 3))
  expect_identical(dim(ordix:::shuffleColumns(matrix(0, 0, 2), seeds[, 1:2], 3)), c(0L, 6L))
  expect_identical(ordix:::shuffleColumns(y, seeds, 0), matrix(0, 7, 0))
})

test_that("every ordering is equally likely (an unbiased Fisher-Yates)", {
  # all 24 orders of 4 samples, 24,000 shuffles of one seed: a biased bounded
  # draw or an off-by-one swap range (Sattolo's cycles) fails the chi-square
  m <- ordix:::shuffleColumns(matrix(1:4, 4), matrix(c(3, 5), 2), 24000, threads = 3)
  p <- as.matrix(expand.grid(1:4, 1:4, 1:4, 1:4))
  all24 <- sort(as.vector(p[apply(p, 1, function(r) length(unique(r)) == 4), ] %*% 10^(0:3)))
  orders <- table(factor(colSums(m * 10^(0:3)), levels = all24))
  expect_length(orders, 24)
  expect_true(all(orders > 0))
  expect_gt(chisq.test(orders)$p.value, 0.001)
  # and every sample reaches every position about equally often from 100 rows
  big <- ordix:::shuffleColumns(matrix(as.numeric(1:100), 100), matrix(c(9, 9), 2), 2000)
  expect_gt(chisq.test(table(factor(big[1, ], levels = 1:100)))$p.value, 0.001)
})

test_that("under the null p.perm and p.beta are uniform; q-values follow p.beta", {
  fx <- permFixture()
  set.seed(1)
  res <- jtPermutationScan(fx$y, fx$g, permutations = 200)
  expect_gt(suppressWarnings(ks.test(res$p.beta, "punif")$p.value), 0.01)
  expect_gt(suppressWarnings(ks.test(res$p.perm, "punif", exact = FALSE)$p.value), 0.01)
  # p.beta and p.perm measure the same thing
  expect_gt(cor(res$p.beta, res$p.perm), 0.95)
  o <- order(res$p.beta)
  expect_false(is.unsorted(res$q.value[o]))
  expect_equal(res$q.value, p.adjust(res$p.beta, "BH"))
  expect_true(all(res$p.perm >= 1 / 201))
  # the best SNP and its nominal p are those of a plain top-1 scan
  top <- jtScan(fx$y, fx$g, top = 1)
  expect_identical(res$snpIndex, as.vector(top$snpIndex))
  expect_equal(res$p.nominal, as.vector(top$p.value))
  expect_identical(res$nSnps, rep(20L, 150))
  storey <- jtPermutationScan(fx$y[, 1:40], fx$g, permutations = 50, pi0 = "storey")
  expect_lte(attr(storey, "pi0"), 1)
  expect_equal(storey$q.value, pmin(1, attr(storey, "pi0") * p.adjust(storey$p.beta, "BH")))
})

test_that("planted signals get small calibrated p-values, with covariates and cis windows", {
  fx <- permFixture(nResp = 6, n = 80)
  sex <- rep(0:1, 40)
  y <- fx$y + 3 * sex
  y[, 1] <- y[, 1] + 1.2 * fx$g[, 5]
  y[, 2] <- y[, 2] - 1.2 * fx$g[, 12]
  snps <- data.frame(snp = colnames(fx$g), chr = "1", pos = seq(1e5, by = 1e5, length.out = 20))
  genes <- data.frame(response = colnames(y), chr = c("1", "1", "1", "1", "2", "1"),
                      start = c(4e5, 1.2e6, 1e5, 1e6, 1e6, 3e7), end = c(5e5, 1.2e6, 2e5, 1e6, 1e6, 3e7))
  set.seed(2)
  res <- jtPermutationScan(y, fx$g, permutations = 300, covariates = sex,
                           covariateScale = "raw", snpPositions = snps, responsePositions = genes, cisDistance = 3e5)
  expect_identical(res$snp[1:2], c("rs05", "rs12"))
  expect_lt(max(res$p.beta[1:2]), 1e-4)
  expect_identical(res$p.perm[1:2], rep(1 / 301, 2))
  # windows: 4e5-5e5 +- 3e5 holds SNPs 1..8; none on chromosome 2 or at 3e7
  expect_identical(res$nSnps, c(8L, 7L, 5L, 7L, 0L, 0L))
  expect_true(all(is.na(res[5:6, c("snp", "z", "p.perm", "p.beta", "q.value")])))
  # the cis best SNP is the best of the window in a plain scan of the residuals
  resid <- lm.fit(cbind(1, sex), y)$residuals
  win <- jtScan(resid[, 1], fx$g[, 1:8], top = 1, exact = FALSE)
  expect_equal(res$z[1], unname(win$statistic[1, 1]))
  # the best pair's position, effect and allele counts are its row of the
  # cis table
  cisTab <- as.data.frame(jtScan(y, fx$g, covariates = sex, covariateScale = "raw",
                                 snpPositions = snps, responsePositions = genes,
                                 cisDistance = 3e5))
  at <- match(paste(res$response, res$snp), paste(cisTab$response, cisTab$snp))
  lead <- c("distance", "snpChr", "snpPos", "effect", "af", "maSamples", "maCount")
  expect_identical(which(is.na(at)), 5:6)
  expect_equal(res[1:4, lead], cisTab[at[1:4], lead], ignore_attr = TRUE)
  expect_true(all(is.na(res[5:6, lead])))
})

test_that("the same seed gives identical results on 1 and 3 threads and under a future plan", {
  fx <- permFixture(nResp = 12, nSnp = 15, n = 40)
  run <- function(...) { set.seed(7); jtPermutationScan(fx$y, fx$g, permutations = 100, ...) }
  one <- run(threads = 1)
  expect_identical(run(threads = 3), one)
  set.seed(8)
  expect_false(identical(jtPermutationScan(fx$y, fx$g, permutations = 100), one))
  # the session's generator kind is left alone, and advanced by the seeding draw only
  set.seed(7)
  kind <- RNGkind()
  invisible(jtPermutationScan(fx$y, fx$g, permutations = 100))
  expect_identical(RNGkind(), kind)
  after <- runif(1)
  set.seed(7)
  invisible(sample.int(.Machine$integer.max, 1L))
  expect_identical(after, runif(1))
  skip_on_cran()
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  expect_identical(run(threads = 1), one)
})

test_that("permutations in a child forked after a parallel scan run on one thread and return", {
  skip_on_os("windows")
  skip_on_cran()
  skip_if_not_installed("callr")
  # in a fresh process with a timeout: a hang in the shuffles must fail the
  # test, not stop the run
  res <- callr::r(function() {
    library(ordix)
    set.seed(3)
    r <- matrix(rnorm(60 * 3), 60)
    g <- matrix(sample(0:2, 60 * 50, TRUE), 60)
    invisible(jtScan(r, g, threads = 2))
    run <- function() { set.seed(4); jtPermutationScan(r, g, permutations = 100, threads = 2) }
    ref <- run()
    kids <- parallel::mclapply(1:2, function(i) run(), mc.cores = 2)
    vapply(kids, identical, NA, ref)
  }, timeout = 60)
  expect_identical(res, c(TRUE, TRUE))
})

test_that("early stopping saves shuffles on null responses and keeps results reproducible", {
  fx <- permFixture(nResp = 8, nSnp = 10, n = 40)
  fx$y[, 1] <- fx$y[, 1] + 1.5 * fx$g[, 3]
  run <- function(threads) {
    set.seed(5)
    jtPermutationScan(fx$y, fx$g, permutations = 1000, stopAfter = 10, threads = threads)
  }
  res <- run(1)
  expect_identical(run(3), res)
  expect_identical(res$permutations[1], 1000L)
  expect_true(all(res$permutations[-1] < 1000L))
  expect_true(all(res$permutations %in% c(100L, 200L, 400L, 800L, 1000L)))
  expect_equal(res$p.perm[1], 1 / 1001)
  stopped <- res$permutations < 1000L
  expect_true(all(res$p.perm[stopped] >= 11 / (1 + res$permutations[stopped])))
  full <- { set.seed(5); jtPermutationScan(fx$y, fx$g, permutations = 1000) }
  expect_identical(full$permutations, rep(1000L, 8))
  expect_identical(full[c("snp", "z", "p.nominal")], res[c("snp", "z", "p.nominal")])
  # the rounds draw the shuffles of the full run in order: the response that
  # was never stopped gets its results exactly
  keep <- setdiff(names(res), c("q.value", "p.nominal.threshold"))
  expect_identical(res[1, keep], full[1, keep])
})

test_that("bad permutation arguments are refused naming the argument", {
  fx <- permFixture(nResp = 2, nSnp = 3, n = 20)
  expect_error(jtPermutationScan(fx$y, fx$g, permutations = 5),
               "`permutations` must be a single whole number >= 10, not 5", fixed = TRUE)
  expect_error(jtPermutationScan(fx$y, fx$g, pi0 = 0),
               "`pi0` must be a number in (0, 1] or \"storey\", not 0", fixed = TRUE)
  expect_error(jtPermutationScan(fx$y, fx$g[-1, ]),
               "`response` and `genotype` must have the same samples", fixed = TRUE)
})

test_that("Storey's pi0 is the spline-smoothed estimate over the lambda grid", {
  # 70% null p-values, 30% near 0: the estimate lands near 0.7
  set.seed(11)
  p <- c(runif(700), rbeta(300, 0.2, 20))
  lambda <- seq(0.05, 0.95, 0.05)
  raw <- sapply(lambda, function(l) sum(p >= l) / (length(p) * (1 - l)))
  byHand <- min(1, predict(smooth.spline(lambda, raw, df = 3), x = 0.95)$y)
  expect_equal(ordix:::storeyPi0(p), byHand, tolerance = 1e-12)
  expect_gt(byHand, 0.6)
  expect_lt(byHand, 0.8)
  # a p-value on the grid counts at its lambda, as in qvalue: with 20 of 100
  # p-values at 0.05, 0.10, ..., 1 and 80 at 0.02, pi0(k / 20) counts the
  # 21 - k at or above k / 20 (p > lambda would count 20 - k)
  grid <- c(seq(0.05, 1, 0.05), rep(0.02, 80))
  k <- 1:19
  counted <- (21 - k) / 100 / (1 - k / 20)
  expect_equal(sapply(lambda, function(l) mean(grid >= l) / (1 - l)), counted)
  expect_equal(ordix:::storeyPi0(grid),
               min(1, predict(smooth.spline(lambda, counted, df = 3), x = 0.95)$y),
               tolerance = 1e-12)
  # all null: capped at 1; none left: 1
  expect_identical(ordix:::storeyPi0(c(runif(50), rep(1, 50))), 1)
  expect_identical(ordix:::storeyPi0(numeric(0)), 1)
})

test_that("the beta fit recovers known shapes", {
  set.seed(3)
  p <- rbeta(5000, 0.9, 40)
  expect_equal(ordix:::fitBetaShapes(p), c(0.9, 40), tolerance = 0.08)
})

test_that("the beta fit is optim()'s L-BFGS-B on the log-likelihood, to the bit", {
  # reference: optim() with the log-likelihood and its gradient as R closures
  byOptim <- function(p) {
    p <- pmin(pmax(p, .Machine$double.xmin), 1 - .Machine$double.eps)
    m <- mean(p)
    v <- var(p)
    common <- if (v > 0) max(m * (1 - m) / v - 1, 1e-3) else 1
    bounds <- log(c(1e-4, 1e9))
    start <- pmin(pmax(log(c(m * common, (1 - m) * common)), bounds[1]), bounds[2])
    logP <- sum(log(p))
    log1P <- sum(log1p(-p))
    nll <- function(s) {
      a <- exp(s[1]); b <- exp(s[2])
      -((a - 1) * logP + (b - 1) * log1P - length(p) * suppressWarnings(lbeta(a, b)))
    }
    grad <- function(s) {
      a <- exp(s[1]); b <- exp(s[2])
      ab <- digamma(a + b)
      -c(a * (logP - length(p) * (digamma(a) - ab)), b * (log1P - length(p) * (digamma(b) - ab)))
    }
    exp(optim(start, nll, grad, method = "L-BFGS-B", lower = bounds[1], upper = bounds[2])$par)
  }
  set.seed(4)
  cases <- list(best = 2 * pnorm(-apply(abs(matrix(rnorm(30 * 400), 30)), 2, max)),
                uniform = runif(200), two = c(0.2, 0.7), tied = rep(0.3, 50),
                extreme = c(rep(1, 99), 1e-300), steep = rbeta(500, 1e-3, 1e6),
                small = rbeta(1000, 1.1, 300))
  for (k in names(cases)) {
    expect_identical(ordix:::fitBetaShapes(cases[[k]]), byOptim(cases[[k]]), info = k)
  }
})

test_that("hostile inputs get a sound outcome: a message naming the cause, or a quiet result", {
  fx <- permFixture(nResp = 2, nSnp = 5, n = 30)
  age <- rnorm(30)
  age[3] <- Inf
  wide <- matrix(rnorm(30 * 29), 30)
  quietly <- function(expr) {
    warned <- character(0)
    value <- withCallingHandlers(expr, warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    list(value = value, warnings = warned)
  }
  cases <- list(
    list(what = "permutations = 2^31 - 1",
         run = function() jtPermutationScan(fx$y, fx$g, permutations = 2^31 - 1),
         error = "`permutations` = 2147483647 with 30 samples needs a 64424509440-cell matrix"),
    list(what = "an infinite covariate",
         run = function() jtScan(fx$y, fx$g, covariates = data.frame(age = age)),
         error = "`covariates` column \"age\" has an infinite value (Inf in row 3); set it to NA"),
    list(what = "a one-level factor",
         run = function() jtScan(fx$y, fx$g, covariates = data.frame(age = 1:30,
                                                                     batch = factor(rep("b1", 30)))),
         error = "`covariates` column \"batch\" has one value only (\"b1\")"),
    list(what = "a factor whose only level is all there is after NA",
         run = function() jtPermutationScan(fx$y, fx$g, permutations = 10,
                                            covariates = data.frame(s = c(NA, rep("f", 29)))),
         error = "`covariates` column \"s\" has one value only (\"f\")"))
  for (case in cases) {
    expect_error(case$run(), case$error, fixed = TRUE, info = case$what)
  }
  # as many covariates as samples less the intercept: a warning, and no pair tested
  scan <- quietly(jtScan(fx$y, fx$g, covariates = wide))
  expect_identical(scan$warnings, paste(
    "the covariates leave no residual degrees of freedom for 2 of 2 responses (no more samples",
    "than the design's rank, 30), so they are not tested; use fewer covariates"))
  expect_identical(scan$value$nTests, 0)
  expect_true(all(is.na(scan$value$p.value)))
  perm <- quietly(jtPermutationScan(fx$y, fx$g, permutations = 20, covariates = wide))
  expect_length(perm$warnings, 1L)
  expect_true(all(is.na(perm$value[c("snp", "p.nominal", "p.perm", "p.beta", "q.value")])))
  # the "Rounding" sampler: the scan restores it without a word
  old <- RNGkind()
  on.exit(suppressWarnings(RNGkind(old[1L], old[2L], old[3L])), add = TRUE)
  suppressWarnings(RNGkind(sample.kind = "Rounding"))
  set.seed(1)
  rounding <- quietly(jtPermutationScan(fx$y, fx$g, permutations = 20))
  expect_identical(rounding$warnings, character(0))
  expect_identical(RNGkind()[3L], "Rounding")
  rm(".Random.seed", envir = globalenv())
  expect_identical(quietly(jtPermutationScan(fx$y, fx$g, permutations = 20))$warnings,
                   character(0))
  expect_identical(RNGkind()[3L], "Rounding")
  suppressWarnings(RNGkind(sample.kind = "Rejection"))
  # best p-values with underflowed zeros among coarse values: the search
  # probes huge shapes, where lbeta() warned of underflow; no numerical
  # warnings leak, and the fit stays finite
  coarse <- rep(c(0, 0.06, 0.07, 0.08, 0.09, 1:8 / 10),
                c(500, 2, 1, 1, 5, 125, 1131, 2640, 2908, 1853, 698, 127, 9))
  fit <- quietly(ordix:::fitBetaShapes(coarse))
  expect_identical(fit$warnings, character(0))
  expect_true(all(is.finite(fit$value)))
  set.seed(4)
  tight <- quietly(ordix:::fitBetaShapes(0.3 + rnorm(500, sd = 1e-7)))
  expect_identical(tight$warnings, character(0))
  expect_true(all(is.finite(tight$value)))
})

test_that("per-response nominal thresholds are the beta quantiles of the p.beta threshold", {
  fx <- permFixture(nResp = 30, nSnp = 20, n = 60)
  y <- fx$y
  for (k in 1:8) y[, k] <- y[, k] + (0.4 + 0.1 * k) * fx$g[, k]
  snps <- data.frame(snp = colnames(fx$g), chr = "1", pos = seq(1e5, by = 1e5, length.out = 20))
  genes <- data.frame(response = colnames(y), chr = "1", start = 1e5 * rep(1:10, 3),
                      end = 1e5 * rep(1:10, 3))
  set.seed(3)
  perm <- jtPermutationScan(y, fx$g, permutations = 200, snpPositions = snps,
                            responsePositions = genes, cisDistance = 5e5, fdr = 0.1)
  # by hand: midway between the last p.beta at q <= 0.1 and the first above
  sig <- perm$q.value <= 0.1
  expect_gt(sum(sig), 0)
  expect_lt(sum(sig), 30)
  mid <- (max(perm$p.beta[sig]) + min(perm$p.beta[!sig])) / 2
  expect_identical(attr(perm, "pBetaThreshold"), mid)
  expect_identical(attr(perm, "fdr"), 0.1)
  byHand <- vapply(1:30, function(r) qbeta(mid, perm$shape1[r], perm$shape2[r]), 0)
  expect_identical(perm$p.nominal.threshold, byHand)
  # a significant response's best pair passes its threshold, an insignificant one's not
  expect_true(all(perm$p.nominal[sig] <= perm$p.nominal.threshold[sig]))
  expect_true(all(perm$p.nominal[!sig] > perm$p.nominal.threshold[!sig]))
  # the significant pairs of the cis scan: p.value at most the response's threshold
  cis <- jtScan(y, fx$g, snpPositions = snps, responsePositions = genes, cisDistance = 5e5,
                exact = FALSE)
  pairs <- as.data.frame(cis)
  listed <- jtSignificantPairs(cis, perm)
  want <- pairs[pairs$p.value <= perm$p.nominal.threshold[match(pairs$response, perm$response)], ]
  expect_identical(listed[names(pairs)], `rownames<-`(want, NULL))
  expect_true(all(perm$response[sig] %in% listed$response))
  expect_identical(jtSignificantPairs(pairs, perm), listed)
  # no significant response: no thresholds, no pairs
  set.seed(3)
  none <- jtPermutationScan(fx$y[, 20:25], fx$g, permutations = 50, fdr = 0.01)
  expect_true(all(is.na(none$p.nominal.threshold)))
  expect_identical(nrow(jtSignificantPairs(jtScan(fx$y[, 20:25], fx$g, threshold = 1), none)), 0L)
  expect_error(jtPermutationScan(fx$y, fx$g, fdr = 1),
               "`fdr` must be a number in (0, 1), not 1", fixed = TRUE)
})

test_that("significant pairs of a cis scan on files are read one file at a time", {
  data(ordixExample, package = "ordix", envir = environment())
  y <- ordixExample$response
  g <- ordixExample$genotype
  y[, 1] <- y[, 1] + 0.6 * g[, 3]
  y[, 2] <- y[, 2] - 0.5 * g[, 120]
  genes <- data.frame(response = colnames(y), chr = c("1", "2", "3", "1"),
                      start = c(2e6, 2e7, 3e7, 4e7), end = c(2.1e6, 2.1e7, 3.1e7, 4.1e7))
  set.seed(5)
  perm <- jtPermutationScan(y, g, permutations = 100, snpPositions = ordixExample$map,
                            responsePositions = genes, cisDistance = 2e7, fdr = 0.2)
  inMemory <- jtScan(y, g, snpPositions = ordixExample$map, responsePositions = genes,
                     cisDistance = 2e7)
  want <- jtSignificantPairs(inMemory, perm)
  want$FDR <- NULL
  expect_gt(nrow(want), 0L)
  expect_gt(length(unique(want$response)), 1L)
  dir <- tempfile("sigpairs")
  dir.create(dir)
  for (ext in c("tsv.gz", "parquet")) {
    if (ext == "parquet") skip_if_not_installed("nanoparquet")
    onFiles <- jtScan(y, g, snpPositions = ordixExample$map, responsePositions = genes,
                      cisDistance = 2e7, file = file.path(dir, paste0("cis.", ext)),
                      perChromosome = TRUE)
    expect_length(onFiles$file, 3L)
    # every read takes one file, never the whole table
    seen <- withTableReads(jtSignificantPairs(onFiles, perm))
    got <- seen$value
    expect_length(seen$rows, 3L)
    expect_identical(sum(seen$rows), nrow(as.data.frame(onFiles)))
    # the rows the whole table gives, in its order
    expect_identical(got, jtSignificantPairs(as.data.frame(onFiles), perm), info = ext)
    expect_equal(got, want, tolerance = 1e-14, info = ext)
  }
})

test_that("the native permutation scan gives what its shuffles give as plain top-1 scans", {
  # reference: each response's shuffles drawn by shuffleColumns() and scanned
  # by jtScan(top = 1) over the response's window, counted in plain R
  set.seed(21)
  n <- 36
  g <- matrix(rbinom(n * 12, 2, 0.4), n)
  g[c(2, 9), 4] <- NA
  g[, 7] <- 1
  y <- matrix(rnorm(n * 5), n)
  y[1:20, 3] <- 0
  y[5, 2] <- NA
  win <- list(order = c(12:1), lo = c(1L, 3L, 5L, 6L, 2L), hi = c(12L, 6L, 4L, 6L, 8L))
  seeds <- matrix(c(1, 2, 3, 4, 5, 6, 7, 8, 9, 10), 2)
  reference <- function(r, shuffles) {
    cols <- if (win$hi[r] >= win$lo[r]) win$order[win$lo[r]:win$hi[r]] else integer(0)
    if (!length(cols)) return(list(snp = NA_integer_, z = NA_real_, used = 0L, exceed = 0,
                                   shapes = c(NA_real_, NA_real_)))
    m <- ordix:::shuffleColumns(y[, r, drop = FALSE], seeds[, r, drop = FALSE], shuffles,
                                withOriginal = TRUE)
    top <- jtScan(m, g[, cols, drop = FALSE], top = 1)
    z <- as.vector(top$statistic)
    perm <- z[-1]
    # the beta fit takes the shuffles' best p-values by the scan's rule
    permP <- as.vector(top$p.value)[-1]
    list(snp = cols[top$snpIndex[1]], z = z[1], p = top$p.value[1], used = as.integer(shuffles),
         exceed = sum(abs(perm) >= abs(z[1]), na.rm = TRUE),
         shapes = ordix:::fitBetaShapes(permP[!is.na(perm)]))
  }
  ref <- lapply(1:5, reference, shuffles = 150)
  for (threads in c(1L, 3L)) {
    got <- ordix:::permutationCore(y, ordix:::genotypeSource(g), win, seeds, 150, threads, NULL)
    expect_identical(got$resp, 1:5)
    expect_identical(got$snpIndex, vapply(ref, `[[`, 1L, "snp"))
    expect_identical(got$z, vapply(ref, `[[`, 1, "z"))
    expect_identical(got$used, vapply(ref, `[[`, 1L, "used"))
    expect_identical(got$exceed, vapply(ref, `[[`, 1, "exceed"))
    expect_identical(cbind(got$shape1, got$shape2), t(vapply(ref, `[[`, numeric(2), "shapes")))
    expect_identical(got$p[c(1, 2, 4, 5)], vapply(ref[c(1, 2, 4, 5)], `[[`, 1, "p"))
  }
  # response 3's window is empty, response 4's one SNP is constant
  expect_identical(got$used[3], 0L)
  expect_true(is.na(got$z[4]))
})

test_that("permutations read every genotype source natively, in this session and on workers", {
  skip_if_not_installed("BEDMatrix")
  skip_if_not_installed("genio")
  skip_if_not_installed("bigstatsr")
  set.seed(22)
  n <- 40
  # named as a container without names names its SNPs
  g <- matrix(rbinom(n * 30, 2, 0.3), n, dimnames = list(NULL, sprintf("snp%d", 1:30)))
  g[sample(length(g), 25)] <- NA
  y <- matrix(rnorm(n * 6), n, dimnames = list(NULL, sprintf("e%d", 1:6)))
  y[, 1] <- y[, 1] + 1.5 * ifelse(is.na(g[, 8]), 1, g[, 8])
  snps <- data.frame(snp = colnames(g), chr = "1", pos = 1:30 * 1e4)
  genes <- data.frame(response = colnames(y), chr = "1", start = c(5, 8, 12, 20, 25, 60) * 1e4,
                      end = c(5, 8, 12, 20, 25, 60) * 1e4)
  coded <- g
  coded[is.na(coded)] <- -9
  sources <- list(integer = g, double = g + 0, "-9 codes" = coded,
                  data.frame = as.data.frame(g), .bed = plinkGenotype(g),
                  FBM.code256 = code256Genotype(g))
  run <- function(x, threads = 2, missing = if (identical(x, coded)) -9) {
    set.seed(9)
    jtPermutationScan(y, x, permutations = 60, snpPositions = snps, responsePositions = genes,
                      cisDistance = 6e4, threads = threads, missing = missing)
  }
  ref <- run(g, threads = 1)
  expect_identical(ref$snp[1], "snp8")
  for (k in names(sources)) expect_identical(run(sources[[k]]), ref, info = k)
  # undeclared -9 codes: one warning naming the SNPs and the fix
  expect_warning(run(coded, missing = NULL), "pass `missing = -9`", fixed = TRUE)
  # the independent scan reads its windows the same way
  set.seed(10)
  indRef <- jtIndependentScan(y, g, ref, snpPositions = snps, responsePositions = genes,
                              cisDistance = 6e4, permutations = 60)
  set.seed(10)
  expect_identical(jtIndependentScan(y, sources$.bed, ref, snpPositions = snps,
                                     responsePositions = genes, cisDistance = 6e4,
                                     permutations = 60), indRef)
  skip_on_cran()
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  for (k in c("integer", ".bed", "data.frame")) {
    expect_identical(run(sources[[k]], threads = 1), ref, info = paste(k, "on workers"))
  }
})

test_that("shuffles of tied and partly missing responses score as their values sorted afresh", {
  # each shuffle's order is the response's order permuted, not a sort of the
  # shuffled values: a top-1 scan of shuffleColumns()' values is the reference,
  # over SNPs for each kernel (0/1/2, up to 64 levels, up to 4096, beyond)
  # and responses below and above the comparison sort's size
  for (n in c(60L, 300L)) {
    set.seed(n)
    g <- cbind(matrix(rbinom(n * 3, 2, 0.4), n), sample(0:9, n, TRUE),
               sample(0:199, n, TRUE) / 10, rnorm(n))
    g[sample(length(g), 10)] <- NA
    y <- cbind(ties = rpois(n, 2), missing = replace(rnorm(n), sample(n, n / 5), NA),
               both = replace(sample(c(1, 2, 2, 3), n, TRUE), sample(n, 7), NA), one = 4)
    seeds <- matrix(as.double(1:8), 2)
    win <- list(order = seq_len(ncol(g)), lo = rep(1L, 4), hi = rep(ncol(g), 4))
    got <- ordix:::permutationCore(y, ordix:::genotypeSource(g), win, seeds, 60, 2L, NULL)
    for (r in 1:3) {
      m <- ordix:::shuffleColumns(y[, r, drop = FALSE], seeds[, r, drop = FALSE], 60,
                                  withOriginal = TRUE)
      top <- jtScan(m, g, top = 1)
      z <- as.vector(top$statistic)
      perm <- z[-1]
      expect_identical(got$z[r], z[1], info = paste(n, r))
      expect_identical(got$exceed[r], as.double(sum(abs(perm) >= abs(z[1]))), info = paste(n, r))
      # the beta fit takes the shuffles' best p-values by the scan's rule
      expect_identical(c(got$shape1[r], got$shape2[r]),
                       ordix:::fitBetaShapes(as.vector(top$p.value)[-1]), info = paste(n, r))
    }
    # a constant response has no test, nor has any of its shuffles
    expect_true(is.na(got$z[4]) && is.na(got$shape1[4]))
  }
})

test_that("significant pairs refuse thresholds computed for other tests", {
  data(ordixExample, package = "ordix", envir = environment())
  y <- ordixExample$response
  g <- ordixExample$genotype
  genes <- data.frame(response = colnames(y), chr = c("1", "2", "3", "1"),
                      start = c(2e6, 2e7, 3e7, 4e7), end = c(2.1e6, 2.1e7, 3.1e7, 4.1e7))
  set.seed(2)
  perm <- jtPermutationScan(y, g, permutations = 20, snpPositions = ordixExample$map,
                            responsePositions = genes, cisDistance = 2e7)
  scan <- function(...) jtScan(y, g, snpPositions = ordixExample$map, responsePositions = genes,
                               cisDistance = 2e7, ...)
  cis <- scan()
  both <- scan(scope = "both", threshold = c(cis = NA, trans = 0.5))
  other <- perm
  other$response <- paste0(other$response, "_other")
  wider <- jtPermutationScan(y, g, permutations = 20, snpPositions = ordixExample$map,
                             responsePositions = genes, cisDistance = 3e7)
  cases <- list(
    list(both$trans, perm, "`cisScan` is a trans scan, but the thresholds of `permutationTable` are for cis pairs"),
    list(as.data.frame(both$trans), perm, "`cisScan` is a trans table (it has the columns responseChr and responsePos)"),
    list(both, perm, "`cisScan` holds both the cis and the trans parts of a scan; give its cis part, `cisScan$cis`"),
    list(cis, other, "`permutationTable` has none of the responses of `cisScan` (\"geneA\", \"geneB\", \"geneC\" and 1 more)"),
    list(as.data.frame(cis), other, "`permutationTable` has none of the responses of `cisScan`"),
    list(cis, wider, "`permutationTable` was computed over cisDistance = 3e+07 and `cisScan` over cisDistance = 2e+07"),
    list(jtScan(y, g, threshold = 1), perm, "`permutationTable` was computed over cisDistance = 2e+07 and `cisScan` over every SNP (no positions)"))
  for (case in cases) {
    e <- tryCatch(jtSignificantPairs(case[[1]], case[[2]]), error = identity)
    expect_true(startsWith(conditionMessage(e), case[[3]]), info = conditionMessage(e))
    expect_null(conditionCall(e))
  }
  # the same inputs as they belong together, and a table of some responses
  expect_identical(jtSignificantPairs(both$cis, perm), jtSignificantPairs(cis, perm))
  expect_message(part <- jtSignificantPairs(cis, perm[perm$response != "geneA", ]),
                 "1 response of `cisScan` has no row in `permutationTable` (\"geneA\"): no pairs",
                 fixed = TRUE)
  expect_false("geneA" %in% part$response)
})

test_that("phenotype groups: one row per group, calibrated over the group's shuffles", {
  set.seed(3)
  n <- 50
  g <- matrix(rbinom(n * 20, 2, 0.3), n, dimnames = list(NULL, sprintf("rs%02d", 1:20)))
  y <- matrix(rnorm(n * 5), n, dimnames = list(NULL, paste0("e", 1:5)))
  y[, 2] <- y[, 2] + g[, 4]
  set.seed(1)
  single <- jtPermutationScan(y, g, permutations = 50)
  # groups of one are the responses themselves
  set.seed(1)
  alone <- jtPermutationScan(y, g, permutations = 50, groups = colnames(y))
  expect_identical(alone$groupSize, rep(1L, 5))
  expect_equal(alone[names(single)], single, ignore_attr = TRUE)
  set.seed(1)
  grouped <- jtPermutationScan(y, g, permutations = 50,
                               groups = data.frame(id = colnames(y)[5:1],
                                                   group = c("C", "B", "B", "A", "A")))
  expect_identical(grouped$group, c("A", "B", "C"))
  expect_identical(grouped$response, c("e2", "e4", "e5"))
  expect_identical(grouped$groupSize, c(2L, 2L, 1L))
  expect_identical(grouped$z, single$z[c(2, 4, 5)])
  # by hand: group A's two responses shuffled alike from the group's seed,
  # each shuffle's best |J*| over both responses and all SNPs
  set.seed(1)
  seeds <- ordix:::streamSeeds(ordix:::responseStreams(3))
  shuffled <- ordix:::shuffleColumns(y[, 1:2], seeds[, c(1, 1)], 50)
  scan <- jtScan(shuffled, g)
  at <- apply(abs(scan$statistic), 2, which.max)
  best <- abs(scan$statistic)[cbind(at, seq_along(at))]
  bestP <- scan$p.value[cbind(at, seq_along(at))]
  most <- pmax(best[1:50], best[51:100])
  # the beta fit takes the p-value of each shuffle's best pair by the
  # scan's law (these untied pairs of 50 samples: the exact one)
  mostP <- ifelse(best[51:100] > best[1:50], bestP[51:100], bestP[1:50])
  expect_identical(grouped$p.perm[1], (1 + sum(most >= abs(grouped$z[1]))) / 51)
  expect_equal(c(grouped$shape1[1], grouped$shape2[1]), ordix:::fitBetaShapes(mostP))
  expect_equal(grouped$q.value, p.adjust(grouped$p.beta, "BH"))
  # refusals
  expect_error(jtPermutationScan(y, g, permutations = 50, groups = c("A", "B")),
               "`groups` must give one group per response (5)", fixed = TRUE)
  expect_error(jtPermutationScan(y, g, permutations = 50,
                                 groups = data.frame(id = "e1", group = "A")),
               "`groups` gives no group to the responses \"e2\", \"e3\", \"e4\"", fixed = TRUE)
  expect_error(jtPermutationScan(y, g, permutations = 50, groups = colnames(y), stopAfter = 5),
               "`stopAfter` cannot be combined with `groups`", fixed = TRUE)
})
