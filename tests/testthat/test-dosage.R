# Dosage readers: a BGEN file through bigsnpr and PLINK 2 dosages through
# pgenlibr scan as the same dosages in memory do.

dosageFixture <- function(n = 60, p = 40) {
  set.seed(5)
  calls <- matrix(rbinom(n * p, 2, 0.3), n, p)
  d <- matrix(round(pmin(2, pmax(0, calls + rnorm(n * p, 0, 0.3))), 2), n, p)
  d[sample(length(d), 20)] <- NA
  y <- matrix(rnorm(n * 3), n, 3, dimnames = list(paste0("s", seq_len(n)), paste0("r", 1:3)))
  y[2, 1] <- NA
  y[, 3] <- round(y[, 3])  # ties
  list(d = d, y = y, snps = paste0("rs", seq_len(p)), pos = 1000L * seq_len(p))
}

newDir <- function() {
  d <- tempfile("dosage")
  dir.create(d)
  d
}

skipWithoutBgen <- function() {
  for (p in c("bigsnpr", "RSQLite", "dbplyr")) skip_if_not_installed(p)
}

test_that("a BGEN file read through bigsnpr scans as its dosages in memory", {
  skipWithoutBgen()
  f <- dosageFixture()
  dir <- newDir()
  on.exit(unlink(dir, recursive = TRUE))
  bgen <- file.path(dir, "d.bgen")
  writeBgen(bgen, f$d, f$snps, rep("1", ncol(f$d)), f$pos, samples = rownames(f$y))
  geno <- jtReadBgen(bgen, file.path(dir, "d"))
  # bigsnpr's dosages are those written, to the 8 bits of the probabilities
  G <- geno$genotypes[]
  expect_identical(is.na(G), is.na(f$d))
  expect_lte(max(abs(G - f$d), na.rm = TRUE), 0.01 + 1e-9)
  expect_identical(geno$fam$sample.ID, rownames(f$y))
  expect_identical(geno$map$snp, f$snps)
  expect_identical(geno$map$allele1, rep("G", ncol(f$d)))  # the dosages' allele
  dimnames(G) <- list(rownames(f$y), f$snps)
  for (top in list(NULL, 3L)) {
    want <- jtScan(f$y, G, top = top)
    got <- jtScan(f$y, geno, top = top)
    expect_identical(got$statistic, want$statistic)
    expect_identical(got$p.value, want$p.value)
  }
  # the .rds bigsnpr wrote, read again without the BGEN file
  again <- jtReadBgen(geno$file, samples = rownames(f$y))
  expect_identical(jtScan(f$y, again)$statistic, jtScan(f$y, G)$statistic)
})

test_that("BGEN sample ids come from the file, a .sample file or the argument", {
  skipWithoutBgen()
  f <- dosageFixture(n = 8, p = 3)
  dir <- newDir()
  on.exit(unlink(dir, recursive = TRUE))
  bgen <- file.path(dir, "plain.bgen")
  writeBgen(bgen, f$d, f$snps, rep("2", 3), f$pos)
  expect_error(jtReadBgen(bgen, file.path(dir, "a")),
               "the BGEN file stores no sample ids and has no .sample file beside it: give `samples`",
               fixed = TRUE)
  ids <- paste0("id", 1:8)
  writeLines(c("ID_1 ID_2 missing", "0 0 0", paste(ids, ids, 0)), file.path(dir, "plain.sample"))
  expect_identical(jtReadBgen(bgen, file.path(dir, "b"))$fam$sample.ID, ids)
  expect_identical(jtReadBgen(bgen, file.path(dir, "c"), samples = LETTERS[1:8])$fam$sample.ID,
                   LETTERS[1:8])
  expect_error(jtReadBgen(bgen, file.path(dir, "e"), samples = LETTERS[1:3]), "`samples` must be 8 sample ids",
               fixed = TRUE)
  expect_error(jtReadBgen(file.path(dir, "none.bgen")), "`file` \"", fixed = TRUE)
})

test_that("PLINK 2 dosages scan as the dosages the file stores", {
  skip_if_not_installed("pgenlibr")
  f <- dosageFixture()
  dir <- newDir()
  on.exit(unlink(dir, recursive = TRUE))
  prefix <- file.path(dir, "d")
  w <- pgenlibr::NewPgenWriter(paste0(prefix, ".pgen"), nrow(f$d), ncol(f$d),
                               nonref_flags = FALSE, dosage_present = TRUE)
  for (j in seq_len(ncol(f$d))) pgenlibr::AppendDosages(w, f$d[, j])
  pgenlibr::ClosePgenWriter(w)
  writeLines(c("#IID", rownames(f$y)), paste0(prefix, ".psam"))
  writeLines(c("#CHROM\tPOS\tID\tREF\tALT", paste("1", f$pos, f$snps, "A", "G", sep = "\t")),
             paste0(prefix, ".pvar"))
  # PLINK 2 keeps a dosage in units of 1/16384
  stored <- round(f$d * 16384) / 16384
  dimnames(stored) <- list(rownames(f$y), f$snps)
  geno <- jtReadPgen(prefix, dosages = TRUE)
  expect_identical(jtScan(f$y, geno)$statistic, jtScan(f$y, stored)$statistic)
})

test_that("the command line scans a BGEN file as the PLINK fileset of the same genotypes", {
  skipWithoutBgen()
  skip_if_not_installed("genio")
  skip_if_not_installed("BEDMatrix")
  skip_if_not_installed("optparse")
  f <- cliFixture()
  on.exit(unlink(f$dir, recursive = TRUE))
  bgen <- file.path(f$dir, "geno.bgen")
  writeBgen(bgen, f$g, colnames(f$g), f$snpPos$chr, f$snpPos$pos, samples = rownames(f$g))
  outs <- file.path(f$dir, c("plink", "bgen"))
  common <- c("cis-nominal", "--phenotypes", file.path(f$dir, "expr.bed.gz"))
  expect_identical(runCli(c(common, "--plink", f$prefix, "--out", outs[1]))$status, 0L)
  expect_identical(runCli(c(common, "--bgen", bgen, "--out", outs[2]))$status, 0L)
  a <- readResult(paste0(outs[1], ".cis_nominal.tsv.gz"))
  b <- readResult(paste0(outs[2], ".cis_nominal.tsv.gz"))
  expect_gt(nrow(a), 0)
  cols <- c("response", "snp", "z", "p.value")
  expect_identical(b[cols], a[cols])
  bad <- runCli(c(common, "--bgen", bgen, "--plink", f$prefix, "--out", outs[2]))
  expect_identical(bad$status, 1L)
  expect_match(bad$stderr, "--plink and --bgen exclude each other", fixed = TRUE)
})
