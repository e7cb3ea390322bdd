# The command line run as a pipeline runs it: a separate R process on files,
# results read back from the files it wrote, exit codes for user errors.

test_that("each mode runs from files and writes what the R functions return", {
  skip_if_not_installed("BEDMatrix")
  skip_if_not_installed("genio")
  fx <- cliFixture()
  common <- c("--plink", fx$prefix, "--phenotypes", file.path(fx$dir, "expr.bed.gz"),
              "--covariates", file.path(fx$dir, "covariates.txt"), "--threads", "2")
  out <- file.path(fx$dir, "res")
  out2 <- file.path(fx$dir, "grouped")

  run <- runCli(c("cis", common, "--window", "3e5", "--permutations", "50", "--seed", "11",
                  "--out", out), executable = TRUE)
  expect_identical(run$status, 0L, info = run$stderr)
  expect_match(run$stderr, "wrote 4 rows")
  set.seed(11)
  want <- jtPermutationScan(fx$y, fx$g, permutations = 50, covariates = fx$sex,
                            snpPositions = fx$snpPos, responsePositions = fx$positions,
                            cisDistance = 3e5)
  got <- readResult(paste0(out, ".cis.tsv.gz"))
  perm <- want
  attributes(want) <- attributes(want)[c("names", "row.names", "class")]
  expect_equal(got, want, tolerance = 1e-14)
  expect_identical(got$snp, want$snp)
  # independent signals from that table, without a new permutation pass
  run <- runCli(c("independent", common, "--window", "3e5", "--permutations", "50",
                  "--seed", "3", "--fdr", "0.5", "--cis-output", paste0(out, ".cis.tsv.gz"),
                  "--out", out))
  expect_identical(run$status, 0L, info = run$stderr)
  set.seed(3)
  ind <- jtIndependentScan(fx$y, fx$g, perm, covariates = fx$sex, snpPositions = fx$snpPos,
                           responsePositions = fx$positions, cisDistance = 3e5,
                           permutations = 50, fdr = 0.5)
  attributes(ind) <- attributes(ind)[c("names", "row.names", "class")]
  expect_gt(nrow(ind), 0)
  expect_equal(readResult(paste0(out, ".cis_independent.tsv.gz")), ind, tolerance = 1e-14)

  run <- runCli(c("cis-nominal", common, "--window", "3e5", "--out", out))
  expect_identical(run$status, 0L, info = run$stderr)
  want <- as.data.frame(jtScan(fx$y, fx$g, covariates = fx$sex, snpPositions = fx$snpPos,
                               responsePositions = fx$positions, cisDistance = 3e5))
  got <- readResult(paste0(out, ".cis_nominal.tsv.gz"))
  # streamed cis tables carry no FDR (it needs every p-value of the scan)
  want$FDR <- NULL
  expect_equal(got, want, tolerance = 1e-14)
  # the covariates on the raw scale and the frequency filter, as the R
  # arguments take them
  run <- runCli(c("cis-nominal", common, "--window", "3e5", "--covariate-scale", "raw",
                  "--maf-threshold", "0.45", "--out", out))
  expect_identical(run$status, 0L, info = run$stderr)
  raw <- as.data.frame(jtScan(fx$y, fx$g, covariates = fx$sex, snpPositions = fx$snpPos,
                              responsePositions = fx$positions, cisDistance = 3e5,
                              covariateScale = "raw", maf = 0.45))
  raw$FDR <- NULL
  got <- readResult(paste0(out, ".cis_nominal.tsv.gz"))
  expect_gt(nrow(want), nrow(got))
  expect_equal(got, raw, tolerance = 1e-14)
  # phenotype groups from tensorQTL's two-column file
  writeLines(paste(colnames(fx$y), c("A", "A", "B", "B"), sep = "\t"),
             file.path(fx$dir, "groups.txt"))
  run <- runCli(c("cis", common, "--window", "3e5", "--permutations", "50", "--seed", "11",
                  "--groups", file.path(fx$dir, "groups.txt"), "--out", out2))
  expect_identical(run$status, 0L, info = run$stderr)
  set.seed(11)
  grouped <- jtPermutationScan(fx$y, fx$g, permutations = 50, covariates = fx$sex,
                               snpPositions = fx$snpPos, responsePositions = fx$positions,
                               cisDistance = 3e5, groups = c("A", "A", "B", "B"))
  got <- readResult(paste0(out2, ".cis.tsv.gz"))
  attributes(grouped) <- attributes(grouped)[c("names", "row.names", "class")]
  expect_equal(got, grouped, tolerance = 1e-14)

  run <- runCli(c("trans", common, "--window", "3e5", "--threshold", "0.2", "--out", out))
  expect_identical(run$status, 0L, info = run$stderr)
  want <- as.data.frame(jtScan(fx$y, fx$g, covariates = fx$sex, snpPositions = fx$snpPos,
                               responsePositions = fx$positions, cisDistance = 3e5,
                               scope = "trans", threshold = 0.2))
  got <- readResult(paste0(out, ".trans.tsv.gz"))
  expect_gt(nrow(got), 0)
  expect_equal(got, want, tolerance = 1e-14)
  # the planted cis signals are not trans pairs
  expect_false(any(got$snp == "rs5" & got$response == "G1"))

  run <- runCli(c("independent", common, "--permutations", "100", "--seed", "1", "--out", out))
  if (exists("jtIndependentScan", envir = asNamespace("ordix"))) {
    expect_identical(run$status, 0L, info = run$stderr)
    got <- readResult(paste0(out, ".cis_independent.tsv.gz"))
    expect_true(all(c("response", "rank", "snp") %in% names(got)))
    # the planted signals of G1 (rs5) and G3 (rs30) are found
    expect_true(all(c("rs5", "rs30") %in% got$snp[got$rank == 1]))
  } else {
    expect_identical(run$status, 1L)
    expect_match(run$stderr, "not available in this version", fixed = TRUE)
  }
})

