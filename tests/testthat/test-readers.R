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
