# Bad input at the R door. Every case is either refused with a message that
# names the argument at fault, or gives the documented result, checked
# against the plain-R count or against the all-pairs scan. None may crash R
# or leave it unable to scan correctly afterwards.

badInputFixture <- function() {
  # ties, NA, NaN and infinite values in both inputs; codes not 0/1/2
  y <- cbind(a = c(1, 2, 2, Inf, -Inf, NaN, 3, NA, 0.5), b = c(3, 1, 4, 1, 5, 9, 2, 6, 5))
  g <- cbind(c(0, 1, 2, 0, 1, Inf, 2, 1, 0), c(NA, 0, 1, NaN, 2, 1, 0, 2, 1),
             c(-1, -1, 3, 3, 3, -Inf, -1, 3, NA))
  list(y = y, g = g)
}

test_that("jtScan refuses bad arguments with a message naming the argument", {
  fx <- badInputFixture()
  y <- fx$y
  g <- fx$g
  big <- .Machine$integer.max
  odd <- oddGenotype(g, text = 3)
  # each case: the call, and the argument its message must start with
  refused <- list(
    # responses
    list(quote(jtScan(NULL, g)), "response"),
    list(quote(jtScan(list(1, 2), g)), "response"),
    list(quote(jtScan(list(a = as.numeric(1:9)), g)), "response"),
    list(quote(jtScan(data.frame(a = 1:9, b = letters[1:9]), g)), "response"),
    list(quote(jtScan(data.frame(a = factor(1:9)), g)), "response"),
    list(quote(jtScan(matrix(letters[1:18], 9), g)), "response"),
    list(quote(jtScan(matrix(complex(real = 1:18), 9), g)), "response"),
    list(quote(jtScan(complex(real = 1:9), g)), "response"),
    list(quote(jtScan(letters[1:9], g)), "response"),
    list(quote(jtScan(factor(1:9), g)), "response"),
    list(quote(jtScan(as.raw(1:9), g)), "response"),
    list(quote(jtScan(matrix(as.list(1:9), 9), g)), "response"),
    list(quote(jtScan(array(1, c(9, 2, 1)), g)), "response"),
    list(quote(jtScan(sum, g)), "response"),
    list(quote(jtScan(y[, 0], g)), "response"),
    # genotypes
    list(quote(jtScan(y, NULL)), "genotype"),
    list(quote(jtScan(y, list(1, 2))), "genotype"),
    list(quote(jtScan(y, data.frame(a = letters[1:9], b = 1:9))), "genotype"),
    list(quote(jtScan(y, data.frame(a = factor(1:9)))), "genotype"),
    list(quote(jtScan(y, matrix(letters[1:18], 9))), "genotype"),
    list(quote(jtScan(y, matrix(complex(real = 1:18), 9))), "genotype"),
    list(quote(jtScan(y, matrix(as.list(1:9), 9))), "genotype"),
    list(quote(jtScan(y, 1:9)), "genotype"),
    list(quote(jtScan(y, array(1, c(9, 2, 1)))), "genotype"),
    list(quote(jtScan(y, g[, 0])), "genotype"),
    list(quote(jtScan(y, odd, blockSize = 1)), "genotype"),  # third block is text
    # samples
    list(quote(jtScan(y, g[-1, ])), "response` and `genotype"),
    list(quote(jtScan(y[, 1][-9], g)), "response` and `genotype"),
    list(quote(jtScan(data.frame(), g)), "response` and `genotype"),
    list(quote(jtScan(y, data.frame())), "response` and `genotype"),
    list(quote(jtScan(y[0, ], g)), "response` and `genotype"),
    # counts and flags
    list(quote(jtScan(y, g, top = NA)), "top"),
    list(quote(jtScan(y, g, top = NA_integer_)), "top"),
    list(quote(jtScan(y, g, top = NaN)), "top"),
    list(quote(jtScan(y, g, top = 2.5)), "top"),
    list(quote(jtScan(y, g, top = -1)), "top"),
    list(quote(jtScan(y, g, top = integer(0))), "top"),
    list(quote(jtScan(y, g, top = 1:2)), "top"),
    list(quote(jtScan(y, g, top = "1")), "top"),
    list(quote(jtScan(y, g, top = TRUE)), "top"),
    list(quote(jtScan(y, g, top = Inf)), "top"),
    list(quote(jtScan(y, g, top = big + 1)), "top"),
    list(quote(jtScan(y, g, top = list(1))), "top"),
    list(quote(jtScan(y, g, top = 1 + 0i)), "top"),
    list(quote(jtScan(y, g, threads = NA)), "threads"),
    list(quote(jtScan(y, g, threads = NULL)), "threads"),
    list(quote(jtScan(y, g, threads = 0)), "threads"),
    list(quote(jtScan(y, g, threads = -big)), "threads"),
    list(quote(jtScan(y, g, threads = 1.5)), "threads"),
    list(quote(jtScan(y, g, threads = integer(0))), "threads"),
    list(quote(jtScan(y, g, threads = c(1, 2))), "threads"),
    list(quote(jtScan(y, g, threads = TRUE)), "threads"),
    list(quote(jtScan(y, g, threads = "2")), "threads"),
    list(quote(jtScan(y, g, threads = 2 * big)), "threads"),
    list(quote(jtScan(y, g, raw = NA)), "raw"),
    list(quote(jtScan(y, g, raw = NULL)), "raw"),
    list(quote(jtScan(y, g, raw = 1)), "raw"),
    list(quote(jtScan(y, g, raw = "TRUE")), "raw"),
    list(quote(jtScan(y, g, raw = logical(0))), "raw"),
    list(quote(jtScan(y, g, raw = c(TRUE, FALSE))), "raw"),
    list(quote(jtScan(y, g, blockSize = NA)), "blockSize"),
    list(quote(jtScan(y, g, blockSize = 0)), "blockSize"),
    list(quote(jtScan(y, g, blockSize = -1)), "blockSize"),
    list(quote(jtScan(y, g, blockSize = 2.5)), "blockSize"),
    list(quote(jtScan(y, g, blockSize = integer(0))), "blockSize"),
    list(quote(jtScan(y, g, blockSize = 1:2)), "blockSize"),
    list(quote(jtScan(y, g, blockSize = "a")), "blockSize"),
    list(quote(jtScan(y, g, blockSize = 2 * big)), "blockSize"),
    list(quote(jtScan(y, g, alternative = NA)), "alternative"),
    list(quote(jtScan(y, g, alternative = NULL)), "alternative"),
    list(quote(jtScan(y, g, alternative = character(0))), "alternative"),
    list(quote(jtScan(y, g, alternative = c("increasing", "decreasing"))), "alternative"),
    list(quote(jtScan(y, g, alternative = "up")), "alternative"),
    list(quote(jtScan(y, g, alternative = 1)), "alternative")
  )
  for (case in refused) {
    expect_error(eval(case[[1]]), paste0("^`", case[[2]], "`"),
                 info = deparse(case[[1]]))
  }
})

