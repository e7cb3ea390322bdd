# Readers of phenotype BED tables, covariate tables, PLINK filesets and
# bigSNP objects, against hand-made files.

readerFixture <- function() {
  set.seed(21)
  n <- 30
  ids <- sprintf("id%02d", seq_len(n))
  g <- matrix(sample(0:2, n * 12, replace = TRUE), n, 12,
              dimnames = list(ids, sprintf("rs%d", 101:112)))
  y <- matrix(rnorm(n * 3), n, 3, dimnames = list(ids, c("ENSG1", "ENSG2", "ENSG3")))
  # multiples of 1/64 survive the round trip through text exactly
  y <- round((y + cbind(g[, 2], 0, 0)) * 64) / 64
  map <- data.frame(chr = rep(c("1", "2"), each = 6), pos = c(seq(1e5, 6e5, 1e5), seq(1e5, 6e5, 1e5)))
  genes <- data.frame(chr = c("1", "1", "2"), tss = c(2e5 + 10, 5e5, 3e5))
  list(g = g, y = y, map = map, genes = genes, ids = ids)
}

writeBed <- function(fx, file, samples = fx$ids, chrPrefix = "chr") {
  bed <- data.frame(paste0(chrPrefix, fx$genes$chr), fx$genes$tss - 1, fx$genes$tss,
                    colnames(fx$y), t(fx$y[samples, , drop = FALSE]), check.names = FALSE)
  names(bed)[1:4] <- c("#chr", "start", "end", "gene_id")
  if (grepl("\\.gz$", file)) {
    con <- gzfile(file, "w")
    on.exit(close(con))
    utils::write.table(bed, con, sep = "\t", quote = FALSE, row.names = FALSE)
  } else {
    utils::write.table(bed, file, sep = "\t", quote = FALSE, row.names = FALSE)
  }
  file
}

writePlink <- function(fx) {
  prefix <- tempfile("geno")
  genio::write_plink(prefix, t(fx$g),
                     bim = genio::make_bim(data.frame(chr = fx$map$chr, id = colnames(fx$g),
                                                      pos = fx$map$pos)),
                     fam = genio::make_fam(data.frame(fam = "f", id = fx$ids)), verbose = FALSE)
  prefix
}

test_that("a phenotype BED is matched to the genotype's samples, plain and gzipped", {
  fx <- readerFixture()
  # the file has its samples reversed, one genotype sample missing, one extra
  fileIds <- rev(fx$ids[-3])
  extra <- fx$y[1, , drop = FALSE]
  rownames(extra) <- "stranger"
  fx2 <- fx
  fx2$y <- rbind(fx$y, extra)
  for (ext in c(".bed", ".bed.gz")) {
    file <- writeBed(fx2, tempfile(fileext = ext), samples = c(fileIds, "stranger"))
    msgs <- character(0)
    ph <- withCallingHandlers(jtReadPhenotypes(file, genotype = fx$ids),
                              message = function(m) {
                                msgs <<- c(msgs, conditionMessage(m))
                                invokeRestart("muffleMessage")
                              })
    expect_match(msgs, "1 sample of the genotype has no phenotypes.*\"id03\"", all = FALSE)
    expect_match(msgs, "1 sample of `file` is not in the genotype.*\"stranger\"", all = FALSE)
    want <- fx$y
    want[3, ] <- NA
    expect_identical(ph$response, want)
    # BED's 0-based start: a one-base TSS record gives start = end = TSS
    expect_identical(ph$positions, data.frame(response = colnames(fx$y),
                                              chr = paste0("chr", fx$genes$chr),
                                              start = fx$genes$tss, end = fx$genes$tss))
  }
  expect_error(jtReadPhenotypes(file, genotype = c("a", "b")),
               "has no sample of `genotype`", fixed = TRUE)
  expect_error(jtReadPhenotypes(tempfile()), "does not exist", fixed = TRUE)
})

