test_that("an atomic write leaves the earlier file whole when it fails, and no temporary", {
  dir <- tempfile("atomic")
  dir.create(dir)
  path <- file.path(dir, "out.tsv")
  writeLines("earlier", path)
  expect_error(ordix:::writeAtomically(path, function(tmp) {
    writeLines("half", tmp)
    stop("interrupted")
  }), "interrupted")
  expect_identical(readLines(path), "earlier")
  # a warning of the writer (a full disk, say) is a failure, not a success
  expect_error(ordix:::writeAtomically(path, function(tmp) {
    writeLines("half", tmp)
    warning("no space left on device")
  }), "no space left")
  expect_identical(readLines(path), "earlier")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "out.tsv")
  ordix:::writeAtomically(path, function(tmp) writeLines("new", tmp))
  expect_identical(readLines(path), "new")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "out.tsv")
})

test_that("a file stamp refuses a file changed since", {
  path <- tempfile()
  writeLines("a", path)
  stamp <- ordix:::fileStamp(path)
  expect_true(ordix:::checkFileStamp(stamp))
  writeLines(c("a", "b"), path)
  expect_error(ordix:::checkFileStamp(stamp, "the hits file"), "has changed")
  unlink(path)
  expect_error(ordix:::checkFileStamp(stamp), "no longer exists")
})

test_that("chromosome names match across naming styles, with a warning", {
  cases <- list(c("chr1", "1"), c("CHR2", "2"), c("chrX", "X"), c("x", "X"), c("chrM", "MT"),
                c("M", "MT"), c("MT", "MT"), c("chr10_random", "10_random"), c("23", "23"))
  for (cs in cases) expect_identical(ordix:::normalizeChromosome(cs[1]), cs[2])
  expect_warning(m <- ordix:::matchChromosomes(c("chr1", "chr2"), c("1", "2", "3"), "`a`", "`b`"),
                 "\"chr1\" and \"1\"")
  expect_identical(m$a, c("1", "2"))
  expect_silent(ordix:::matchChromosomes(c("1", "2"), c("1", "3"), "`a`", "`b`"))
})