test_that("user errors exit with status 1 and say what is wrong", {
  skip_if_not_installed("BEDMatrix")
  skip_if_not_installed("genio")
  fx <- cliFixture()
  out <- file.path(fx$dir, "res")
  bed <- file.path(fx$dir, "expr.bed.gz")
  cases <- list(
    list(c("cis", "--plink", fx$prefix, "--phenotypes", bed, "--out", out, "--windw", "5"),
         "long flag \"windw\" is invalid"),
    list(c("cis", "--plink", fx$prefix, "--phenotypes", file.path(fx$dir, "none.bed"), "--out", out),
         "--phenotypes: \"", "does not exist"),
    list(c("cis-nominal", "--plink", file.path(fx$dir, "nogeno"), "--phenotypes", bed, "--out", out),
         "nogeno.bed\", ", "not found"),
    list(c("cis", "--phenotypes", bed, "--out", out), "--plink is required"),
    list(c("trans", "--plink", fx$prefix, "--phenotypes", bed, "--out", out, "--threshold", "2"),
         "--threshold must be a p-value in (0, 1]"),
    list(c("cis", "--plink", fx$prefix, "--phenotypes", bed, "--out", out,
           "--covariate-scale", "log"), "--covariate-scale must be rank or raw, not \"log\""),
    list(c("trans", "--plink", fx$prefix, "--phenotypes", bed, "--out", out,
           "--maf-threshold", "0.5"), "--maf-threshold must be a frequency in [0, 0.5)"),
    list(c("eqtl", "--plink", fx$prefix), "unknown mode \"eqtl\"")
  )
  for (case in cases) {
    run <- runCli(case[[1]])
    expect_identical(run$status, 1L, info = paste(case[[1]], collapse = " "))
    for (m in case[-1]) expect_match(run$stderr, m, fixed = TRUE)
  }
  expect_false(file.exists(paste0(out, ".cis.tsv.gz")))
  expect_identical(runCli("--help")$status, 0L)
  # the package's own messages (no call) are user errors; a fault deeper down
  # (an error with a call) is an internal one
  expect_identical(ordix:::cliStatus(simpleError("`x` must be ...")), 1L)
  expect_identical(ordix:::cliStatus(tryCatch((1:3)[[5]], error = identity)), 2L)
})