test_that("odd but valid inputs give the plain-R count", {
  fx <- badInputFixture()
  y <- fx$y
  g <- fx$g
  one <- function(v) matrix(v, ncol = 1L)
  tab <- table(1:9, c(1, 1, 2, 2, 3, 3, 1, 2, 3))
  gFile <- g[, 1:2]
  gFile[is.infinite(gFile)] <- NA        # a file holds codes 0 to 254 or NA
  # each case: the response and genotype given to jtScan, and the numeric
  # matrices they stand for
  valid <- list(
    cells = list(y, g, y, g),                                   # NA, NaN, +-Inf
    allMissing = list(cbind(y, NA), cbind(g, NA), cbind(y, NA), cbind(g, NA)),
    constant = list(cbind(y, 4), cbind(g, 1), cbind(y, 4), cbind(g, 1)),
    oneByOne = list(matrix(1.5, 1, 1), matrix(0, 1, 1), matrix(1.5, 1, 1), matrix(0, 1, 1)),
    noSamples = list(y[0, ], g[0, ], y[0, ], g[0, ]),
    vector = list(y[, "b"], g, one(y[, "b"]), g),
    emptyVector = list(numeric(0), g[0, ], matrix(0, 0, 1), g[0, ]),
    logical = list(y > 2, g == 1, (y > 2) + 0, (g == 1) + 0),
    integer = list(matrix(1:18 %% 4L, 9), matrix(c(0L, 1L, 2L), 9, 2),
                   matrix(1:18 %% 4, 9), matrix(c(0, 1, 2), 9, 2)),
    dataFrames = list(as.data.frame(y), as.data.frame(g), y, g),
    logicalColumn = list(data.frame(a = y[, "a"] > 1), g, one((y[, "a"] > 1) + 0), g),
    table = list(y, tab, y, unclass(tab) + 0)
  )
  if (requireNamespace("bigstatsr", quietly = TRUE)) {
    valid$fileBacked <- list(y, bigstatsr::as_FBM(gFile), y, gFile)
  }
  for (name in names(valid)) {
    v <- valid[[name]]
    # a response without spread has a zero variance, which the reference may
    # round below zero (NaN); the scan has no test for such a pair (NA)
    ref <- suppressWarnings(jtBruteAll(v[[3]], v[[4]]))
    flat <- is.nan(ref$jStar)
    ref$j[flat] <- NA
    ref$jStar[flat] <- NA
    for (bs in list(NULL, 1L)) {
      fit <- jtScan(v[[1]], v[[2]], raw = TRUE, blockSize = bs)
      expect_identical(unname(fit$raw), ref$j, info = name)
      expect_equal(unname(fit$statistic), ref$jStar, tolerance = 1e-12, info = name)
      expect_false(any(is.nan(fit$statistic)), info = name)
      expect_identical(unname(is.na(fit$p.value)), is.na(ref$jStar), info = name)
    }
  }
  expect_true(all(is.na(jtScan(cbind(y, 4), g)$statistic[, 3])))
})

