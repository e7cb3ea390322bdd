# Scans resumed from the chunks an earlier run left in a checkpoint folder:
# the result must be identical() to the same scan in one go, whatever was
# interrupted, and a folder must never lend its chunks to another scan.

checkpointData <- function(nSnps = 300) {
  set.seed(11)
  n <- 80
  g <- matrix(sample(c(0:2, NA), n * nSnps, replace = TRUE, prob = c(0.45, 0.35, 0.15, 0.05)),
              n, nSnps, dimnames = list(sprintf("s%d", 1:n), sprintf("rs%d", seq_len(nSnps))))
  y <- matrix(rnorm(n * 3), n, 3, dimnames = list(rownames(g), c("A", "B", "C")))
  y[, 2] <- y[, 2] + 0.6 * ifelse(is.na(g[, 120]), 0, g[, 120])
  list(g = g, y = y, snps = data.frame(snp = colnames(g), chr = rep(c("1", "2"), each = nSnps / 2),
                                       pos = rep(seq_len(nSnps / 2) * 1e4, 2)),
       genes = data.frame(response = colnames(y), chr = c("1", "1", "2"),
                          start = c(2e5, 9e5, 4e5), end = c(2e5, 9e5, 4e5)))
}

# the result without the call, which names the checkpoint argument
sameScan <- function(a, b) {
  strip <- function(x) {
    x <- unclass(x)
    # a file written again has a new modification time
    x[setdiff(names(x), c("call", "fileStamps"))]
  }
  expect_identical(strip(a), strip(b))
}

# chunks `k` fail once in the next scan (future workers see the folder of
# faults set before they started)
failChunks <- function(k, dir = tempfile("faults")) {
  dir.create(dir, showWarnings = FALSE)
  file.create(file.path(dir, sprintf("fail-%d", k)))
  Sys.setenv(ORDIX_CHUNK_FAULTS = dir)
  dir
}

test_that("every block scan resumes from its finished chunks to the result of one run", {
  d <- checkpointData()
  on.exit(Sys.unsetenv("ORDIX_CHUNK_FAULTS"), add = TRUE)
  hits <- tempfile(fileext = ".tsv.gz")
  cases <- list(
    list(name = "all pairs, raw J", args = list(raw = TRUE)),
    list(name = "top 4", args = list(top = 4, exact = TRUE)),
    list(name = "threshold", args = list(threshold = 0.05)),
    list(name = "threshold to a file", args = list(threshold = 0.05, file = hits)),
    list(name = "trans", args = list(threshold = 0.05, scope = "trans", snpPositions = d$snps,
                                     responsePositions = d$genes, cisDistance = 2e5)))
  for (case in cases) {
    scan <- function(...) do.call(jtScan, c(list(d$y, d$g, blockSize = 50), case$args, list(...)))
    ref <- scan()
    refFile <- if (!is.null(case$args$file)) readLines(hits)
    dir <- tempfile("ck")
    failChunks(4)
    err <- tryCatch(scan(checkpoint = dir), error = conditionMessage)
    expect_identical(err, "chunk 4 failed (a fault made for the tests)", info = case$name)
    # the three chunks before it were kept, the manifest with them
    expect_identical(sort(list.files(dir)),
                     c(sprintf("chunk-%06d", 1:3), "manifest"), info = case$name)
    expect_message(again <- scan(checkpoint = dir),
                   sprintf("resuming the scan in \"%s\": 3 of 6 chunks are done",
                           normalizePath(dir)), fixed = TRUE)
    sameScan(again, ref)
    if (!is.null(refFile)) expect_identical(readLines(hits), refFile, info = case$name)
    # a scan that returned leaves no folder behind
    expect_false(dir.exists(dir), info = case$name)
  }
})

