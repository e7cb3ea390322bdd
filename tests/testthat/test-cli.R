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

  # numbers bare, as awk and sort -g take them; names quoted only where needed
  lines <- gzLines(paste0(out, ".cis.tsv.gz"))
  expect_false(any(grepl("\"", lines, fixed = TRUE)))
  expect_identical(as.numeric(vapply(strsplit(lines[-1], "\t"), `[[`, "", 6L)), want$p.nominal)

  # into a folder that does not exist yet, made as the run starts writing
  fresh <- file.path(fx$dir, "new", "sub", "res")
  run <- runCli(c("cis-nominal", common, "--window", "3e5", "--out", fresh))
  expect_identical(run$status, 0L, info = run$stderr)
  want <- as.data.frame(jtScan(fx$y, fx$g, covariates = fx$sex, snpPositions = fx$snpPos,
                               responsePositions = fx$positions, cisDistance = 3e5))
  got <- readResult(paste0(fresh, ".cis_nominal.tsv.gz"))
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
    list(c("eqtl", "--plink", fx$prefix), "unknown mode \"eqtl\""),
    # numbers read whole, by their option, before any file is looked at
    list(c("cis", "--plink", fx$prefix, "--phenotypes", bed, "--out", out, "--seed", "abc"),
         "--seed must be a whole number between -2147483647 and 2147483647, not \"abc\""),
    list(c("cis", "--plink", fx$prefix, "--phenotypes", bed, "--out", out, "--seed", "1e10"),
         "--seed must be a whole number between -2147483647 and 2147483647, not \"1e10\""),
    list(c("cis-nominal", "--plink", file.path(fx$dir, "nogeno"), "--phenotypes", "none.bed",
           "--out", out, "--window", "1Mb"), "--window must be a number, not \"1Mb\""),
    list(c("trans", "--plink", fx$prefix, "--phenotypes", bed, "--out", out, "--threshold", "0.5e"),
         "--threshold must be a number, not \"0.5e\""),
    list(c("independent", "--plink", fx$prefix, "--phenotypes", bed, "--out", out, "--fdr", "1"),
         "--fdr must be a number in (0, 1)"),
    list(c("cis", "--plink", fx$prefix, "--phenotypes", bed, "--out", paste0(fx$dir, "/")),
         "--out is the start of the output file names, such as results/run, not the folder"),
    list(c("cis", "--plink", fx$prefix, "--phenotypes", bed, "--out", file.path(bed, "res")),
         "expr.bed.gz\" is a file, not a folder"),
    # a .bed whose first bytes are not PLINK's, named
    list(c("cis-nominal", "--plink", file.path(fx$dir, "badmagic"), "--phenotypes", bed,
           "--out", out), "badmagic", "not a PLINK .bed"),
    # the readers' messages name the option, not the R argument
    list(c("cis-nominal", "--plink", fx$prefix, "--phenotypes", bed, "--covariates",
           file.path(fx$dir, "nosamples.txt"), "--out", out), "--covariates")
  )
  for (ext in c(".bim", ".fam")) {
    file.copy(paste0(fx$prefix, ext), file.path(fx$dir, paste0("badmagic", ext)))
  }
  writeBin(c(as.raw(c(0x6c, 0x1b, 0x00)), readBin(paste0(fx$prefix, ".bed"), "raw", 1e6)[-(1:3)]),
           file.path(fx$dir, "badmagic.bed"))
  writeLines(c("ID\tnobody", "x\t1"), file.path(fx$dir, "nosamples.txt"))
  for (case in cases) {
    run <- runCli(case[[1]])
    expect_identical(run$status, 1L, info = paste(case[[1]], collapse = " "))
    for (m in case[-1]) expect_match(run$stderr, m, fixed = TRUE)
    expect_no_match(run$stderr, "`(prefix|file|cisDistance)`|internal error|Warning message")
  }
  expect_false(file.exists(paste0(out, ".cis.tsv.gz")))
  expect_identical(sort(list.files(fx$dir, all.files = TRUE, no.. = TRUE)),
                   sort(c("badmagic.bed", "badmagic.bim", "badmagic.fam", "covariates.txt",
                          "expr.bed.gz", "geno.bed", "geno.bim", "geno.fam", "nosamples.txt")))
  expect_identical(runCli("--help")$status, 0L)
  # help read by a reader that stops early is no error
  err <- tempfile()
  piped <- system2("bash", c("-c", shQuote(sprintf(
    "set -o pipefail; R_LIBS=%s %s independent --help | head -n 1 >/dev/null",
    shQuote(paste(.libPaths(), collapse = ":")), system.file("exec", "ordix", package = "ordix")))),
    stderr = err)
  expect_identical(piped, 0L)
  expect_identical(readLines(err), character(0))

  # a full disk when the table is written: status 1 and nothing left (the
  # phenotypes, ten copies of each, as plain text, which its reader does not
  # copy; their table is larger than the 1 KB that a file may take)
  plain <- file.path(fx$dir, "expr.bed")
  lines <- gzLines(bed)
  copies <- unlist(lapply(1:10, function(k) sub("\tG([0-9])\t", sprintf("\tG\\1_%d\t", k), lines[-1])))
  writeLines(c(lines[1], copies), plain)
  run <- runCli(c("cis", "--plink", fx$prefix, "--phenotypes", plain, "--permutations", "20",
                  "--window", "3e5", "--out", out), fileLimitKB = 1)
  expect_identical(run$status, 1L)
  expect_match(run$stderr, sprintf("ordix: error: writing \"%s.cis.tsv.gz\" failed", out),
               fixed = TRUE)
  expect_false(any(grepl("^[.]?res[.]", list.files(fx$dir, all.files = TRUE))))

  # the package's own messages (no call) are user errors; a fault deeper down
  # (an error with a call) is an internal one, but for a refused genotype
  # file, memory a machine or job does not have, and a cluster job that died
  expect_identical(ordix:::cliStatus(simpleError("`x` must be ...")), 1L)
  expect_identical(ordix:::cliStatus(tryCatch((1:3)[[5]], error = identity)), 2L)
  cpp <- function(class, msg) {
    structure(class = c(class, "C++Error", "error", "condition"),
              list(message = msg, call = quote(f(x))))
  }
  expect_identical(ordix:::cliStatus(cpp("std::runtime_error", "genotype file 'g.bed' changed during the scan")), 1L)
  expect_identical(ordix:::cliStatus(cpp("std::bad_alloc", "std::bad_alloc")), 1L)
  expect_identical(ordix:::cliStatus(cpp("std::runtime_error", "index out of range")), 2L)
  expect_identical(ordix:::cliStatus(structure(class = c("FutureError", "error", "condition"),
                                               list(message = "expired", call = quote(f())))), 1L)
})