test_that("sample ids that look like numbers are read as text", {
  fx <- readerFixture()
  ids <- c("007", "1e3", "12")
  fx$y <- fx$y[1:3, ]
  rownames(fx$y) <- ids
  ph <- jtReadPhenotypes(writeBed(fx, tempfile(fileext = ".bed"), samples = ids), genotype = ids)
  expect_identical(rownames(ph$response), ids)
})

test_that("infinite phenotype values are kept as numbers and named in a warning", {
  fx <- readerFixture()
  fx$y["id04", "ENSG2"] <- Inf
  fx$y["id09", "ENSG3"] <- -Inf
  file <- writeBed(fx, tempfile(fileext = ".bed"))
  expect_warning(ph <- jtReadPhenotypes(file, fx$ids),
                 paste0("holds 2 infinite values (the first: Inf for response \"ENSG2\", ",
                        "sample \"id04\"); a scan ranks them as the most extreme values"),
                 fixed = TRUE)
  expect_identical(ph$response, fx$y)
})

test_that("covariates are read in either orientation and refused when neither fits", {
  fx <- readerFixture()
  cov <- data.frame(PC1 = round(rnorm(30), 4), sex = rep(c("f", "m"), 15),
                    row.names = fx$ids, stringsAsFactors = FALSE)
  shuffled <- sample(fx$ids)
  byRow <- data.frame(id = shuffled, cov[shuffled, ], check.names = FALSE)
  byCol <- data.frame(ID = names(cov), t(cov[shuffled, ]), check.names = FALSE)
  for (tab in list(byRow, byCol)) {
    file <- tempfile(fileext = ".txt")
    utils::write.table(tab, file, sep = "\t", quote = FALSE, row.names = FALSE)
    expect_identical(jtReadCovariates(file, fx$ids), cov)
    expect_identical(jtReadCovariates(tab, fx$ids), cov)
  }
  expect_message(got <- jtReadCovariates(byRow[-1, ], fx$ids), "1 sample of the genotype")
  expect_true(all(is.na(got[shuffled[1], ])))
  expect_error(jtReadCovariates(byRow, paste0("x", fx$ids)),
               "names no sample of `genotype` (such as \"xid01\", \"xid02\" and 28 more)",
               fixed = TRUE)
})

test_that("a PLINK prefix names SNPs by rs id and its map gives cis positions", {
  skip_if_not_installed("BEDMatrix")
  skip_if_not_installed("genio")
  fx <- readerFixture()
  prefix <- writePlink(fx)
  geno <- jtReadPlink(prefix)
  expect_identical(dimnames(geno$genotypes), dimnames(fx$g))
  expect_identical(geno$map[c("snp", "chr", "pos")],
                   data.frame(snp = colnames(fx$g), chr = fx$map$chr, pos = fx$map$pos))
  expect_warning(ph <- jtReadPhenotypes(writeBed(fx, tempfile(fileext = ".bed.gz")), geno),
                 "\"chr1\" and \"1\"", fixed = TRUE)
  expect_identical(ph$positions$chr, fx$genes$chr)
  ref <- jtScan(fx$y, fx$g, snpPositions = data.frame(snp = colnames(fx$g), fx$map),
                responsePositions = ph$positions, cisDistance = 2e5)
  for (genotype in list(geno, prefix, paste0(prefix, ".bed"))) {
    fit <- jtScan(ph$response, genotype, snpPositions = geno$map,
                  responsePositions = ph$positions, cisDistance = 2e5)
    expect_identical(fit$hits, ref$hits)
  }
  expect_error(jtReadPlink(tempfile()), "not found", fixed = TRUE)
  expect_error(jtScan(fx$y, "no/such/geno", top = 1),
               "prefix of a PLINK fileset, but there is no \"no/such/geno.bed\"", fixed = TRUE)
})