test_that("a chunk cut short, or the session killed mid-scan, is scanned again", {
  skip_on_cran()
  skip_if_not_installed("callr")
  d <- checkpointData()
  ref <- jtScan(d$y, d$g, threshold = 0.05, blockSize = 50)
  dir <- tempfile("ck")
  # the session dies (SIGKILL) right after it wrote chunk 3
  killed <- tryCatch(callr::r(function(y, g, dir) {
    library(ordix)
    trace(ordix:::chunkWrite, exit = quote(if (k == 3L) tools::pskill(Sys.getpid(), 9L)),
          where = asNamespace("ordix"), print = FALSE)
    jtScan(y, g, threshold = 0.05, blockSize = 50, checkpoint = dir)
  }, list(y = d$y, g = d$g, dir = dir), libpath = .libPaths()), error = function(e) "killed")
  expect_identical(killed, "killed")
  expect_identical(sort(list.files(dir)), c(sprintf("chunk-%06d", 1:3), "manifest"))
  # a chunk cut short (a full disk, a copy of the folder taken mid-write)
  chunk <- file.path(dir, "chunk-000002")
  writeBin(readBin(chunk, "raw", file.size(chunk) - 5L), chunk)
  again <- suppressMessages(jtScan(d$y, d$g, threshold = 0.05, blockSize = 50, checkpoint = dir))
  sameScan(again, ref)
})

test_that("a folder holding another scan's chunks, and cis scans, are refused", {
  d <- checkpointData()
  on.exit(Sys.unsetenv("ORDIX_CHUNK_FAULTS"), add = TRUE)
  dir <- tempfile("ck")
  failChunks(2)
  expect_error(jtScan(d$y, d$g, threshold = 0.05, blockSize = 50, checkpoint = dir), "chunk 2")
  other <- sprintf(paste0("`checkpoint`: the folder \"%s\" holds the chunks of another scan ",
                          "(other inputs, settings or ordix version); remove it, or name a ",
                          "new folder"), normalizePath(dir))
  y2 <- d$y
  y2[1, 1] <- y2[1, 1] + 1e-9
  g2 <- d$g
  g2[5, 7] <- if (is.na(g2[5, 7]) || g2[5, 7] != 0) 0 else 1
  for (changed in list(list(threshold = 0.01), list(y = y2), list(g = g2),
                       list(alternative = "increasing"))) {
    args <- utils::modifyList(list(y = d$y, g = d$g, threshold = 0.05, blockSize = 50), changed)
    expect_error(jtScan(args$y, args$g, threshold = args$threshold, blockSize = args$blockSize,
                        alternative = if (is.null(args$alternative)) "two.sided" else args$alternative,
                        checkpoint = dir),
                 other, fixed = TRUE)
  }
  expect_error(jtScan(d$y, d$g, threshold = 0.05, blockSize = 60, checkpoint = dir),
               sprintf(paste0("`checkpoint`: the chunks in \"%s\" are blocks of 50 SNPs; give ",
                              "blockSize = 50 (or leave it out) to resume, or name a new folder"),
                       normalizePath(dir)), fixed = TRUE)
  expect_error(jtScan(d$y, d$g, snpPositions = d$snps, responsePositions = d$genes,
                      checkpoint = tempfile()),
               paste("`checkpoint` keeps the chunks of all-pairs, top, threshold and trans scans;",
                     "a cis scan runs whole: leave it out, or use scope = \"trans\""), fixed = TRUE)
  expect_error(jtScan(d$y, d$g, checkpoint = c("a", "b")),
               "`checkpoint` must be a single folder path or NULL", fixed = TRUE)
})

