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

test_that("each scan refuses the arguments it has no use for", {
  y <- matrix(rnorm(20), 10, 2, dimnames = list(NULL, c("u", "v")))
  g <- matrix(rbinom(30, 2, 0.5), 10, 3, dimnames = list(NULL, c("rs1", "rs2", "rs3")))
  snps <- data.frame(snp = colnames(g), chr = "1", pos = 1:3)
  genes <- data.frame(response = colnames(y), chr = "1", start = 1, end = 2)
  cases <- list(
    list(quote(jtScan(y, g, threshold = 0.1, raw = TRUE)),
         "`raw` does not apply to a threshold scan, whose table gives each pair's raw J (column J)"),
    list(quote(jtScan(y, g, cisDistance = 5)),
         "`cisDistance` needs `snpPositions` and `responsePositions`"),
    list(quote(jtScan(y, g, snpPositions = snps, responsePositions = genes, blockSize = 2)),
         paste("`blockSize` applies to scans of all pairs, top lists, thresholds and trans",
               "pairs; a cis scan cuts its work by the windows: leave it out")))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  # the trans part of a scan is cut into blocks
  expect_s3_class(jtScan(y, g, snpPositions = snps, responsePositions = genes, scope = "trans",
                         threshold = 1, cisDistance = 0, blockSize = 2), "jtScan")
})

test_that("samples named differently in the two inputs are refused", {
  y <- matrix(rnorm(6), 3, dimnames = list(c("a", "b", "c"), NULL))
  g <- matrix(c(0, 1, 2), 3, dimnames = list(c("a", "c", "b"), NULL))
  expect_error(jtScan(y, g), "row 2: \"b\" and \"c\"", fixed = TRUE)
  rownames(g) <- c("a", "b", "c")
  expect_s3_class(jtScan(y, g), "jtScan")
})

test_that("rough inputs give the result or a message that names the argument and the fix", {
  set.seed(3)
  ids <- sprintf("id%d", 1:10)
  y <- matrix(rnorm(20), 10, 2, dimnames = list(ids, c("u", "v")))
  g <- matrix(rbinom(30, 2, 0.5), 10, 3, dimnames = list(ids, c("rs1", "rs2", "rs3")))
  gt <- t(g)
  # each case: the call and a part of its message, or of its result
  refused <- list(
    # a misspelt object: R's own message, once, and no promise warnings
    list(quote(jtScan(y, genotyp)), "object 'genotyp' not found"),
    list(quote(jtScan(respons, g)), "object 'respons' not found"),
    list(quote(jtPairPlot(y, genotyp)), "object 'genotyp' not found"),
    list(quote(jtScan(y, matrix(c("AA", "AB", "BB"), 10, 3))),
         "not a character matrix with dimensions 10 x 3 (\"AA\", \"AB\", \"BB\"); code the genotypes as numbers"),
    list(quote(jtScan(y, matrix(c("0/1", "1/1"), 10, 3))), "(\"0/1\", \"1/1\"); code the genotypes as numbers"),
    list(quote(jtScan(y, data.frame(rs1 = c("AA", "AB")))),
         "`genotype` columns must all be numeric codes; column \"rs1\" is character (\"AA\", \"AB\"); code the genotypes"),
    list(quote(jtScan(y, gt)),
         "`genotype` has 3; its columns match the samples of `response`: if `genotype` has SNPs in rows and samples in columns (as MatrixEQTL keeps them), pass t(genotype)"),
    list(quote(jtScan(t(y), g)), "`response` has 2, `genotype` has 10; the columns of `response` match the samples of `genotype`"),
    list(quote(jtScan(factor(1:10), g)),
         "`response` must be a numeric vector, matrix or data frame, not a factor with 10 levels (levels \"1\", \"2\", \"3\", ...); use as.numeric(as.character(x))"),
    list(quote(jtScan(data.frame(u = factor(1:10)), g)), "column \"u\" is a factor (levels"),
    list(quote(jtScan(y, data.frame(rs1 = factor(0:1)))), "`genotype` columns must all be numeric codes; column \"rs1\" is a factor"),
    list(quote(jtScan(as.Date("2020-01-01") + 0:9, g)), "not a Date vector of length 10; use as.numeric(x)"),
    list(quote(jtScan(as.POSIXct("2020-01-01", tz = "UTC") + 0:9, g)), "not a POSIXct vector of length 10"),
    list(quote(jtScan(as.difftime(1:10, units = "hours"), g)), "not a difftime vector of length 10"),
    list(quote(jtScan(data.frame(d = Sys.Date() + 0:9), g)), "column \"d\" is a Date; use as.numeric(x)"),
    list(quote(jtScan(y, `rownames<-`(g, paste0("fam1_", ids)))),
         "`genotype` names its samples FID_IID (\"fam1_id1\") and `response` by IID (\"id1\"); open the .bed with BEDMatrix(path, simple_names = TRUE)"),
    list(quote(jtScan(y, `rownames<-`(g, c(NA, ids[-1])))), "(row 1: \"id1\" and NA (no name))"),
    list(quote(jtScan(y, g, blockSize = 1e12)), "`blockSize` must be at most 2147483647 (the largest integer R indexes with), not 1e+12"),
    list(quote(jtScan(y, g, top = 2^31)), "`top` must be at most 2147483647"),
    list(quote(jtScan(y, g, missing = "-9")), "`missing` must be NULL or a numeric vector of the codes that mean a missing call (such as -9), not \"-9\""),
    list(quote(jtScan(y, g, missing = NA)), "`missing` must be NULL or a numeric vector"),
    list(quote(plot(jtScan(y, g, top = 0))), "the scan was run with top = 0 and lists no SNP: there is nothing to plot")
  )
  pdf(NULL)
  on.exit(dev.off())
  for (case in refused) {
    expect_error(expect_no_warning(eval(case[[1]])), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }

  ref <- jtScan(y, g)
  same <- function(fit) { fit$call <- ref$call; expect_identical(fit, ref) }
  # automatic row names carry no sample identity, in a data frame or a tibble
  autoRows <- as.data.frame(g)
  rownames(autoRows) <- NULL
  same(jtScan(y, autoRows))
  if (requireNamespace("tibble", quietly = TRUE)) same(jtScan(y, tibble::as_tibble(g)))
  expect_identical(rownames(jtScan(unname(y), as.data.frame(g))$statistic), colnames(g))
  # blank and NA column names get the default name of their column
  blank <- jtScan(`colnames<-`(y, c("", "v")), `colnames<-`(g, c("rs1", "", NA)))
  expect_identical(blank$snpNames, c("rs1", "snp2", "snp3"))
  expect_identical(blank$responseNames, c("response1", "v"))
  # unique abbreviations of the alternative, as match.arg() takes them
  for (a in c("two", "inc", "d")) expect_identical(jtScan(y, g, alternative = a)$alternative,
                                                  match.arg(a, c("two.sided", "increasing", "decreasing")))
  # top = 0 lists nothing, in every method
  none <- jtScan(y, g, top = 0)
  expect_identical(dim(none$p.value), c(0L, 2L))
  expect_identical(nrow(as.data.frame(none)), 0L)
  expect_identical(unname(summary(none)$hits[, 1]), c(0L, 0L, 0L))
  expect_output(print(none), "No SNP listed: the scan was run with top = 0.", fixed = TRUE)
})
