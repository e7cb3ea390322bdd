# Genotype containers: each one, read block by block, must give exactly the
# scan of the plain matrix it holds; file-backed ones also when future
# workers open the file themselves.

containerFixture <- function() {
  set.seed(7)
  n <- 45
  g <- matrix(sample(c(0:2, NA), n * 23, TRUE, prob = c(5, 4, 2, 0.4)), n,
              dimnames = list(sprintf("id%02d", 1:n), sprintf("rs%02d", 1:23)))
  g[cbind(1:23, 1:23)] <- NA      # a missing call in every SNP
  g[, 9] <- 0                     # but this one: one group only, untestable
  y <- matrix(round(rnorm(n * 3), 1), n,
              dimnames = list(rownames(g), c("a", "b", "c")))
  y[, "a"] <- y[, "a"] + g[, 4]
  y[c(2, 30), "b"] <- NA
  list(y = y, g = g)
}

# The containers of `g` that the installed packages can make, by name.
containers <- function(g) {
  out <- list()
  if (requireNamespace("BEDMatrix", quietly = TRUE) && requireNamespace("genio", quietly = TRUE)) {
    out$BEDMatrix <- plinkGenotype(g)
  }
  if (requireNamespace("bigstatsr", quietly = TRUE)) {
    out$FBM <- bigstatsr::as_FBM(unname(g))
    out$FBM.code256 <- code256Genotype(unname(g))
    out$FBM.integer <- bigstatsr::as_FBM(unname(g), type = "integer")
  }
  if (requireNamespace("Matrix", quietly = TRUE)) {
    out$dgeMatrix <- Matrix::Matrix(g, sparse = FALSE)
    out$dgCMatrix <- Matrix::Matrix(g, sparse = TRUE)
  }
  out
}

# Everything but the call; containers without names (FBM) get the default
# ones, so the comparison is of the numbers and the SNP indices.
expectSameScan <- function(fit, ref, info) {
  named <- !is.null(fit$snpNames) && identical(fit$snpNames, ref$snpNames)
  if (!named) {
    for (f in c("statistic", "p.value", "raw", "law")) {
      if (!is.null(fit[[f]]) && is.null(fit$top)) rownames(fit[[f]]) <- rownames(ref[[f]])
    }
    fit$snpNames <- ref$snpNames
    if (!is.null(fit[["snp"]])) fit$snp[] <- ref$snpNames[fit$snpIndex]
  }
  fit$call <- ref$call
  expect_identical(fit, ref, info = info)
}

test_that("every container gives the plain-matrix scan, block by block", {
  pdf(NULL)
  on.exit(dev.off())
  fx <- containerFixture()
  cases <- containers(fx$g)
  skip_if(length(cases) == 0L, "no container package installed")
  ref <- list(all = jtScan(fx$y, fx$g, raw = TRUE), top = jtScan(fx$y, fx$g, top = 4))
  for (name in names(cases)) {
    x <- cases[[name]]
    for (bs in list(NULL, 5L)) {
      info <- paste(name, "blockSize", format(bs))
      expectSameScan(jtScan(fx$y, x, raw = TRUE, blockSize = bs), ref$all, info)
      expectSameScan(jtScan(fx$y, x, top = 4, blockSize = bs), ref$top, info)
    }
    pair <- jtPairPlot(fx$y, x, snp = 4, column = "a", main = "")
    expect_identical(pair$statistic, unname(ref$all$statistic[4, "a"]), info = name)
  }
  # bytes are codes (a raw FBM cannot hold NA, so the calls are filled in)
  full <- fx$g
  full[is.na(full)] <- 1
  bytes <- full
  storage.mode(bytes) <- "raw"
  expect_identical(jtScan(fx$y, bytes)$statistic, jtScan(fx$y, full)$statistic)
  if (!is.null(cases$FBM)) {
    rawFbm <- bigstatsr::FBM(nrow(full), ncol(full), type = "raw", init = as.raw(full))
    expect_identical(unname(jtScan(fx$y, rawFbm)$statistic), unname(jtScan(fx$y, full)$statistic))
  }
  if (!is.null(cases$BEDMatrix)) {
    # the names come from the .fam and .bim
    expect_identical(jtScan(fx$y, cases$BEDMatrix, top = 4)$snp, ref$top$snp)
  }
})