test_that("bigSNP objects are taken directly, with their map as positions", {
  skip_if_not_installed("bigstatsr")
  fx <- readerFixture()
  # the shape bigsnpr::snp_attach() gives
  obj <- structure(list(
    genotypes = code256Genotype(unname(fx$g)),
    fam = data.frame(family.ID = "f", sample.ID = fx$ids, paternal.ID = 0, maternal.ID = 0,
                     sex = 0, affection = -9),
    map = data.frame(chromosome = fx$map$chr, marker.ID = colnames(fx$g), genetic.dist = 0,
                     physical.pos = fx$map$pos, allele1 = "A", allele2 = "G")),
    class = "bigSNP")
  genes <- data.frame(gene_id = colnames(fx$y), chr = fx$genes$chr, start = fx$genes$tss,
                      end = fx$genes$tss)
  fit <- jtScan(fx$y, obj, snpPositions = obj$map, responsePositions = genes, cisDistance = 2e5)
  ref <- jtScan(fx$y, fx$g, snpPositions = data.frame(snp = colnames(fx$g), fx$map),
                responsePositions = genes, cisDistance = 2e5)
  expect_identical(fit$hits, ref$hits)
  top <- jtScan(fx$y, obj, top = 1)
  expect_identical(top$snp, jtScan(fx$y, fx$g, top = 1)$snp)
  wrong <- fx$y[rev(fx$ids), ]
  expect_error(jtScan(wrong, obj, top = 1), "name their samples differently", fixed = TRUE)
  if (requireNamespace("bigsnpr", quietly = TRUE) && requireNamespace("genio", quietly = TRUE)) {
    real <- bigsnpr::snp_attach(bigsnpr::snp_readBed(paste0(writePlink(fx), ".bed"),
                                                     backingfile = tempfile()))
    expect_identical(jtScan(fx$y, real, snpPositions = real$map, responsePositions = genes,
                            cisDistance = 2e5)$hits, ref$hits)
  }
})

test_that("a PLINK 2 .pgen is read block by block as ALT counts, named by its .pvar and .psam", {
  skip_if_not_installed("pgenlibr")
  fx <- readerFixture()
  fx$g[c(2, 9), 4] <- NA
  prefix <- tempfile("pgen")
  w <- pgenlibr::NewPgenWriter(paste0(prefix, ".pgen"), nrow(fx$g), ncol(fx$g),
                               nonref_flags = FALSE)
  for (j in seq_len(ncol(fx$g))) pgenlibr::AppendBiallelic(w, fx$g[, j])
  pgenlibr::ClosePgenWriter(w)
  writeLines(c("#FID\tIID", paste("f", fx$ids, sep = "\t")), paste0(prefix, ".psam"))
  writeLines(c("##fileformat=PVARv1.0", "#CHROM\tPOS\tID\tREF\tALT",
               paste(fx$map$chr, fx$map$pos, colnames(fx$g), "A", "G", sep = "\t")),
             paste0(prefix, ".pvar"))
  geno <- jtReadPgen(prefix)
  expect_identical(geno$map[c("snp", "chr", "pos")],
                   data.frame(snp = colnames(fx$g), chr = fx$map$chr, pos = fx$map$pos))
  expect_identical(geno$genotypes[, c(4, 1)], unname(fx$g[, c(4, 1)]))
  genes <- data.frame(gene_id = colnames(fx$y), chr = fx$genes$chr, start = fx$genes$tss,
                      end = fx$genes$tss)
  ref <- jtScan(fx$y, fx$g, snpPositions = data.frame(snp = colnames(fx$g), fx$map),
                responsePositions = genes, cisDistance = 2e5)
  fit <- jtScan(fx$y, geno, snpPositions = geno$map, responsePositions = genes, cisDistance = 2e5)
  expect_identical(fit$hits, ref$hits)
  expect_identical(jtScan(fx$y, geno, top = 2, blockSize = 5)$snp, jtScan(fx$y, fx$g, top = 2)$snp)
})

# The condition a reader raises: its message, and no call (the command line
# takes an error without a call for the user's to fix).
readerError <- function(expr) {
  e <- tryCatch({
    expr
    NULL
  }, error = identity)
  if (is.null(e)) return(list(message = "no error", call = NULL))
  list(message = conditionMessage(e), call = conditionCall(e))
}

writeLinesTo <- function(lines, ext) {
  file <- tempfile(fileext = ext)
  if (grepl("\\.gz$", ext)) {
    con <- gzfile(file, "w")
    on.exit(close(con))
    writeLines(lines, con)
  } else {
    writeLines(lines, file)
  }
  file
}

