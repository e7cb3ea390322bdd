# Scans spread over a real SLURM cluster through future.batchtools: CI
# starts a one-node cluster on this machine (.ci/slurm.sh); where it could
# not, the test skips with the reason the script wrote down.

test_that("scans over SLURM jobs are identical to one process, and a failed job is reported with its log", {
  skip_on_cran()
  skip_if_not_installed("future.batchtools")
  skip_if_not_installed("BEDMatrix")
  skip_if_not_installed("genio")
  reason <- slurmUnavailable()
  if (!is.null(reason)) skip(reason)

  set.seed(3)
  n <- 100
  g <- matrix(sample(c(0:2, NA), n * 400, replace = TRUE, prob = c(0.4, 0.35, 0.2, 0.05)), n, 400,
              dimnames = list(sprintf("s%d", 1:n), sprintf("rs%d", 1:400)))
  y <- matrix(rnorm(n * 3), n, 3, dimnames = list(rownames(g), c("A", "B", "C")))
  y[, 2] <- y[, 2] + 0.5 * ifelse(is.na(g[, 50]), 0, g[, 50])
  # a .bed: each job opens the file and reads only its own columns
  bed <- plinkGenotype(g)
  genes <- data.frame(response = colnames(y), chr = "1", start = c(1, 100, 300), end = c(1, 100, 300))
  snps <- data.frame(snp = colnames(g), chr = "1", pos = 1:400)

  ref <- jtScan(y, bed, threshold = 0.05, blockSize = 100)
  set.seed(9)
  refPerm <- jtPermutationScan(y, bed, permutations = 50, snpPositions = snps,
                               responsePositions = genes, cisDistance = 60)

  dir <- tempfile("slurm")
  dir.create(dir)
  # the registry must be on a path the nodes see; here the node is this machine
  oopt <- options(future.cache.path = file.path(dir, ".future"), future.delete = TRUE)
  # batchtools lists running jobs by `squeue --user=$USER`
  if (!nzchar(Sys.getenv("USER"))) {
    Sys.setenv(USER = Sys.info()[["user"]])
    on.exit(Sys.unsetenv("USER"), add = TRUE)
  }
  oplan <- future::plan()
  # bounded: a job that never runs ends the test instead of the CI run
  setTimeLimit(elapsed = 300, transient = TRUE)
  on.exit({
    setTimeLimit(elapsed = Inf)
    future::plan(oplan)
    options(oopt)
  }, add = TRUE)
  template <- system.file("templates", "slurm.tmpl", package = "ordix")
  expect_true(file.exists(template))
  future::plan(future.batchtools::batchtools_slurm, template = template,
               resources = list(ncpus = 1, walltime = 300), workers = 2)

  fit <- jtScan(y, bed, threshold = 0.05, blockSize = 100)
  expect_identical(fit$hits, ref$hits)
  expect_identical(fit$nTests, ref$nTests)
  set.seed(9)
  perm <- jtPermutationScan(y, bed, permutations = 50, snpPositions = snps,
                            responsePositions = genes, cisDistance = 60)
  expect_identical(perm, refPerm)

  # the command line's --slurm: the table of a scan in this process
  fx <- cliFixture()
  out <- file.path(fx$dir, "res")
  run <- runCli(c("trans", "--plink", fx$prefix, "--phenotypes", file.path(fx$dir, "expr.bed.gz"),
                  "--threshold", "0.05", "--slurm", "--jobs", "2", "--out", out))
  expect_identical(run$status, 0L, info = run$stderr)
  expect_match(run$stderr, "SLURM: 2 jobs of 1 CPU", fixed = TRUE)
  future::plan(future::sequential)
  want <- as.data.frame(jtScan(fx$y, fx$g, snpPositions = fx$snpPos,
                               responsePositions = fx$positions, cisDistance = 1e6,
                               scope = "trans", threshold = 0.05))
  expect_equal(readResult(paste0(out, ".trans.tsv.gz")), want, tolerance = 1e-14)

  # a job that dies: the error names the job and carries the end of its log
  broken <- file.path(dir, "broken.tmpl")
  lines <- readLines(template)
  run <- grep("doJobCollection", lines)
  lines[run] <- "echo 'this job fails on purpose' >&2; exit 3"
  writeLines(lines, broken)
  future::plan(future.batchtools::batchtools_slurm, template = broken,
               resources = list(ncpus = 1, walltime = 300), workers = 2)
  err <- tryCatch(jtScan(y, bed, threshold = 0.05, blockSize = 100), error = identity)
  expect_s3_class(err, "error")
  expect_match(conditionMessage(err), "this job fails on purpose", fixed = TRUE)
  expect_match(conditionMessage(err), "expired", fixed = TRUE)
})