test_that("file-backed containers travel as what reopens them and give the same scan on workers", {
  skip_if_not_installed("parallelly")
  fx <- containerFixture()
  cases <- containers(fx$g)
  cases <- cases[intersect(names(cases), c("BEDMatrix", "FBM", "FBM.code256", "FBM.integer"))]
  skip_if(length(cases) == 0L, "neither BEDMatrix with genio nor bigstatsr installed")
  for (name in names(cases)) {
    src <- ordix:::genotypeSource(cases[[name]])
    expect_true(ordix:::shipsHandle(src), info = name)
    # the path and sizes, not the 45 x 23 cells nor an FBM's class (1 MB)
    expect_lt(length(serialize(src, NULL)), 4000)
  }
  for (x in list(fx$g, as.data.frame(fx$g), Matrix::Matrix(fx$g)))
    expect_false(ordix:::shipsHandle(ordix:::genotypeSource(x)))

  ref <- list(all = jtScan(fx$y, fx$g, raw = TRUE), top = jtScan(fx$y, fx$g, top = 4))
  g9 <- fx$g
  g9[is.na(g9)] <- -9
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  for (name in names(cases)) {
    expectSameScan(jtScan(fx$y, cases[[name]], raw = TRUE, blockSize = 5), ref$all, name)
    expectSameScan(jtScan(fx$y, cases[[name]], top = 4, blockSize = 6), ref$top, name)
  }
  if (requireNamespace("bigstatsr", quietly = TRUE)) {
    # missing codes are applied where the block is read, here on the workers,
    # and the workers' warnings come back as one
    on9 <- bigstatsr::as_FBM(unname(g9))
    expectSameScan(jtScan(fx$y, on9, top = 4, blockSize = 5, missing = -9), ref$top, "FBM -9")
    expect_warning(jtScan(fx$y, on9, top = 4, blockSize = 5),
                   "at 22 SNPs: snp1 (-9), snp2 (-9)", fixed = TRUE)
  }
})

test_that("missing-call codes: NA with `missing`, a warning naming the SNPs without it", {
  pdf(NULL)
  on.exit(dev.off())
  fx <- containerFixture()
  g9 <- fx$g
  g9[is.na(g9)] <- -9
  ref <- jtScan(fx$y, fx$g, raw = TRUE)
  withCode <- jtScan(fx$y, g9, raw = TRUE, missing = c(-9, 99), blockSize = 4)
  withCode$call <- ref$call
  expect_identical(withCode, ref)
  # without it -9 is a fourth, lowest group, as the plain-R count has it
  w <- NULL
  asGroup <- withCallingHandlers(jtScan(fx$y, g9, raw = TRUE, blockSize = 4),
                                 warning = function(cnd) {
                                   w <<- c(w, conditionMessage(cnd))
                                   invokeRestart("muffleWarning")
                                 })
  expect_length(w, 1L)
  expect_match(w, paste("`genotype` has a lowest code far below the others at 22 SNPs:",
                        "rs01 (-9), rs02 (-9), rs03 (-9), rs04 (-9), rs05 (-9) and 17 more."),
               fixed = TRUE)
  expect_match(w, "pass `missing = -9`", fixed = TRUE)
  expect_identical(unname(asGroup$raw), jtBruteAll(fx$y, g9)$j)
  # codes that are a coding, not a missing call, give no warning
  for (codes in list(c(-1, 0, 1), c(-1, 0.5), c(-2, 0, 1, 2), c(-Inf, 0, 1), c(0, 1, 2, 9))) {
    g <- matrix(sample(codes, 45 * 2, TRUE), 45)
    expect_no_warning(jtScan(fx$y, g))
  }
  expect_warning(jtScan(fx$y, cbind(fx$g[, 1], ifelse(is.na(fx$g[, 2]), -3, fx$g[, 2] / 2))),
                 "at 1 SNP: snp2 (-3)", fixed = TRUE)
  # one SNP drawn: the same codes and the same warning
  pair <- jtPairPlot(fx$y, g9, snp = "rs04", column = "a", missing = -9, main = "")
  expect_identical(pair$raw, unname(ref$raw["rs04", "a"]))
  expect_warning(jtPairPlot(fx$y, g9, snp = "rs04", column = "a", main = ""),
                 "at 1 SNP: rs04 (-9)", fixed = TRUE)
})
