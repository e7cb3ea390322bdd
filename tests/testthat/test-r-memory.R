test_that("an all-pairs result larger than the allowed memory is refused before any work", {
  fx <- smallFixture()
  old <- options(ordix.maxResultBytes = NULL)
  on.exit(options(old))
  bytes <- 8 * 2 * ncol(fx$y) * ncol(fx$g)   # J* and p of 3 x 6 pairs
  options(ordix.maxResultBytes = bytes)
  expect_s3_class(jtScan(fx$y, fx$g, exact = FALSE), "jtScan")
  options(ordix.maxResultBytes = bytes - 1)
  expect_error(jtScan(fx$y, fx$g, exact = FALSE),
               paste("an all-pairs result of 3 responses x 6 SNPs needs 288 bytes (J* and its",
                     "p-value, 8 bytes each per pair), more than the 287 bytes allowed",
                     "(option `ordix.maxResultBytes`); keep only the pairs below a p-value",
                     "with `threshold`"), fixed = TRUE)
  # the raw J is a third matrix
  options(ordix.maxResultBytes = bytes)
  expect_error(jtScan(fx$y, fx$g, raw = TRUE, exact = FALSE), "needs 432 bytes (J*, its p-value and the raw J",
               fixed = TRUE)
  # refused before covariates are even looked at
  options(ordix.maxResultBytes = bytes - 1)
  expect_error(jtScan(fx$y, fx$g, covariates = "nonsense"), "needs 288 bytes", fixed = TRUE)
  # modes that keep only part of the pairs are not limited
  options(ordix.maxResultBytes = 1)
  expect_s3_class(jtScan(fx$y, fx$g, top = 2), "jtScan")
  expect_s3_class(jtScan(fx$y, fx$g, threshold = 0.5), "jtScan")
  options(ordix.maxResultBytes = "lots")
  expect_error(jtScan(fx$y, fx$g), "option `ordix.maxResultBytes` must be a single number of bytes > 0",
               fixed = TRUE)
})

test_that("the default limit is half the physical memory, or a fixed size without /proc/meminfo", {
  info <- tempfile()
  on.exit(unlink(info))
  writeLines(c("MemTotal:       16318712 kB", "MemFree:         1000000 kB"), info)
  expect_identical(ordix:::physicalMemory(info), 16318712 * 1024)
  expect_identical(ordix:::physicalMemory(tempfile()), NA_real_)
  writeLines("nothing useful", info)
  expect_identical(ordix:::physicalMemory(info), NA_real_)
  old <- options(ordix.maxResultBytes = NULL)
  on.exit(options(old), add = TRUE)
  limit <- ordix:::maxResultBytes()
  mem <- ordix:::physicalMemory()
  expect_identical(limit$bytes, if (is.na(mem)) 4 * 1024^3 else mem / 2)
  expect_identical(ordix:::formatBytes(6.7e9), "6.7 GB")
})
