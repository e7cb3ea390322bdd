# Failing scans at the R door must leave nothing behind: after a warm-up,
# hundreds of failing jtScan() calls of each kind leave R's memory and the
# resident size flat, and a deliberate retention of the same size is seen.

test_that("failing scans leave memory flat, and the check sees a real retention", {
  skip_on_os(c("windows", "mac", "solaris"))
  set.seed(2)
  n <- 2000
  big <- matrix(sample(0:9, n * 16, TRUE), n, 16)   # each call converts a 256 kB copy
  geno <- matrix(sample(0:2, n * 4, TRUE), n, 4)
  readFails <- oddGenotype(geno, fail = 2)          # block 1 is scanned first
  textBlock <- oddGenotype(geno, text = 2)
  failing <- list(
    refusedBeforeConversion = function() jtScan(as.character(big), geno),
    refusedAfterConversion = function() jtScan(big, geno, top = -1),
    samplesAfterConversion = function() jtScan(big, geno[-1, ]),
    blockReadFails = function() jtScan(big, readFails, blockSize = 1, top = 2),
    blockIsText = function() jtScan(big, textBlock, blockSize = 1, threads = 2)
  )
  if (hookBuildR()) {
    # a response column starting -1e300 fails its allocation inside the
    # parallel loop, after the other columns' threads have started
    hooked <- big * 1
    hooked[1, 7] <- -1e300
    failing$insideParallelLoop <- function() jtScan(hooked, geno, blockSize = 2, threads = 3)
  }
  # the later a call fails the more it costs; even the fewest calls would
  # hold 15 MB if each kept its converted response, 5 MB in each third
  calls <- c(refusedBeforeConversion = 600, refusedAfterConversion = 600,
             samplesAfterConversion = 90, blockReadFails = 60, blockIsText = 60,
             insideParallelLoop = 60)
  for (name in names(failing)) {
    f <- failing[[name]]
    expect_error(f(), info = name)
    growth <- callGrowth(function() try(f(), silent = TRUE), warmup = 10,
                         calls = calls[[name]])
    if (nzchar(Sys.getenv("ORDIX_REPORT_FIGURES"))) {
      message(sprintf("%s: %d calls, R %+.2f MB, resident %+.2f MB in the quietest third", name,
                      calls[[name]], growth[["r"]], growth[["rss"]]))
    }
    expect_lt(growth[["r"]], 8, label = name)
    if (residentSizeMeaningful()) expect_lt(growth[["rss"]], 3, label = name)
  }
  # positive control: keeping one converted copy per call (256 kB, 38 MB in
  # all) shows in both measures. It runs in a fresh R process: in this one
  # the allocator may hand the retained copies pages that earlier tests
  # freed, which would hide them from the resident size.
  skip_if_not_installed("callr")
  control <- callr::r(function(big, geno, residentMB, usedMB, callGrowth) {
    library(ordix)
    environment(callGrowth) <- environment()  # finds the probes passed in
    kept <- list()
    retain <- function() {
      try(jtScan(big, geno, top = -1), silent = TRUE)
      kept[[length(kept) + 1L]] <<- big * 1
    }
    rss0 <- residentMB()
    growth <- callGrowth(retain, warmup = 0, calls = 150)
    c(growth, rssTotal = residentMB() - rss0)
  }, args = list(big = big, geno = geno, residentMB = residentMB, usedMB = usedMB,
                 callGrowth = callGrowth), libpath = .libPaths())
  if (nzchar(Sys.getenv("ORDIX_REPORT_FIGURES"))) {
    message(sprintf("retention control: 150 calls, R %+.2f MB, resident %+.2f MB in all",
                    control[["r"]], control[["rssTotal"]]))
  }
  expect_gt(control[["r"]], 30)
  if (residentSizeMeaningful()) expect_gt(control[["rssTotal"]], 10)
  # and the session still scans correctly
  d <- randomPairs(20, 3, 6)
  expect_identical(unname(jtScan(d$response, d$genotype, raw = TRUE, threads = 2)$raw),
                   jtBruteAll(d$response, d$genotype)$j)
})