test_that("text tables that would lose, shift or mistype values are refused, naming the line", {
  ids <- sprintf("s%d", 1:6)
  head <- paste(c("#chr", "start", "end", "gene_id", ids), collapse = "\t")
  gene <- function(id, start = 99, end = 100) paste(c("chr1", start, end, id, 1:6), collapse = "\t")
  genes <- c(head, gene("g1"), gene("g2"), gene("g3"))
  short <- genes
  short[3] <- sub("\t6$", "", short[3])
  long <- genes
  long[3] <- paste0(long[3], "\t7")
  # a gzip file cut short at a line end inside its compressed data: the rows
  # before the cut read as a whole table
  whole <- writeLinesTo(c(head, vapply(1:4000, function(i) gene(paste0("g", i)), "")), ".bed.gz")
  bytes <- readBin(whole, "raw", file.size(whole))
  cut <- tempfile(fileext = ".bed.gz")
  writeBin(bytes[seq_len(length(bytes) %/% 2)], cut)
  covRows <- function(pc1) c(paste(c("id", ids), collapse = "\t"),
                             paste(c("PC1", pc1), collapse = "\t"),
                             paste(c("sex", rep(c("f", "m"), 3)), collapse = "\t"))
  covCols <- function(pc1) c("id\tPC1\tsex", paste(ids, pc1, rep(c("f", "m"), 3), sep = "\t"))
  cases <- list(
    list(file = writeLinesTo(short, ".bed"), read = "phenotypes",
         want = "cannot be read whole: line 3 has 9 fields where the lines before it have 10"),
    list(file = writeLinesTo(long, ".bed"), read = "phenotypes",
         want = "cannot be read whole: line 3 has 11 fields where the lines before it have 10"),
    list(file = cut, read = "phenotypes",
         want = "is not a whole gzip file: it ends inside its compressed data (the file is cut short)"),
    list(file = writeLinesTo(c(head, gene("g1"), gene("g2", 1.5, 3)), ".bed"), read = "phenotypes",
         want = "line 3 (g2): start \"1.5\" is not a position; start and end must be whole numbers >= 0"),
    list(file = writeLinesTo(c(head, gene("g1", -1, 3), gene("g2", -1, 3)), ".bed"),
         read = "phenotypes",
         want = "line 2 (g1): start \"-1\" is not a position; start and end must be whole numbers >= 0 (1 more lines like it)"),
    list(file = writeLinesTo(c(head, gene("g1", 10, 3)), ".bed"), read = "phenotypes",
         want = "line 2 (g1) ends before it starts (start 10, end 3), BED's 0-based start must be below its end"),
    list(file = writeLinesTo(genes, ".bed"), read = "phenotypes", ids = ids[c(1:5, 2)],
         want = "`genotype` names the samples \"s2\" more than once"),
    list(file = writeLinesTo(covRows(c(1, 2, "abc", 4, "1,5", 6)), ".txt"), read = "covariates",
         want = "covariate \"PC1\" holds numbers but also \"abc\" (sample s3), \"1,5\" (sample s5), which would make it categorical"),
    list(file = writeLinesTo(covCols(c(1, 2, "abc", 4, 5, 6)), ".txt"), read = "covariates",
         want = "covariate \"PC1\" holds numbers but also \"abc\" (sample s3), which would make it categorical"),
    list(file = writeLinesTo(covCols(1:6)[-5], ".txt.gz"), read = "covariates",
         want = "no error"),
    list(file = writeLinesTo(sub("\tm$", "", covCols(1:6)), ".txt"), read = "covariates",
         want = "cannot be read whole: line 3 has 2 fields where the lines before it have 3"),
    list(file = tempdir(), read = "covariates", want = "is a folder, not a file"))
  for (case in cases) {
    samples <- if (is.null(case$ids)) ids else case$ids
    got <- readerError(suppressMessages(
      if (case$read == "phenotypes") jtReadPhenotypes(case$file, samples)
      else jtReadCovariates(case$file, samples)))
    expect_true(grepl(case$want, got$message, fixed = TRUE), info = got$message)
    expect_null(got$call)
  }
  # what is refused above is read whole once mended: every row, in order
  expect_identical(dim(jtReadPhenotypes(whole, ids)$response), c(6L, 4000L))
  # a blank line inside the table holds no value: the rows after it are read
  blank <- writeLinesTo(c(genes[1:2], "", genes[3:4]), ".bed")
  expect_identical(colnames(jtReadPhenotypes(blank, ids)$response), c("g1", "g2", "g3"))
  # a bgzip-style file of several gzip members is whole
  twoMembers <- tempfile(fileext = ".bed.gz")
  parts <- c(writeLinesTo(genes[1:2], ".gz"), writeLinesTo(genes[3:4], ".gz"))
  writeBin(c(readBin(parts[1], "raw", 1e4), readBin(parts[2], "raw", 1e4)), twoMembers)
  expect_identical(colnames(jtReadPhenotypes(twoMembers, ids)$response), c("g1", "g2", "g3"))
  # a file this user may not read (a superuser reads every file)
  locked <- writeLinesTo(genes, ".bed")
  Sys.chmod(locked, "000")
  if (file.access(locked, 4L) != 0L) {
    expect_error(jtReadPhenotypes(locked, ids),
                 sprintf("\"%s\" cannot be read: permission denied", locked), fixed = TRUE)
  }
})

