test_that("every thread count gives the serial result, bit for bit", {
  set.seed(11)
  threads <- c(-3L, 0L, 1L, 2L, 3L, 4L, 7L, 16L, 1000000L, .Machine$integer.max)
  for (nResponses in c(0, 1, 3, 10, 13)) {
    d <- randomPairs(15, nResponses, 9, levels = c(0, 1, 2, 3), missing = 0.15)
    for (top in c(FALSE, TRUE)) for (st in c(TRUE, FALSE)) {
      ref <- serialScan(d$response, d$genotype, top, 4L, st)
      for (n in threads)
        expect_identical(parallelScan(d$response, d$genotype, top, n, 4L, st), ref,
                         info = sprintf("%d columns, %d threads", nResponses, n))
    }
  }
})

# Test builds compiled with the fault hook make a response column whose first
# cell is -1e300 fail its allocation, and one starting -2e300 throw a
# non-standard exception.
hookBuild <- function() {
  inherits(try(serialScan(matrix(-1e300, 2, 1), matrix(0:1, 2, 1)), silent = TRUE),
           "try-error")
}

test_that("a failure inside the parallel loop is raised after it, with no partial result", {
  skip_if_not(hookBuild(), "built without the fault hook")
  set.seed(3)
  d <- randomPairs(20, 12, 6)
  bad <- d$response
  bad[1, 8] <- -1e300
  for (n in c(1L, 3L, 12L)) for (top in c(FALSE, TRUE)) {
    e <- tryCatch(parallelScan(bad, d$genotype, top, n, 2L), error = identity)
    expect_identical(class(e), c("std::bad_alloc", "C++Error", "error", "condition"))
    expect_identical(conditionMessage(e), "std::bad_alloc")
    expect_identical(conditionCall(e)[[1]], as.name("parallelScan"))
  }
  e <- tryCatch(serialScan(bad, d$genotype), error = identity)
  expect_identical(class(e)[1], "std::bad_alloc")
  bad[1, 2] <- -2e300
  expect_error(parallelScan(bad, d$genotype, FALSE, 4L), "c++ exception (unknown reason)",
               fixed = TRUE)
  expect_error(serialScan(bad, d$genotype), "c++ exception (unknown reason)", fixed = TRUE)
  # nothing lingers: the next scans are correct
  expect_identical(parallelScan(d$response, d$genotype, TRUE, 4L, 3L),
                   serialScan(d$response, d$genotype, TRUE, 3L))
})

test_that("a thread limit or default from the environment changes nothing", {
  skip_if_not_installed("callr")
  set.seed(4)
  d <- randomPairs(12, 9, 7)
  ref <- serialScan(d$response, d$genotype, TRUE, 3L)
  for (env in list(c(OMP_THREAD_LIMIT = "2"), c(OMP_NUM_THREADS = "3", OMP_DYNAMIC = "true"))) {
    got <- callr::r(function(y, g) {
      scan <- function(n) .Call(ordix:::ordix_ordixmp, y, g, TRUE, n, 3L, TRUE)
      list(scan(8L), scan(1L), scan(0L))
    }, args = list(d$response, d$genotype), env = c(callr::rcmd_safe_env(), env))
    for (res in got) expect_identical(res, ref)
  }
})