test_that("edge values of the counts and flags have their documented meaning", {
  set.seed(21)
  d <- randomPairs(25, 3, 40)
  y <- d$response
  g <- d$genotype
  g[, 5] <- NA        # untestable: never listed
  y[, 3] <- 1         # no spread: J* NaN, ranked after every number
  big <- .Machine$integer.max
  all <- jtScan(y, g)
  # the documented ranking of the all-pairs result: larger |J*| first, equal
  # magnitudes by SNP order, NaN last, untestable pairs not listed
  ranked <- function(z) {
    listed <- which(unname(!is.na(z) | is.nan(z)))
    listed[order(is.nan(z[listed]), -abs(z[listed]), listed)]
  }
  full <- jtScan(y, g, top = big)
  expect_identical(full$top, big)
  for (r in 1:3) {
    o <- ranked(all$statistic[, r])
    expect_identical(full$snpIndex[, r], c(o, rep(NA, 40 - length(o))))
    expect_identical(full$statistic[seq_along(o), r], unname(all$statistic[o, r]))
  }
  # the same list from every way of asking for all SNPs, threads, blocks
  for (args in list(list(top = 40), list(top = 41L), list(top = 1e9, blockSize = 3),
                    list(top = big, threads = big), list(top = big, blockSize = big),
                    list(top = big, threads = 3.0, raw = TRUE))) {
    fit <- do.call(jtScan, c(list(y, g), args))
    expect_identical(fit$snpIndex, full$snpIndex, info = deparse(args))
    expect_identical(fit$statistic, full$statistic, info = deparse(args))
  }
  # top = 0 lists nothing; -0 is 0; a whole double is its integer
  for (k in list(0, -0, 0L)) {
    none <- jtScan(y, g, top = k)
    expect_identical(dim(none$statistic), c(0L, 3L))
    expect_identical(dim(none$snpIndex), c(0L, 3L))
  }
  expect_identical(jtScan(y, g, top = 2)$snpIndex, full$snpIndex[1:2, ])
  # huge thread counts and blocks change nothing in all-pairs mode
  for (args in list(list(threads = big), list(blockSize = big), list(blockSize = 1L)))
    expect_identical(do.call(jtScan, c(list(y, g), args))$statistic, all$statistic)
  # alternative: the default is two-sided; one-sided p-values follow J*
  z <- all$statistic
  ok <- !is.na(z)
  expect_identical(all$alternative, "two.sided")
  # (normal p-values: by the default rule these small tied pairs take the
  # law given their ties)
  normal <- function(...) jtScan(y, g, exact = FALSE, ...)$p.value[ok]
  expect_equal(normal(alternative = "decreasing"), pnorm(z[ok]))
  expect_equal(normal(alternative = "increasing"), pnorm(-z[ok]))
  expect_equal(normal(), 2 * pnorm(-abs(z[ok])))
  expect_null(all$raw)
})