test_that("QTLtools' six leading columns and exact covariate values are read as written", {
  fx <- readerFixture()
  four <- writeBed(fx, tempfile(fileext = ".bed"))
  tab <- utils::read.delim(four, check.names = FALSE, colClasses = c(gene_id = "character"))
  six <- cbind(tab[1:4], gid = paste0("grp", 1:3), strand = c("+", "-", "+"), tab[-(1:4)])
  names(six)[4] <- "pid"
  file <- tempfile(fileext = ".bed")
  utils::write.table(six, file, sep = "\t", quote = FALSE, row.names = FALSE)
  expect_identical(jtReadPhenotypes(file, fx$ids), jtReadPhenotypes(four, fx$ids))
  # covariates typed from their own text, not from a number printed again
  text <- c("0.12345678901234567", "-3.0000000000000004", "1e-300", "2", "NA", "7")
  file <- writeLinesTo(c(paste(c("id", fx$ids[1:6]), collapse = "\t"),
                         paste(c("PC1", text), collapse = "\t")), ".txt")
  got <- suppressMessages(jtReadCovariates(file, fx$ids[1:6]))
  expect_identical(got$PC1, as.numeric(replace(text, 5, NA)))
})

test_that("PLINK filesets whose files disagree, or that name a sample twice, are refused", {
  skip_if_not_installed("pgenlibr")
  skip_if_not_installed("genio")
  skip_if_not_installed("BEDMatrix")
  set.seed(4)
  ids <- sprintf("s%d", 1:8)
  g <- matrix(sample(0:2, 8 * 6, replace = TRUE), 8, 6)
  prefix <- tempfile("pgen")
  w <- pgenlibr::NewPgenWriter(paste0(prefix, ".pgen"), 8, 6, nonref_flags = FALSE)
  for (j in 1:6) pgenlibr::AppendBiallelic(w, g[, j])
  pgenlibr::ClosePgenWriter(w)
  pvar <- c("##fileformat=PVARv1.0", "#CHROM\tPOS\tID\tREF\tALT",
            paste("1", 1:6 * 100, paste0("rs", 1:6), "A", "G", sep = "\t"))
  fam <- paste("f", ids, 0, 0, 0, -9, sep = "\t")
  pgenWith <- function(pvarLines = pvar, psamLines = c("#IID", ids)) {
    writeLines(pvarLines, paste0(prefix, ".pvar"))
    writeLines(psamLines, paste0(prefix, ".psam"))
    readerError(jtReadPgen(prefix))
  }
  pgen <- paste0(prefix, ".pgen")
  plink <- tempfile("plink")
  genio::write_plink(plink, t(g), bim = genio::make_bim(data.frame(id = paste0("rs", 1:6))),
                     fam = genio::make_fam(data.frame(fam = c("a", "b"), id = ids[c(1:7, 2)])),
                     verbose = FALSE)
  bim <- readLines(paste0(plink, ".bim"))
  cases <- list(
    list(pgenWith(pvar[-4]), sprintf("\"%s\" holds 6 variants but \"%s.pvar\" lists 5", pgen, prefix)),
    list(pgenWith(c(pvar, "1\t700\trs7\tA\tG")),
         sprintf("\"%s\" holds 6 variants but \"%s.pvar\" lists 7", pgen, prefix)),
    list(pgenWith(psamLines = c("#IID", ids[-8])),
         sprintf("\"%s\" holds 8 samples but \"%s.psam\" lists 7", pgen, prefix)),
    list(pgenWith(psamLines = c("#FID\tIID", paste("f", ids[c(1:7, 3)], sep = "\t"))),
         sprintf("\"%s.psam\" has the sample IID \"s3\" on lines 4 and 9", prefix)),
    list(pgenWith(psamLines = paste("f", ids[c(1:7, 3)], 0, 0, 0, -9, sep = "\t")),
         sprintf("\"%s.psam\" has the sample IID \"s3\" on lines 3 and 8", prefix)),
    list(pgenWith(psamLines = ids),
         sprintf("\"%s.psam\" has no header line (#IID, or #FID and IID, first) and is not a 6-column .fam (line 1 has 1 column)", prefix)),
    list(readerError(jtReadPlink(plink)),
         sprintf("\"%s.fam\" has the sample IID \"s2\" on lines 2 and 8", plink)))
  for (case in cases) {
    expect_true(startsWith(case[[1]]$message, case[[2]]), info = case[[1]]$message)
    expect_null(case[[1]]$call)
  }
  # a .psam without its header line is a .fam, as PLINK 2 reads it
  expect_identical(pgenWith(psamLines = fam)$message, "no error")
  expect_identical(jtReadPgen(prefix)$fam$sample.ID, ids)
  writeLines(bim[-2], paste0(plink, ".bim"))
  writeLines(fam, paste0(plink, ".fam"))
  expect_true(startsWith(readerError(jtReadPlink(plink))$message,
                         sprintf("\"%s.bed\" cannot be opened as the .bed of 8 samples (its .fam) x 5 SNPs (its .bim)", plink)))
})

