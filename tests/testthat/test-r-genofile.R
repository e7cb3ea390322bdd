test_that("a genotype file gives back the matrix, its names and its missing calls", {
  g <- matrix(c(0L, 1L, 2L, NA, 254L, 0L), 2, 3, dimnames = list(c("a", "b"), c("x", "y", "z")))
  path <- tempfile(fileext = ".gt")
  on.exit(unlink(path))
  gf <- writeGenotypeFile(g, path)
  expect_identical(dim(gf), c(2L, 3L))
  expect_identical(dimnames(genotypeFile(path)), dimnames(g))
  expect_identical(as.matrix(gf), g)
  expect_identical(gf[, c(3, 1), drop = FALSE], g[, c(3, 1), drop = FALSE])
  expect_identical(gf[2, "y"], g[2, "y"])
  expect_identical(writeGenotypeFile(unname(g), path)[, 2], unname(g[, 2]))
  expect_error(writeGenotypeFile(g + 0.5, path), "whole-number codes from 0 to 254", fixed = TRUE)
  expect_error(genotypeFile(tempfile()), "`path` does not exist", fixed = TRUE)
})

test_that("a scan reads a genotype file like the matrix it holds", {
  fx <- smallFixture()
  g <- fx$g[, c(1:3, 5:6)]
  path <- tempfile(fileext = ".gt")
  on.exit(unlink(path))
  ref <- jtScan(fx$y, g, top = 3)
  fit <- jtScan(fx$y, writeGenotypeFile(g, path), top = 3, blockSize = 2)
  fit$call <- ref$call
  expect_identical(fit, ref)
})
