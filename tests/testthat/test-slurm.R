# Scans spread over a real SLURM cluster through future.batchtools: CI
# starts a one-node cluster on this machine (.ci/slurm.sh); where it could
# not, the test skips with the reason the script wrote down.

test_that("scans over SLURM jobs are identical to one process, and a failed job is reported with its log", {
  skipUnlessSlurm()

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
  template <- slurmSession(dir)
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

test_that("the command line's SLURM jobs: quoted paths, resources checked, jobs cancelled and named on a failure or a signal", {
  skip_on_os("windows")
  skip_if_not_installed("processx")
  skipUnlessSlurm()
  fx <- cliFixture()
  common <- c("--plink", fx$prefix, "--phenotypes", file.path(fx$dir, "expr.bed.gz"))
  queued <- function() {
    suppressWarnings(system2("squeue", c("-h", "-o", "%i"), stdout = TRUE, stderr = FALSE))
  }
  template <- system.file("templates", "slurm.tmpl", package = "ordix")
  # a template whose jobs run `instead` in place of the job's R code
  altered <- function(instead) {
    lines <- readLines(template)
    lines[grep("doJobCollection", lines)] <- instead
    path <- tempfile(fileext = ".tmpl")
    writeLines(lines, path)
    path
  }

  # a folder whose name is shell code, quotes and a SLURM file pattern: a
  # name in the job script, nothing run from it, the log where it belongs
  odd <- file.path(fx$dir, "it's \"a\" $(touch INJECTED); `touch INJECTED` %j")
  dir.create(odd)
  run <- runCli(c("trans", common, "--threshold", "0.05", "--slurm", "--jobs", "2",
                  "--out", file.path(odd, "res")))
  expect_identical(run$status, 0L, info = run$stderr)
  expect_no_match(run$stderr, "too small to be worth sending out", fixed = TRUE)
  want <- as.data.frame(jtScan(fx$y, fx$g, snpPositions = fx$snpPos,
                               responsePositions = fx$positions, cisDistance = 1e6,
                               scope = "trans", threshold = 0.05))
  expect_equal(readResult(file.path(odd, "res.trans.tsv.gz")), want, tolerance = 1e-14)
  expect_false(any(file.exists(file.path(c(getwd(), fx$dir, odd), "INJECTED"))))
  # the run's registries are gone with its success
  expect_identical(list.files(odd, all.files = TRUE, no.. = TRUE), "res.trans.tsv.gz")

  cases <- list(
    # more CPUs than a node has: refused before a job is queued
    list(args = c("cis", common, "--slurm", "--threads", "100000"), status = 1L,
         says = "jobs of 100000 CPUs (--threads) would never start"),
    # a scan too small to send out runs here, and says so
    list(args = c("cis-nominal", common, "--slurm"), status = 0L,
         says = "--slurm: the scan was too small to be worth sending out as jobs and ran here"),
    # one job dies, its sibling waits: the run fails naming the job, and the
    # sibling is cancelled
    list(args = c("cis", common, "--slurm", "--jobs", "2", "--permutations", "20", "--template",
                  altered(paste0("<% if (grepl(\"-1$\", job.name)) { %>echo 'this job fails on ",
                                 "purpose' >&2; exit 3<% } else { %>sleep 300<% } %>"))),
         status = 1L, says = c("this job fails on purpose", "SLURM job ", "cancelled SLURM jobs")),
    # SIGTERM while the jobs wait: they are cancelled
    list(args = c("cis", common, "--slurm", "--jobs", "2", "--permutations", "20", "--template",
                  altered("sleep 300")), status = 143L, signal = tools::SIGTERM,
         says = c("cancelled SLURM jobs", "stopped by SIGTERM"))
  )
  for (case in cases) {
    out <- file.path(tempfile("slurmcli"), "res")
    err <- tempfile()
    p <- startCli(c(case$args, "--out", out), stderr = err)
    if (!is.null(case$signal)) {
      for (i in 1:600) {
        jobs <- ordix:::slurmJobs(file.path(dirname(out), ".ordix-jobs"))
        if (nrow(jobs) >= 2L || !p$is_alive()) break
        Sys.sleep(0.1)
      }
      p$signal(case$signal)
    }
    p$wait(240000)
    info <- paste(case$args, collapse = " ")
    text <- paste(readLines(err), collapse = "\n")
    expect_identical(p$get_exit_status(), case$status, info = paste(info, text))
    for (s in case$says) expect_match(text, s, fixed = TRUE, info = info)
    # every job this run queued is gone from the queue
    ids <- regmatches(text, gregexpr("[0-9]+", sub("^.*cancelled SLURM jobs ([0-9 ]+).*$", "\\1", text)))
    if (grepl("cancelled SLURM jobs", text)) expect_length(intersect(ids[[1]], queued()), 0L)
    if (grepl("SLURM job [0-9]+ \\(registry", text)) {
      log <- sub("^.*SLURM job [0-9]+ \\(registry [^\n]*, log ([^\n]*)\\).*$", "\\1", text)
      expect_true(file.exists(log), info = log)
    }
  }
})