test_that("PLINK's chromosome codes 23-26 meet X, Y, XY and MT in the other table", {
  skip_if_not_installed("genio")
  skip_if_not_installed("BEDMatrix")
  fx <- readerFixture()
  # the reference: both tables name the chromosomes alike
  named <- list(bim = c("X", "MT"), bed = c("X", "X", "MT"))
  coded <- list(bim = c("23", "26"), bed = c("chrX", "chrX", "chrM"))
  fx$genes$chr <- named$bed
  fx$map$chr <- rep(named$bim, each = 6)
  ref <- jtScan(fx$y, fx$g, snpPositions = data.frame(snp = colnames(fx$g), fx$map),
                responsePositions = data.frame(response = colnames(fx$y), fx$genes$chr,
                                               fx$genes$tss, fx$genes$tss),
                cisDistance = 2e5)
  expect_gt(nrow(ref$hits), 0L)
  fx$map$chr <- rep(coded$bim, each = 6)
  geno <- jtReadPlink(writePlink(fx))
  fx$genes$chr <- sub("^", "", coded$bed)
  bed <- writeBed(fx, tempfile(fileext = ".bed"), chrPrefix = "")
  expect_warning(ph <- jtReadPhenotypes(bed, geno),
                 "PLINK's chromosome codes were matched to names (23 of the genotype's map as X, 26 of the genotype's map as MT)",
                 fixed = TRUE)
  expect_identical(ph$positions$chr, c("23", "23", "26"))
  fit <- jtScan(ph$response, geno, snpPositions = geno$map, responsePositions = ph$positions,
                cisDistance = 2e5)
  # cis tables come in the order of the chromosome names, which differ
  pairs <- function(h) {
    h <- h[order(h$response, h$snp), c("response", "snp", "J", "p.value")]
    `rownames<-`(h, NULL)
  }
  expect_identical(pairs(fit$hits), pairs(ref$hits))
  # the same match inside a cis scan given the two spellings
  expect_warning(direct <- jtScan(fx$y, fx$g, snpPositions = data.frame(snp = colnames(fx$g), fx$map),
                                  responsePositions = data.frame(response = colnames(fx$y),
                                                                 coded$bed, fx$genes$tss,
                                                                 fx$genes$tss),
                                  cisDistance = 2e5),
                 "23 of `snpPositions` as X", fixed = TRUE)
  expect_identical(pairs(direct$hits), pairs(ref$hits))
  # a side that has both the code and the name (another organism) keeps both
  cases <- list(list(a = c("23", "X"), b = "X", a2 = c("23", "X"), b2 = "X"),
                list(a = "23", b = c("23", "X"), a2 = "23", b2 = c("23", "X")),
                list(a = c("1", "24"), b = c("chr1", "chrY"), a2 = c("1", "Y"), b2 = c("1", "Y")),
                list(a = "25", b = "chrXY", a2 = "XY", b2 = "XY"))
  for (case in cases) {
    got <- suppressWarnings(ordix:::matchChromosomes(case$a, case$b, "a", "b"))
    expect_identical(got, list(a = case$a2, b = case$b2))
  }
  # a response on a chromosome the map lacks is named
  fx$genes$chr <- c("chrX", "chrX", "chr7")
  warned <- character(0)
  withCallingHandlers(jtReadPhenotypes(writeBed(fx, tempfile(fileext = ".bed"), chrPrefix = ""),
                                       geno),
                      warning = function(w) {
                        warned <<- c(warned, conditionMessage(w))
                        invokeRestart("muffleWarning")
                      })
  expect_match(warned, "^1 response of `file` .* is on chromosome \"7\", which the genotype's map does not have \\(it has \"23\", \"26\"\\): it gets no cis SNP$",
               all = FALSE)
})