test_that("SIGTERM, SIGHUP and SIGINT stop a run as an interrupt: no temporary, earlier output kept", {
  skip_on_cran()
  skip_on_os(c("windows", "solaris"))
  skip_if_not_installed("processx")
  skip_if_not_installed("genio")
  skip_if_not_installed("BEDMatrix")
  # a cis table of some 3.5 million rows, seconds to write
  set.seed(1)
  n <- 200
  m <- 20000
  dir <- tempfile("signals")
  dir.create(dir)
  ids <- sprintf("S%d", seq_len(n))
  genio::write_plink(file.path(dir, "geno"), matrix(sample(0:2, n * m, TRUE), m, n),
                     bim = genio::make_bim(data.frame(chr = "1", id = sprintf("rs%d", 1:m),
                                                      pos = 1:m * 100)),
                     fam = genio::make_fam(data.frame(fam = "f", id = ids)), verbose = FALSE)
  starts <- round(seq(1, 2e6, length.out = 200))
  bed <- data.frame(chr = "1", start = starts, end = starts + 1, gene_id = sprintf("G%d", 1:200),
                    matrix(round(rnorm(200 * n) * 8) / 8, 200, n, dimnames = list(NULL, ids)),
                    check.names = FALSE)
  names(bed)[1] <- "#chr"
  data.table::fwrite(bed, file.path(dir, "expr.bed"), sep = "\t")
  out <- file.path(dir, "res")
  args <- c("cis-nominal", "--plink", file.path(dir, "geno"), "--phenotypes",
            file.path(dir, "expr.bed"), "--out", out)
  earlier <- paste0(out, ".cis_nominal.tsv.gz")
  con <- gzfile(earlier, "w")
  writeLines("an earlier run's table", con)
  close(con)
  before <- tools::md5sum(earlier)
  for (case in list(list("SIGTERM", tools::SIGTERM, 143L), list("SIGHUP", tools::SIGHUP, 129L),
                    list("an interrupt", tools::SIGINT, 130L))) {
    err <- tempfile()
    p <- startCli(c(args, "--window", "1e6"), stderr = err)
    # signalled while its temporary output is being written
    for (i in 1:600) {
      if (length(list.files(dir, pattern = "^[.]res[.]", all.files = TRUE)) || !p$is_alive()) break
      Sys.sleep(0.05)
    }
    expect_true(p$is_alive(), info = case[[1]])
    p$signal(case[[2]])
    p$wait(60000)
    expect_identical(p$get_exit_status(), case[[3]], info = case[[1]])
    expect_match(paste(readLines(err), collapse = "\n"),
                 sprintf("stopped by %s; the output was not written", case[[1]]), fixed = TRUE)
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE),
                     c("expr.bed", "geno.bed", "geno.bim", "geno.fam", "res.cis_nominal.tsv.gz"),
                     info = case[[1]])
    expect_identical(tools::md5sum(earlier), before, info = case[[1]])
  }
})
