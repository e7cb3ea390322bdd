# Scans dispatched to real future workers on this machine. The workers must
# find this installation of ordix, so they get the session's library paths.
skip_if_not_installed("parallelly")

futureFixture <- function() {
  set.seed(21)
  n <- 60
  g <- matrix(sample(c(0:2, NA), n * 400, TRUE, prob = c(5, 4, 2, 0.3)), n,
              dimnames = list(NULL, sprintf("rs%03d", 1:400)))
  g[, 201:400] <- g[, 1:200]  # equal magnitudes in different blocks
  y <- matrix(round(rnorm(n * 3), 1), n, dimnames = list(NULL, c("x", "y", "z")))
  y[, "x"] <- y[, "x"] + 0.5 * g[, 10]
  list(y = y, g = g)
}

sameScan <- function(a, b) {
  a$call <- b$call <- NULL
  expect_identical(a, b)
}

# A matrix-like genotype that counts the column reads made in this session.
countingGenotype <- function(m) {
  reads <- new.env()
  reads$n <- 0
  registerS3method("dim", "countingGenotype", function(x) dim(unclass(x)$m))
  registerS3method("dimnames", "countingGenotype", function(x) dimnames(unclass(x)$m))
  registerS3method("[", "countingGenotype", function(x, i, j, drop = TRUE) {
    r <- unclass(x)$reads
    r$n <- r$n + 1
    unclass(x)$m[, j, drop = drop]
  })
  structure(list(m = m, reads = reads), class = "countingGenotype")
}

test_that("multisession and cluster plans give the single-process result", {
  fx <- futureFixture()
  ref <- list(all = jtScan(fx$y, fx$g, raw = TRUE), top = jtScan(fx$y, fx$g, top = 6))
  # a PLINK file each worker reads its own columns from, where the packages
  # for it are installed
  onDisk <- fx$g
  if (requireNamespace("genio", quietly = TRUE) && requireNamespace("BEDMatrix", quietly = TRUE)) {
    onDisk <- plinkGenotype(fx$g)
  }
  counting <- countingGenotype(fx$g)

  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  sameScan(jtScan(fx$y, fx$g, raw = TRUE, blockSize = 50), ref$all)
  sameScan(jtScan(fx$y, onDisk, top = 6, blockSize = 50), ref$top)
  # an in-memory genotype is cut into blocks here; the workers get only those
  # (exact p-values would read the listed SNPs once more after the scan)
  sameScan(jtScan(fx$y, counting, top = 6, blockSize = 30, exact = FALSE),
           jtScan(fx$y, fx$g, top = 6, exact = FALSE))
  expect_identical(counting$reads$n, 14)

  cl <- parallelly::makeClusterPSOCK(2, rscript_libs = .libPaths(), verbose = FALSE)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  future::plan(future::cluster, workers = cl)
  sameScan(jtScan(fx$y, onDisk, raw = TRUE, blockSize = 70), ref$all)
  sameScan(jtScan(fx$y, fx$g, top = 6, blockSize = 50), ref$top)
})