test_that("a BEDMatrix opened by a relative path is read from its own file or refused", {
  skip_if_not_installed("genio")
  skip_if_not_installed("BEDMatrix")
  fx <- readerFixture()
  dirs <- c(tempfile("here"), tempfile("there"), tempfile("copy"))
  for (k in 1:3) {
    dir.create(dirs[k])
    genio::write_plink(file.path(dirs[k], "geno"), t(if (k == 2) 2 - fx$g else fx$g),
                       bim = genio::make_bim(data.frame(id = colnames(fx$g))),
                       fam = genio::make_fam(data.frame(id = fx$ids)), verbose = FALSE)
  }
  old <- setwd(dirs[1])
  on.exit(setwd(old))
  bm <- suppressMessages(BEDMatrix::BEDMatrix("geno.bed", simple_names = TRUE))
  ref <- jtScan(fx$y, fx$g, top = 2)
  expect_identical(jtScan(fx$y, bm, top = 2)$statistic, ref$statistic)
  setwd(dirs[3])
  expect_identical(jtScan(fx$y, bm, top = 2)$statistic, ref$statistic)
  setwd(dirs[2])
  got <- readerError(jtScan(fx$y, bm, top = 2))
  expect_identical(got$message, sprintf(paste(
    "the BEDMatrix was opened by the relative path \"geno.bed\", which from the working",
    "directory \"%s\" names another file (its genotypes differ from the object's); open it by",
    "its full path, for instance BEDMatrix(normalizePath(\"geno.bed\")) from the folder that",
    "holds it"), getwd()))
  setwd(tempdir())
  expect_true(grepl("names no file", readerError(jtScan(fx$y, bm, top = 2))$message))
  # jtReadPlink opens the .bed by its full path
  setwd(dirs[1])
  geno <- jtReadPlink("geno")
  setwd(dirs[2])
  expect_identical(jtScan(fx$y, geno, top = 2)$statistic, ref$statistic)
})