test_that("failed future jobs are sent again, and a chunk that keeps failing stops the scan", {
  skip_on_cran()
  skip_if_not_installed("future")
  d <- checkpointData()
  ref <- jtScan(d$y, d$g, threshold = 0.05, blockSize = 50)
  faults <- failChunks(c(2, 5))
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit({
    future::plan(oplan)
    Sys.unsetenv("ORDIX_CHUNK_FAULTS")
  }, add = TRUE)
  fit <- jtScan(d$y, d$g, threshold = 0.05, blockSize = 50, checkpoint = tempfile("ck"))
  sameScan(fit, ref)
  expect_length(list.files(faults), 0L)

  dir <- tempfile("ck")
  failChunks(3, faults)
  old <- options(ordix.chunkRetries = 0L)
  on.exit(options(old), add = TRUE)
  err <- tryCatch(jtScan(d$y, d$g, threshold = 0.05, blockSize = 50, checkpoint = dir),
                  error = conditionMessage)
  expect_match(err, "chunk 3 of 6 failed 1 time, last: chunk 3 failed (a fault made for the tests)",
               fixed = TRUE)
  expect_match(err, sprintf("The 5 finished chunks are kept in \"%s\": run the same scan again",
                            normalizePath(dir)), fixed = TRUE)
  sameScan(suppressMessages(jtScan(d$y, d$g, threshold = 0.05, blockSize = 50,
                                   checkpoint = dir)), ref)

  # a scan begun in this session and resumed on the workers keeps its
  # blocks, which the default would cut by the workers
  future::plan(future::sequential)
  dir <- tempfile("ck")
  failChunks(1, faults)
  expect_error(jtScan(d$y, d$g, threshold = 0.05, checkpoint = dir), "chunk 1")
  future::plan(future::multisession, workers = 2)
  sameScan(suppressMessages(jtScan(d$y, d$g, threshold = 0.05, checkpoint = dir)), ref)
})

test_that("ordix trans --resume finishes what a failed run left", {
  skip_on_cran()
  skip_if_not_installed("genio")
  fx <- cliFixture()
  out <- file.path(fx$dir, "res")
  args <- c("trans", "--plink", fx$prefix, "--phenotypes", file.path(fx$dir, "expr.bed.gz"),
            "--threshold", "0.2", "--out", out)
  whole <- runCli(args)
  expect_identical(whole$status, 0L, info = whole$stderr)
  want <- readLines(paste0(out, ".trans.tsv.gz"))
  unlink(paste0(out, ".trans.tsv.gz"))
  # a run that fails part-way leaves its chunks; one default block of 40
  # SNPs is one chunk here, so fail the first
  faults <- failChunks(1)
  on.exit(Sys.unsetenv("ORDIX_CHUNK_FAULTS"), add = TRUE)
  failed <- runCli(args)
  expect_false(failed$status == 0L)
  expect_true(file.exists(file.path(paste0(out, ".trans.chunks"), "manifest")))
  resumed <- runCli(c(args, "--resume"))
  expect_identical(resumed$status, 0L, info = resumed$stderr)
  expect_match(resumed$stderr, "resuming from the chunks in", fixed = TRUE)
  expect_identical(readLines(paste0(out, ".trans.tsv.gz")), want)
  expect_false(dir.exists(paste0(out, ".trans.chunks")))
})

test_that("a 40-job SLURM scan whose failed jobs are rerun gives the result of one process", {
  skipUnlessSlurm()
  d <- checkpointData(320)
  bed <- plinkGenotype(d$g)
  ref <- jtScan(d$y, bed, threshold = 0.05, blockSize = 8)
  dir <- tempfile("slurm")
  dir.create(dir)
  faults <- failChunks(c(4, 17, 33), file.path(dir, "faults"))
  template <- slurmSession(dir, limit = 400, opts = list(ordix.chunkRetries = 0L))
  on.exit(Sys.unsetenv("ORDIX_CHUNK_FAULTS"), add = TRUE)
  future::plan(future.batchtools::batchtools_slurm, template = template,
               resources = list(ncpus = 1, walltime = 300), workers = 10)
  ck <- file.path(dir, "chunks")
  # the three jobs fail; the other 37 chunks are kept
  expect_error(jtScan(d$y, bed, threshold = 0.05, blockSize = 8, checkpoint = ck),
               "chunk 4 of 40 failed 1 time", fixed = TRUE)
  expect_length(list.files(ck, pattern = "^chunk-"), 37L)
  # the rerun sends out only those three
  expect_message(fit <- jtScan(d$y, bed, threshold = 0.05, blockSize = 8, checkpoint = ck),
                 "37 of 40 chunks are done", fixed = TRUE)
  sameScan(fit, ref)
  expect_false(dir.exists(ck))
})
