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

test_that("a threshold that keeps most pairs is refused past its bound, and warned of when large", {
  fx <- smallFixture()
  old <- options(ordix.maxHitBytes = NULL)
  on.exit(options(old))
  # 3 x 6 pairs; at threshold 0.5 about 9 rows of 240 bytes while put together
  options(ordix.maxHitBytes = 9 * 240)
  expect_s3_class(jtScan(fx$y, fx$g, threshold = 0.5), "jtScan")
  msg <- paste("threshold = 1 keeps about 18 of the 18 pairs where they have no effect, a table",
               "of 4.3 kB in memory, more than the 2.2 kB allowed (option `ordix.maxHitBytes`);",
               "give a smaller threshold")
  expect_error(jtScan(fx$y, fx$g, threshold = 1), msg, fixed = TRUE)
  # before the covariates are looked at, and in a trans scan before its cis part
  expect_error(jtScan(fx$y, fx$g, threshold = 1, covariates = "nonsense"), msg, fixed = TRUE)
  snps <- data.frame(snp = colnames(fx$g), chr = "1", pos = seq_len(ncol(fx$g)))
  genes <- data.frame(response = colnames(fx$y), chr = "1", start = 1, end = 1)
  expect_error(jtScan(fx$y, fx$g, snpPositions = snps, responsePositions = genes,
                      scope = "both", threshold = c(cis = NA, trans = 1),
                      file = c(cis = "no/such/folder/cis.tsv")),
               msg, fixed = TRUE)
  # written to a file, only the p-values and FDR stay in memory
  file <- tempfile(fileext = ".tsv")
  expect_s3_class(jtScan(fx$y, fx$g, threshold = 1, file = file), "jtScan")
  # the sizes by hand: 85 bytes a row in memory (240 at the peak), a file's
  # 64 staged bytes a row and 40 of gzip text
  options(ordix.maxHitBytes = NULL)
  expect_warning(ordix:::checkHitVolume(1, 4e6, NULL),
                 paste("threshold = 1 keeps about 4,000,000 of the 4,000,000 pairs where they",
                       "have no effect: a table of about 340.0 MB in memory (960.0 MB while it is",
                       "put together)"), fixed = TRUE)
  expect_warning(ordix:::checkHitVolume(0.5, 8e6, "x.tsv.gz"),
                 "about 416.0 MB on disk beside \"x.tsv.gz\" while it is written", fixed = TRUE)
  expect_silent(ordix:::checkHitVolume(1e-5, 1e9, NULL))
})
