test_that("bad arguments are refused with a message naming the argument", {
  y <- matrix(rnorm(20), 10, 2)
  g <- matrix(rbinom(30, 2, 0.5), 10, 3)
  cases <- list(
    list(quote(jtScan(y, g, top = -1)), "`top` must be a single whole number >= 0 or NULL, not -1"),
    list(quote(jtScan(y, g, top = 2.5)), "`top` must be a single whole number >= 0 or NULL, not 2.5"),
    list(quote(jtScan(y, g, top = 1:2)), "`top` must be a single whole number >= 0 or NULL, not an integer vector of length 2"),
    list(quote(jtScan(y, g, threads = 0)), "`threads` must be a single whole number >= 1, not 0"),
    list(quote(jtScan(y, g, threads = NA)), "`threads` must be a single whole number >= 1, not NA"),
    list(quote(jtScan(y, g, blockSize = "a")), "`blockSize` must be a single whole number >= 1 or NULL, not \"a\""),
    list(quote(jtScan(y, g, raw = NA)), "`raw` must be TRUE or FALSE, not NA"),
    list(quote(jtScan(y, g, alternative = "up")), "`alternative` must be one of \"two.sided\", \"increasing\", \"decreasing\" (or a unique abbreviation), not \"up\""),
    list(quote(jtScan(letters, g)), "`response` must be a numeric vector, matrix or data frame, not a character vector of length 26"),
    list(quote(jtScan(data.frame(a = 1:10, b = letters[1:10]), g)), "`response` columns must all be numeric; column \"b\" is character"),
    list(quote(jtScan(y, 1:10)), "`genotype` must be a matrix or a matrix-like object with two dimensions, not an integer vector of length 10"),
    list(quote(jtScan(y, matrix("a", 10, 2))), "`genotype` must be a numeric matrix of genotype codes, not a character matrix with dimensions 10 x 2 (\"a\"); code the genotypes as numbers"),
    list(quote(jtScan(y, g[-1, ])), "`response` and `genotype` must have the same samples (rows): `response` has 10, `genotype` has 9"),
    list(quote(jtScan(y, g[, 0])), "`genotype` must have at least one SNP column, not 0")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
})

test_that("samples named differently in the two inputs are refused", {
  y <- matrix(rnorm(6), 3, dimnames = list(c("a", "b", "c"), NULL))
  g <- matrix(c(0, 1, 2), 3, dimnames = list(c("a", "c", "b"), NULL))
  expect_error(jtScan(y, g), "row 2: \"b\" and \"c\"", fixed = TRUE)
  rownames(g) <- c("a", "b", "c")
  expect_s3_class(jtScan(y, g), "jtScan")
})
