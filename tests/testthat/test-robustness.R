# Bad input at the routine door: each case either fails with an R error or
# gives the result an independent computation gives; none may crash R.
test_that("odd matrices give an error or the brute-force result", {
  set.seed(5)
  y <- matrix(rnorm(12), 6, 2)
  g <- matrix(c(0, 1, 2, 0, 1, 2, 1, 1, 0, 0, 2, 2), 6, 2)
  errors <- list(
    list(NULL, g), list(y, list(1, 2)), list(data.frame(a = letters[1:6], b = 1:6), g),
    list(matrix(letters[1:12], 6), g), list(y, 1:6), list(array(1, c(6, 2, 1)), g),
    list(y, g[1:5, ]), list(y, matrix(0, 0, 2)), list(quote(x), g), list(y, sum)
  )
  for (args in errors)
    for (call in list(serialScan, function(a, b) parallelScan(a, b, FALSE, 3L))) {
      expect_error(call(args[[1]], args[[2]]))
    }
  withInf <- y
  withInf[2, 1] <- Inf
  withInf[5, 2] <- -Inf
  gInf <- g
  gInf[3, 2] <- Inf
  values <- list(
    list(y, g), list(withInf, gInf),
    list(matrix(NA_real_, 6, 2), g), list(y, matrix(NA_real_, 6, 2)),
    list(matrix(1, 6, 2), g), list(y, matrix(1, 6, 2)),
    list(matrix(1.5, 1, 1), matrix(0, 1, 1)), list(y[0, ], g[0, ]),
    list(matrix(as.raw(1:12), 6), g)
  )
  for (args in values) {
    ref <- jtBruteAll(array(as.numeric(args[[1]]), dim(args[[1]])), args[[2]])
    for (res in list(serialScan(args[[1]], args[[2]], standardize = FALSE),
                     parallelScan(args[[1]], args[[2]], FALSE, 4L, 0L, FALSE)))
      expect_identical(res$J, ref$j)
  }
  cplx <- matrix(complex(real = 1:6, imaginary = 1), 6, 1)
  expect_warning(res <- serialScan(cplx, g), "imaginary parts discarded")
  expect_identical(res, serialScan(matrix(1:6 * 1, 6, 1), g))
})

test_that("odd flags and counts give an error or their documented meaning", {
  y <- matrix(c(1, 3, 2, 5, 4, 6), 6, 1)
  g <- matrix(c(0, 0, 1, 1, 2, 2), 6, 1)
  bad <- list(NULL, logical(0), c(TRUE, FALSE), "a", list(TRUE), NA_character_)
  for (b in bad) {
    expect_error(serialScan(y, g, b, 1L))
    expect_error(serialScan(y, g, TRUE, b))
    expect_error(serialScan(y, g, TRUE, 1L, b))
    expect_error(parallelScan(y, g, TRUE, b, 1L))
  }
  for (k in list(-1L, NA_integer_, NA, -0.5 - 1)) {
    expect_error(serialScan(y, g, TRUE, k), "negative extents")
    expect_error(parallelScan(y, g, FALSE, 2L, k), "negative extents")
  }
  top1 <- serialScan(y, g, TRUE, 1L)
  expect_identical(serialScan(y, g, TRUE, 1.99), top1)
  expect_identical(serialScan(y, g, TRUE, TRUE), top1)       # TRUE is 1
  expect_identical(parallelScan(y, g, TRUE, NA, 1L), top1)   # NA threads: one thread
  expect_identical(parallelScan(y, g, TRUE, .Machine$integer.max, 1L), top1)
  expect_identical(parallelScan(y, g, TRUE, -.Machine$integer.max, 1L), top1)
  # a count too big for R's memory fails with R's own message
  expect_error(serialScan(y[, c(1, 1, 1)], g, TRUE, .Machine$integer.max), "cannot allocate")
})

# R's memory and the process's resident size across many calls of f. The
# warm-up is as long as the measure: once earlier work has freed a large
# block, malloc keeps blocks of this test's size in its heap, where the
# first calls' copies leave holes that later ones reuse; a leak keeps growing.
memoryGrowth <- function(f, warmup = 1000, calls = 1000) {
  rss <- function() {
    status <- readLines("/proc/self/status")
    as.numeric(gsub("[^0-9]", "", grep("^VmRSS", status, value = TRUE))) / 1024
  }
  used <- function() sum(gc(full = TRUE)[, 2])
  for (i in seq_len(warmup)) f()
  r0 <- rss()
  u0 <- used()
  for (i in seq_len(calls)) f()
  c(r = used() - u0, rss = rss() - r0)
}

test_that("failing calls leave memory flat, and the check sees a real leak", {
  skip_on_os(c("windows", "mac", "solaris"))
  big <- matrix(1:20000, 2000, 10)      # each call coerces a 160 kB copy
  geno <- matrix(0:1, 2000, 2)
  failing <- list(
    conversion = function() try(serialScan(big, geno, FALSE, 0L, "x"), silent = TRUE),
    refusedByR = function() try(parallelScan(big, geno, TRUE, 4L, -1L), silent = TRUE),
    afterConversion = function() try(serialScan(big, geno[1:5, ]), silent = TRUE)
  )
  for (name in names(failing)) {
    growth <- memoryGrowth(failing[[name]])
    expect_lt(growth[["r"]], 8, label = name)
    if (residentSizeMeaningful()) expect_lt(growth[["rss"]], 40, label = name)
  }
  # positive control: holding on to one 160 kB copy per call (32 MB) is seen
  kept <- list()
  leak <- function() kept[[length(kept) + 1]] <<- big * 1
  expect_gt(memoryGrowth(leak, warmup = 0, calls = 200)[["r"]], 20)
})