test_that("plots, pair plots and methods refuse bad arguments by name", {
  pdf(NULL)
  on.exit(dev.off())
  fx <- badInputFixture()
  y <- fx$y
  g <- fx$g
  fit <- jtScan(y, g)
  top <- jtScan(y, g, top = 1)
  empty <- jtScan(matrix(NA_real_, 9, 1), g)
  refused <- list(
    list(quote(plot(fit, response = 0)), "`response`"),
    list(quote(plot(fit, response = NA)), "`response`"),
    list(quote(plot(fit, response = NULL)), "`response`"),
    list(quote(plot(fit, response = c(1, 2))), "`response`"),
    list(quote(plot(fit, response = "zz")), "`response`"),
    list(quote(plot(fit, response = 1.5)), "`response`"),
    list(quote(plot(fit, which = "x")), "`which`"),
    list(quote(plot(fit, which = character(0))), "`which`"),
    list(quote(plot(fit, which = NA)), "`which`"),
    list(quote(plot(top, which = "qq")), "top = NULL"),
    list(quote(plot(fit, threshold = 0)), "`threshold`"),
    list(quote(plot(fit, threshold = NA)), "`threshold`"),
    list(quote(plot(fit, threshold = 2)), "`threshold`"),
    list(quote(plot(fit, threshold = c(0.1, 0.2))), "`threshold`"),
    list(quote(plot(fit, positions = 1:2)), "`positions`"),
    list(quote(plot(fit, positions = c("a", "b", "c"))), "`positions`"),
    list(quote(plot(fit, chromosome = 1)), "`chromosome`"),
    list(quote(plot(empty)), "no testable SNP"),
    list(quote(plot(jtScan(y[0, ], g[0, ]))), "no testable SNP"),
    list(quote(jtPairPlot(y, g, snp = 4)), "`snp`"),
    list(quote(jtPairPlot(y, g, snp = NA)), "`snp`"),
    list(quote(jtPairPlot(y, g, snp = "x")), "`snp`"),
    list(quote(jtPairPlot(y, g, column = 3)), "`column`"),
    list(quote(jtPairPlot(y, g, column = c(1, 2))), "`column`"),
    list(quote(jtPairPlot(NULL, g)), "`response`"),
    list(quote(jtPairPlot(letters[1:9], g)), "`response`"),
    list(quote(jtPairPlot(y, NULL)), "`genotype`"),
    list(quote(jtPairPlot(y, list(1, 2))), "`genotype`"),
    list(quote(jtPairPlot(y, letters[1:9])), "`genotype`"),
    list(quote(jtPairPlot(y, complex(real = 1:9))), "`genotype`"),
    list(quote(jtPairPlot(y, array(0, c(9, 1, 1)))), "`genotype`"),
    list(quote(jtPairPlot(y, g[-1, ])), "`response` and `genotype`"),
    list(quote(jtPairPlot(y, rep(NA, 9))), "`response` and its `genotype`"),
    list(quote(jtPairPlot(numeric(0), numeric(0))), "`response` and its `genotype`"),
    list(quote(jtPairPlot(y, g, alternative = "x")), "`alternative`"),
    list(quote(summary(fit, thresholds = 0)), "`thresholds`"),
    list(quote(summary(fit, thresholds = NA)), "`thresholds`"),
    list(quote(summary(fit, thresholds = "a")), "`thresholds`"),
    list(quote(summary(fit, thresholds = numeric(0))), "`thresholds`"),
    list(quote(print(fit, n = NA)), "`n`"),
    list(quote(print(fit, n = "a")), "`n`"),
    list(quote(print(fit, n = -1)), "`n`"),
    list(quote(jtLambda("a")), "`p`"),
    list(quote(jtLambda(NULL)), "`p`"),
    list(quote(jtLambda(2)), "`p`")
  )
  for (case in refused) {
    expect_error(expect_no_warning(eval(case[[1]])), case[[2]], fixed = TRUE,
                 info = deparse(case[[1]]))
  }
  # a pair with infinite or tied values draws and reports the plain-R count
  for (s in 1:3) {
    # graphics warns when a box is drawn from infinite values only
    pair <- suppressWarnings(jtPairPlot(y, g, snp = s, column = "a"))
    ref <- jtBrute(y[, "a"], g[, s])
    expect_identical(pair$raw, ref[["j"]])
    expect_equal(pair$statistic, ref[["jStar"]], tolerance = 1e-12)
  }
  expect_identical(jtPairPlot(rep(1, 9), g[, 1])$p.value, NA_real_)  # no spread
  expect_identical(jtLambda(numeric(0)), NA_real_)
})

test_that("after all the bad input a normal scan is still exact", {
  set.seed(8)
  d <- randomPairs(30, 4, 12)
  ref <- jtBruteAll(d$response, d$genotype)
  for (args in list(list(), list(threads = 3, blockSize = 5))) {
    fit <- do.call(jtScan, c(list(d$response, d$genotype, raw = TRUE), args))
    expect_identical(unname(fit$raw), ref$j)
    expect_equal(unname(fit$statistic), ref$jStar, tolerance = 1e-12)
  }
})
