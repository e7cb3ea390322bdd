y <- matrix(c(1, 2, 3, 4, 5, 6), 6, 1)
g <- matrix(c(0, 0, 1, 1, 2, 2), 6, 1)

# Every failure of the entry as an R condition: message, classes, the call of
# the R function that called the routine, and no C++ stack.
entryErrors <- list(
  list(args = list(1:3, g), class = "Rcpp::not_a_matrix", msg = "Not a matrix."),
  list(args = list(y, array(0, c(6, 1, 1))), class = "Rcpp::not_a_matrix", msg = "Not a matrix."),
  list(args = list(data.frame(a = 1:6), g), class = "Rcpp::not_compatible",
       msg = "Not compatible with requested type: [type=list; target=double]."),
  list(args = list(matrix("a", 6, 1), g), class = "Rcpp::not_compatible",
       msg = "Not compatible with requested type: [type=character; target=double]."),
  list(args = list(y, NULL), class = "Rcpp::not_compatible",
       msg = "Not compatible with requested type: [type=NULL; target=double]."),
  list(args = list(y, g, c(TRUE, FALSE)), class = "Rcpp::not_compatible",
       msg = "Expecting a single value: [extent=2]."),
  list(args = list(y, g, "yes"), class = "Rcpp::not_compatible",
       msg = "Not compatible with requested type: [type=character; target=logical]."),
  list(args = list(y, g, FALSE, integer(0)), class = "Rcpp::not_compatible",
       msg = "Expecting a single value: [extent=0]."),
  list(args = list(y, g, FALSE, list(1)), class = "Rcpp::not_compatible",
       msg = "Not compatible with requested type: [type=list; target=integer]."),
  list(args = list(y, g, FALSE, 0L, NULL), class = "Rcpp::not_compatible",
       msg = "Expecting a single value: [extent=0]."),
  # with several bad arguments the last one is reported
  list(args = list(1:3, g, FALSE, 0L, c(TRUE, TRUE, TRUE)), class = "Rcpp::not_compatible",
       msg = "Expecting a single value: [extent=3]."),
  list(args = list(y, g[1:4, , drop = FALSE]), class = "std::invalid_argument",
       msg = paste("genotypeMat has 4 rows but responseMat has 6:",
                   "every response row needs a genotype row for the same sample"))
)

test_that("conversion failures become R conditions with Rcpp's classes and the caller's call", {
  for (case in entryErrors) {
    a <- case$args
    full <- list(a[[1]], a[[2]], if (length(a) > 2) a[[3]] else FALSE,
                 if (length(a) > 3) a[[4]] else 0L, if (length(a) > 4) a[[5]] else TRUE)
    for (routine in c("serial", "parallel")) {
      e <- if (routine == "serial") {
        tryCatch(serialScan(full[[1]], full[[2]], full[[3]], full[[4]], full[[5]]),
                 error = identity)
      } else {
        tryCatch(parallelScan(full[[1]], full[[2]], full[[3]], 2L, full[[4]], full[[5]]),
                 error = identity)
      }
      info <- paste(routine, case$msg)
      expect_identical(conditionMessage(e), case$msg, info = info)
      expect_identical(class(e), c(case$class, "C++Error", "error", "condition"), info = info)
      expect_identical(names(unclass(e)), c("message", "call", "cppstack"), info = info)
      expect_identical(conditionCall(e)[[1]], as.name(paste0(routine, "Scan")), info = info)
      expect_null(e$cppstack, info = info)
    }
  }
  e <- tryCatch(parallelScan(y, g, FALSE, "many"), error = identity)
  expect_identical(conditionMessage(e),
                   "Not compatible with requested type: [type=character; target=integer].")
})

test_that("arguments are converted as R coerces them", {
  ref <- serialScan(y, g, TRUE, 1L)
  yi <- matrix(1:6, 6, 1)
  gl <- matrix(c(FALSE, FALSE, TRUE, TRUE, TRUE, TRUE), 6, 1)
  yiCopy <- yi
  expect_identical(serialScan(yi, g, TRUE, 1L), ref)
  expect_identical(yi, yiCopy)
  expect_identical(serialScan(y, gl), serialScan(y, gl * 1))
  expect_identical(serialScan(y, g, NA, 1L), ref)            # NA counts as TRUE
  expect_identical(names(serialScan(y, g, 0, 1L)), "J")      # 0 is FALSE
  expect_identical(serialScan(y, g, TRUE, 1.9), ref)         # fraction dropped
  expect_identical(serialScan(y, g, TRUE, 1L, 1L), ref)
})

test_that("R's own errors below the routine keep R's message", {
  for (top in c(TRUE, FALSE)) {
    expect_error(serialScan(y, g, top, -1L), "negative extents to matrix", fixed = TRUE)
    expect_error(serialScan(y, g, top, NA_integer_), "negative extents to matrix", fixed = TRUE)
    expect_error(parallelScan(y, g, top, 2L, -3L), "negative extents to matrix", fixed = TRUE)
  }
  # 2^31 - 1 rows by 8 columns is more than R will allocate
  expect_error(serialScan(y[, rep(1, 8)], g, FALSE, .Machine$integer.max), "cannot allocate")
  expect_error(.Call(ordix:::ordix_ordixmp, y, g, FALSE, 0L, TRUE),
               "Incorrect number of arguments (5), expecting 6 for 'ordix_ordixmp'", fixed = TRUE)
  # the routines still work afterwards
  expect_identical(serialScan(y, g, TRUE, 1L)$gSnipID, matrix(0, 1, 1))
})

test_that("failing calls in a row leave nothing preserved", {
  big <- matrix(1:20000, 2000, 10)   # coerced to a 160 kB double copy on each call
  geno <- matrix(0:1, 2000, 2)
  fail <- list(
    function() try(serialScan(big, geno, FALSE, -1L), silent = TRUE),
    function() try(parallelScan(big, geno, TRUE, 2L, NA_integer_), silent = TRUE),
    function() try(serialScan(big, geno, FALSE, 0L, "x"), silent = TRUE),
    function() try(serialScan(big, geno[1:10, ], FALSE, 0L), silent = TRUE)
  )
  used <- function() sum(gc(full = TRUE)[, 2])   # Ncells + Vcells, in MB
  for (f in fail) {
    for (i in 1:50) f()
    before <- used()
    for (i in 1:1000) f()
    # a preserved copy per call would hold 160 MB
    expect_lt(used() - before, 10)
  }
})
