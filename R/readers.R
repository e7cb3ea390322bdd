# Readers of the files eQTL pipelines pass around: expression as a BED
# table, covariates in either orientation, PLINK 1 filesets, and bigsnpr
# bigSNP objects. Each matches samples by id to the genotype and says
# which ids are missing on either side, so that the scan receives the
# response and covariate rows in the genotype's sample order.

#' Read a phenotype BED table (tensorQTL / QTLtools layout)
#'
#' Reads expression (or any molecular phenotype) stored as tensorQTL and
#' QTLtools keep it: a tab-separated table, plain or gzip / bgzip
#' compressed, with the columns `#chr`, `start`, `end`, `gene_id` (any names:
#' the first four columns are taken in that order) and then one column per
#' sample. The samples are matched by id to those of `genotype`.
#'
#' @param file Path of the table (`.bed`, `.bed.gz`, `.txt` ...).
#' @param genotype `NULL` to keep the samples of the file in its order, or the
#'   genotype the responses will be scanned against: what [jtReadPlink()]
#'   returns, a bigsnpr `bigSNP`, a `BEDMatrix` (opened with
#'   `simple_names = TRUE`), a matrix with sample row names, or a character
#'   vector of sample ids.
#' @param zeroBased `TRUE` (the default) for BED's convention that `start` is
#'   0-based and `end` 1-based (the span is bases `start + 1` to `end`);
#'   `FALSE` when both are 1-based already.
#'
#' @details
#' **Samples.** The response matrix has one row per sample of `genotype`, in
#' its order, named by its ids. A genotype sample that has no column in the
#' file gets `NA` responses (it enters no test); a column of the file whose
#' sample is not in `genotype` is left out. A message names both kinds; no
#' sample in common is an error.
#'
#' **Positions.** `positions` gives each response's 1-based span,
#' `start + 1` to `end` for a BED file. tensorQTL's files give one base per
#' gene, the transcription start site (`start` = TSS - 1, `end` = TSS), so
#' there `start` and `end` of the result are both the TSS, and the cis window
#' of [jtScan()] is measured from it; a table with whole gene spans gives
#' windows around the span (distance 0 inside it). SNP positions in a PLINK
#' `.bim` are 1-based, as these are.
#'
#' **Chromosomes.** When `genotype` carries a map (from [jtReadPlink()] or a
#' `bigSNP`), the chromosome names of the file are compared with the map's
#' after dropping a `chr` prefix and writing `M` as `MT` (`chr1` = `1`,
#' `chrX` = `X`, `chrM` = `MT`), with a warning when that was needed, and are
#' then spelt as the map spells them, so that `positions` and the map can be
#' passed to [jtScan()] together.
#'
#' @return A list with `response`, a samples x responses numeric matrix
#'   (row names: sample ids, column names: gene ids), and `positions`, a data
#'   frame with columns `response`, `chr`, `start`, `end` for
#'   `responsePositions` of [jtScan()] and [jtPermutationScan()].
#' @seealso [jtReadCovariates()], [jtReadPlink()]
#' @examples
#' data(ordixExample)
#' y <- ordixExample$response
#' bed <- data.frame(chr = "chr1", start = c(1e6, 2e6, 3e6, 4e6) - 1,
#'                   end = c(1e6, 2e6, 3e6, 4e6), gene_id = colnames(y),
#'                   t(y), check.names = FALSE)
#' names(bed)[1] <- "#chr"
#' file <- tempfile(fileext = ".bed")
#' write.table(bed, file, sep = "\t", quote = FALSE, row.names = FALSE)
#' # the genotype's samples in another order
#' ph <- jtReadPhenotypes(file, genotype = rev(rownames(y)))
#' head(ph$response)
#' ph$positions
#' @export
jtReadPhenotypes <- function(file, genotype = NULL, zeroBased = TRUE) {
  file <- checkInputFile(file, "file")
  zeroBased <- checkFlag(zeroBased, "zeroBased")
  tab <- readTable(file, "file", character = c(1L, 4L))
  if (ncol(tab) < 5L) {
    stop(sprintf(paste("`file` (\"%s\") must have the columns #chr, start, end, gene_id",
                       "and then one column per sample; it has %d column%s"),
                 file, ncol(tab), if (ncol(tab) == 1L) "" else "s"), call. = FALSE)
  }
  for (k in 2:3) {
    if (!is.numeric(tab[[k]]) || anyNA(tab[[k]])) {
      stop(sprintf("`file` column %d (%s) must hold whole-number positions without NA",
                   k, names(tab)[k]), call. = FALSE)
    }
  }
  ids <- as.character(tab[[4L]])
  dup <- unique(ids[duplicated(ids)])
  if (length(dup)) {
    stop(sprintf("`file` lists the response ids %s more than once", nameFew(dup)),
         call. = FALSE)
  }
  sampleCols <- names(tab)[-(1:4)]
  values <- tab[, -(1:4), with = FALSE]
  bad <- !vapply(values, function(v) is.numeric(v) || all(is.na(v)), NA)
  if (any(bad)) {
    col <- sampleCols[bad][1L]
    stop(sprintf("`file` column \"%s\" must hold numbers, not values such as %s", col,
                 sampleValues(values[[col]])), call. = FALSE)
  }
  y <- matrix(as.double(unlist(values, use.names = FALSE)), nrow = length(sampleCols),
              byrow = TRUE, dimnames = list(sampleCols, ids))
  samples <- genotypeSampleIds(genotype)
  if (!is.null(samples)) y <- alignSamples(y, samples, "`file`")
  positions <- data.frame(response = ids, chr = as.character(tab[[1L]]),
                          start = as.numeric(tab[[2L]]) + zeroBased,
                          end = as.numeric(tab[[3L]]), stringsAsFactors = FALSE)
  map <- genotypeMap(genotype)
  if (!is.null(map)) positions$chr <- spellChromosomes(positions$chr, map$chr)
  list(response = y, positions = positions)
}

#' Read covariates in either orientation
#'
#' Reads a covariates table and returns it with one row per sample of
#' `genotype`, in its order, for the `covariates` argument of [jtScan()] and
#' [jtPermutationScan()]. Both layouts in use are read: tensorQTL's, one row
#' per covariate and one column per sample (the first column names the
#' covariates), and one row per sample (the first column holds the sample
#' ids). Which one a table has is told from the sample ids: those of
#' `genotype` are looked for among the column names and among the first
#' column's values.
#'
#' @param file A path to a tab- or comma-separated table (gzip compressed
#'   when the name ends in `.gz`), or a data frame in either layout.
#' @param genotype The genotype the responses will be scanned against, in any
#'   form [jtReadPhenotypes()] takes, or a character vector of sample ids.
#'
#' @details A sample of `genotype` that the table does not cover gets `NA`
#'   covariates and is left out of every test (the scan says how many); table
#'   samples not in `genotype` are dropped; a message names both. Character
#'   columns stay character and become indicator columns in the scan.
#'
#' @return A data frame with one row per sample of `genotype` (row names: the
#'   sample ids) and one column per covariate.
#' @seealso [jtReadPhenotypes()]
#' @examples
#' ids <- sprintf("s%02d", 1:6)
#' # tensorQTL's layout: covariates in rows
#' cov <- data.frame(ID = c("PC1", "sex"), rbind(rnorm(6), c(0, 1, 0, 1, 1, 0)))
#' names(cov)[-1] <- rev(ids)
#' file <- tempfile(fileext = ".txt")
#' write.table(cov, file, sep = "\t", quote = FALSE, row.names = FALSE)
#' jtReadCovariates(file, ids)
#' @export
jtReadCovariates <- function(file, genotype) {
  if (is.data.frame(file)) {
    tab <- data.table::as.data.table(file)
    what <- "`file`"
  } else {
    file <- checkInputFile(file, "file")
    tab <- readTable(file, "file")
    what <- sprintf("`file` (\"%s\")", file)
  }
  samples <- genotypeSampleIds(genotype)
  if (is.null(samples)) {
    argError("genotype", "a genotype or a character vector of its sample ids", genotype)
  }
  if (ncol(tab) < 2L) {
    stop(sprintf("%s must have a column of ids and at least one more column", what),
         call. = FALSE)
  }
  first <- as.character(tab[[1L]])
  inHeader <- sum(names(tab)[-1L] %in% samples)
  inColumn <- sum(first %in% samples)
  if (inHeader == 0L && inColumn == 0L) {
    stop(sprintf(paste("%s names no sample of `genotype` (such as %s) in its header (%s)",
                       "nor in its first column (%s); covariates must be one row per",
                       "covariate with one column per sample id, or one row per sample",
                       "with the ids in the first column"),
                 what, nameFew(samples, 2L), nameFew(names(tab)[-1L], 2L),
                 nameFew(first, 2L)), call. = FALSE)
  }
  if (inHeader >= inColumn) {
    # one row per covariate: each row becomes a column, typed on its own
    values <- as.matrix(tab[, -1L, with = FALSE])
    out <- lapply(seq_len(nrow(values)), function(i)
      utils::type.convert(trimws(values[i, ]), as.is = TRUE))
    names(out) <- first
    out <- as.data.frame(out, stringsAsFactors = FALSE, optional = TRUE)
    ids <- names(tab)[-1L]
  } else {
    out <- as.data.frame(tab[, -1L, with = FALSE], stringsAsFactors = FALSE)
    ids <- first
  }
  dup <- unique(ids[duplicated(ids)])
  if (length(dup)) stop(sprintf("%s lists the samples %s more than once", what, nameFew(dup)),
                        call. = FALSE)
  at <- match(samples, ids)
  reportSampleMatch(samples, ids, what, "covariates")
  out <- out[at, , drop = FALSE]
  rownames(out) <- samples
  out
}

#' Open a PLINK 1 fileset
#'
#' Opens `prefix.bed` with \pkg{BEDMatrix} (read block by block from disk,
#' never loaded whole) and reads its `.bim` and `.fam`, so that the SNPs are
#' named by their ids in the `.bim` (rs ids) and the samples by their IIDs.
#'
#' @param prefix The path without the extension (`"geno"` for `geno.bed`,
#'   `geno.bim`, `geno.fam`); a path ending in `.bed` is taken too.
#' @return An object of class `"jtGenotypes"`: a list with `genotypes` (the
#'   `BEDMatrix`, dimnames IIDs x SNP ids), `map` (a data frame `snp`, `chr`,
#'   `pos`, `allele1`, `allele2` from the `.bim`, `allele1` being the allele
#'   the codes count) and `fam` (the `.fam` columns `family.ID`, `sample.ID`,
#'   `paternal.ID`, `maternal.ID`, `sex`, `affection`). Pass it as `genotype`
#'   to [jtScan()] and [jtPermutationScan()] (the SNP ids name the results),
#'   and `$map` as their `snpPositions`. A bigsnpr `bigSNP` object
#'   (`bigsnpr::snp_attach()`) is taken the same way.
#' @seealso [jtReadPhenotypes()]
#' @examplesIf requireNamespace("BEDMatrix", quietly = TRUE) && requireNamespace("genio", quietly = TRUE)
#' data(ordixExample)
#' g <- ordixExample$genotype
#' prefix <- tempfile()
#' genio::write_plink(prefix, t(g),
#'   bim = genio::make_bim(data.frame(id = colnames(g), chr = ordixExample$map$chromosome,
#'                                    pos = ordixExample$map$position)),
#'   fam = genio::make_fam(data.frame(id = rownames(ordixExample$response))),
#'   verbose = FALSE)
#' geno <- jtReadPlink(prefix)
#' head(geno$map)
#' jtScan(ordixExample$response, geno, top = 2)
#' @export
jtReadPlink <- function(prefix) {
  if (!is.character(prefix) || length(prefix) != 1L || is.na(prefix)) {
    argError("prefix", "the path of a PLINK fileset without its extension", prefix)
  }
  if (!requireNamespace("BEDMatrix", quietly = TRUE)) {
    stop("reading PLINK files needs the package BEDMatrix: install.packages(\"BEDMatrix\")",
         call. = FALSE)
  }
  prefix <- sub("\\.(bed|bim|fam)$", "", prefix)
  paths <- paste0(prefix, c(".bed", ".bim", ".fam"))
  gone <- !file.exists(paths)
  if (any(gone)) {
    stop(sprintf("`prefix` \"%s\": %s not found", prefix,
                 paste0("\"", paths[gone], "\"", collapse = ", ")), call. = FALSE)
  }
  bim <- data.table::fread(paths[2L], header = FALSE, colClasses = list(character = c(1, 2, 5, 6)),
                           showProgress = FALSE)
  fam <- data.table::fread(paths[3L], header = FALSE, colClasses = list(character = 1:2),
                           showProgress = FALSE)
  if (ncol(bim) != 6L || ncol(fam) != 6L) {
    stop(sprintf("\"%s\" must have 6 columns and \"%s\" 6, not %d and %d",
                 paths[2L], paths[3L], ncol(bim), ncol(fam)), call. = FALSE)
  }
  bed <- BEDMatrix::BEDMatrix(paths[1L], n = nrow(fam), p = nrow(bim))
  dimnames(bed) <- list(fam[[2L]], bim[[2L]])
  map <- data.frame(snp = bim[[2L]], chr = bim[[1L]], pos = as.numeric(bim[[4L]]),
                    allele1 = bim[[5L]], allele2 = bim[[6L]], stringsAsFactors = FALSE)
  fam <- as.data.frame(fam)
  names(fam) <- c("family.ID", "sample.ID", "paternal.ID", "maternal.ID", "sex", "affection")
  structure(list(genotypes = bed, map = map, fam = fam, file = bed@path), class = "jtGenotypes")
}

#' Open a PLINK 2 fileset
#'
#' Opens `prefix.pgen` with \pkg{pgenlibr} and reads its `.pvar` (or `.bim`)
#' and `.psam` (or `.fam`), so that SNPs are named by their ids and samples
#' by their IIDs. The hard calls are read block by block as ALT allele counts
#' 0/1/2 (`NA` for a missing call); the `.pgen` is never loaded whole.
#'
#' @param prefix The path without the extension; a path ending in `.pgen` is
#'   taken too.
#' @param dosages `TRUE` to read the ALT dosages the file stores (imputed
#'   data; a variant without dosages gives its hard calls) instead of the
#'   hard calls. Dosages are kept as PLINK 2 stores them (multiples of
#'   1/16384), so a SNP may have thousands of genotype groups; round them
#'   first (`plink2 --export`) for the speed of few levels.
#' @return A `"jtGenotypes"` object as [jtReadPlink()] gives, its `map`
#'   columns `snp`, `chr`, `pos`, `allele1` (ALT, the counted allele) and
#'   `allele2` (REF), its `fam` with `sample.ID`. Blocks are read in the R
#'   session and sent to future workers (the reader does not reopen the file
#'   on a worker as a `.bed` does).
#' @seealso [jtReadPlink()]
#' @examplesIf requireNamespace("pgenlibr", quietly = TRUE)
#' data(ordixExample)
#' g <- ordixExample$genotype[, 1:50]
#' prefix <- tempfile()
#' w <- pgenlibr::NewPgenWriter(paste0(prefix, ".pgen"), nrow(g), ncol(g),
#'                              nonref_flags = FALSE)
#' for (j in seq_len(ncol(g))) pgenlibr::AppendBiallelic(w, g[, j])
#' pgenlibr::ClosePgenWriter(w)
#' writeLines(c("#IID", rownames(ordixExample$response)), paste0(prefix, ".psam"))
#' writeLines(c("#CHROM\tPOS\tID\tREF\tALT",
#'              paste("1", ordixExample$map$position[1:50], colnames(g), "A", "G", sep = "\t")),
#'            paste0(prefix, ".pvar"))
#' geno <- jtReadPgen(prefix)
#' jtScan(ordixExample$response, geno, top = 1)
#'
#' # imputed dosages
#' d <- g
#' d[] <- round(pmin(2, g + runif(length(g), 0, 0.5)), 2)
#' w <- pgenlibr::NewPgenWriter(paste0(prefix, ".pgen"), nrow(d), ncol(d),
#'                              nonref_flags = FALSE, dosage_present = TRUE)
#' for (j in seq_len(ncol(d))) pgenlibr::AppendDosages(w, d[, j])
#' pgenlibr::ClosePgenWriter(w)
#' jtScan(ordixExample$response, jtReadPgen(prefix, dosages = TRUE), top = 1)
#' @export
jtReadPgen <- function(prefix, dosages = FALSE) {
  if (!is.character(prefix) || length(prefix) != 1L || is.na(prefix)) {
    argError("prefix", "the path of a PLINK 2 fileset without its extension", prefix)
  }
  dosages <- checkFlag(dosages, "dosages")
  if (!requireNamespace("pgenlibr", quietly = TRUE)) {
    stop("reading .pgen files needs the package pgenlibr: install.packages(\"pgenlibr\")",
         call. = FALSE)
  }
  prefix <- sub("\\.(pgen|pvar|psam)$", "", prefix)
  found <- function(ext) {
    p <- paste0(prefix, ext)
    hit <- p[file.exists(p)]
    if (!length(hit)) stop(sprintf("`prefix` \"%s\": \"%s\" not found", prefix, p[1L]),
                           call. = FALSE)
    hit[1L]
  }
  pgen <- found(".pgen")
  pvar <- found(c(".pvar", ".bim"))
  psam <- found(c(".psam", ".fam"))
  if (grepl("\\.bim$", pvar)) {
    bim <- data.table::fread(pvar, header = FALSE, colClasses = list(character = c(1, 2, 5, 6)),
                             showProgress = FALSE)
    map <- data.frame(snp = bim[[2L]], chr = bim[[1L]], pos = as.numeric(bim[[4L]]),
                      allele1 = bim[[5L]], allele2 = bim[[6L]], stringsAsFactors = FALSE)
  } else {
    v <- data.table::fread(pvar, skip = "#CHROM", header = TRUE, check.names = FALSE,
                           colClasses = list(character = c("#CHROM", "ID", "REF", "ALT")),
                           showProgress = FALSE)
    map <- data.frame(snp = v$ID, chr = v[["#CHROM"]], pos = as.numeric(v$POS),
                      allele1 = v$ALT, allele2 = v$REF, stringsAsFactors = FALSE)
  }
  if (grepl("\\.fam$", psam)) {
    fam <- data.table::fread(psam, header = FALSE, colClasses = list(character = 1:2),
                             showProgress = FALSE)
    ids <- fam[[2L]]
  } else {
    s <- data.table::fread(psam, header = TRUE, check.names = FALSE, showProgress = FALSE,
                           colClasses = "character")
    ids <- s[[intersect(c("IID", "#IID"), names(s))[1L]]]
  }
  x <- structure(list(path = normalizePath(pgen), n = length(ids), p = nrow(map),
                      opened = new.env(parent = emptyenv()), dosages = dosages), class = "ordixPgen")
  structure(list(genotypes = x, map = map, fam = data.frame(sample.ID = ids, stringsAsFactors = FALSE),
                 file = x$path), class = "jtGenotypes")
}

#' @export
dim.ordixPgen <- function(x) c(unclass(x)$n, unclass(x)$p)

#' @export
`[.ordixPgen` <- function(x, i, j, drop = TRUE) {
  x <- unclass(x)
  # the reader is this process's own: a copy sent elsewhere opens its own
  if (!identical(x$opened$pid, Sys.getpid())) {
    x$opened$pgen <- pgenlibr::NewPgen(x$path, raw_sample_ct = x$n)
    x$opened$pid <- Sys.getpid()
  }
  if (missing(j)) j <- seq_len(x$p)
  out <- if (isTRUE(x$dosages)) pgenDosages(x$opened$pgen, j)
         else pgenlibr::ReadIntList(x$opened$pgen, as.integer(j))
  if (!missing(i)) out <- out[i, , drop = FALSE]
  if (drop) drop(out) else out
}

#' @export
print.jtGenotypes <- function(x, ...) {
  cat(sprintf("PLINK genotypes: %d samples x %d SNPs on %d chromosomes\n  %s\n",
              nrow(x$fam), nrow(x$map), length(unique(x$map$chr)), x$file))
  invisible(x)
}

# A genotype argument given as a container with its own map (jtReadPlink(),
# a bigsnpr bigSNP) or as a PLINK prefix: the matrix-like part that the
# scan reads, and the SNP and sample ids of the map and the .fam (NULL for
# any other genotype, whose own dimnames are used).
genotypeInput <- function(genotype) {
  if (is.character(genotype) && length(genotype) == 1L && is.null(dim(genotype))) {
    plain <- sub("\\.(bed|bim|fam|pgen|pvar|psam)$", "", genotype)
    if (!any(file.exists(paste0(plain, c(".bed", ".pgen"))))) {
      stop(sprintf(paste("`genotype` must be a matrix-like object or the prefix of a PLINK",
                         "fileset, but there is no \"%s.bed\" (nor .pgen)"), plain), call. = FALSE)
    }
    genotype <- readGenotypeFiles(genotype)
  }
  if (inherits(genotype, c("jtGenotypes", "bigSNP"))) {
    checkBigSNP(genotype)
    # the allele each SNP's codes count, where the reader says which
    counted <- if (inherits(genotype, "jtGenotypes")) genotype$map$allele1
    return(list(genotype = genotype$genotypes, snpNames = as.character(mapColumn(genotype$map, "snp")),
                samples = as.character(genotype$fam$sample.ID), counted = counted))
  }
  list(genotype = genotype, snpNames = NULL, samples = NULL)
}

# A PLINK prefix: the .bed of PLINK 1, or the .pgen of PLINK 2 where there
# is no .bed.
readGenotypeFiles <- function(prefix) {
  plain <- sub("\\.(bed|bim|fam|pgen|pvar|psam)$", "", prefix)
  if (!file.exists(paste0(plain, ".bed")) &&
      (grepl("\\.pgen$", prefix) || file.exists(paste0(plain, ".pgen")))) {
    return(jtReadPgen(prefix))
  }
  jtReadPlink(prefix)
}

checkBigSNP <- function(x) {
  ok <- is.list(x) && !is.null(x$genotypes) && is.data.frame(x$map) && is.data.frame(x$fam)
  d <- if (ok) tryCatch(dim(x$genotypes), error = function(e) NULL)
  if (!ok || length(d) != 2L || nrow(x$map) != d[2L] || nrow(x$fam) != d[1L] ||
      is.null(x$fam$sample.ID) || is.null(mapColumn(x$map, "snp"))) {
    stop(paste("`genotype` must be a bigSNP with `$genotypes`, `$map` (one row per SNP,",
               "with marker.ID) and `$fam` (one row per sample, with sample.ID),",
               "as bigsnpr::snp_attach() gives"), call. = FALSE)
  }
  invisible(x)
}

# The sample ids of a genotype argument in any form the readers take.
genotypeSampleIds <- function(genotype) {
  if (is.null(genotype)) return(NULL)
  if (is.character(genotype) && is.null(dim(genotype))) return(genotype)
  if (inherits(genotype, c("jtGenotypes", "bigSNP"))) return(as.character(genotype$fam$sample.ID))
  ids <- sampleNames(genotype)
  if (is.null(ids)) {
    stop(paste("`genotype` has no sample ids to match: give its sample ids as a character",
               "vector, or a genotype with row names"), call. = FALSE)
  }
  ids
}

# The SNP map of a genotype argument as data.frame(snp, chr, pos), or NULL.
genotypeMap <- function(genotype) {
  if (!inherits(genotype, c("jtGenotypes", "bigSNP"))) return(NULL)
  m <- genotype$map
  data.frame(snp = mapColumn(m, "snp"), chr = as.character(mapColumn(m, "chr")),
             pos = mapColumn(m, "pos"), stringsAsFactors = FALSE)
}

# Column names that SNP and response position tables carry in the files
# and objects the field uses: ordix's own, bigsnpr's map, PLINK's .bim as
# genio and PLINK 2 name it, tensorQTL's and QTLtools' BED headers.
positionAliases <- list(
  snp = c("snp", "marker.ID", "id", "rsid", "SNP", "ID", "variant_id"),
  chr = c("chr", "chromosome", "#chr", "CHR", "#CHROM", "chrom", "Chr"),
  pos = c("pos", "physical.pos", "position", "BP", "POS"),
  response = c("response", "gene_id", "phenotype_id", "gene", "pid", "id", "ID"),
  start = c("start", "Start"),
  end = c("end", "End")
)

mapColumn <- function(x, what) {
  hit <- intersect(positionAliases[[what]], names(x))
  if (length(hit)) x[[hit[1L]]] else NULL
}

# A position table whose columns are all found under names of the field
# (bigsnpr's map, a .bim read by genio, a BED header), as a data frame with
# ordix's column names `wanted`; any other table unchanged.
recognisePositionColumns <- function(x, wanted) {
  if (!is.data.frame(x) || all(wanted %in% names(x))) return(x)
  cols <- lapply(wanted, function(w) intersect(positionAliases[[w]], names(x))[1L])
  if (anyNA(unlist(cols))) return(x)
  out <- as.data.frame(lapply(unlist(cols), function(n) x[[n]]), stringsAsFactors = FALSE)
  names(out) <- wanted
  out
}

# Chromosome names of a phenotype table as the genotype map spells them,
# after the shared normalisation (with its warning when it was needed);
# names the map does not have are left normalised.
spellChromosomes <- function(chr, mapChr) {
  m <- matchChromosomes(chr, unique(mapChr), "`file`", "the genotype's map")
  spelt <- unique(mapChr)[match(m$a, m$b)]
  ifelse(is.na(spelt), m$a, spelt)
}

# Rows of `y` (named by its samples) put in the order of `samples`: samples
# missing from `y` become NA rows; rows of `y` not in `samples` are dropped.
alignSamples <- function(y, samples, what) {
  dup <- unique(rownames(y)[duplicated(rownames(y))])
  if (length(dup)) stop(sprintf("%s has the sample columns %s more than once", what,
                                nameFew(dup)), call. = FALSE)
  reportSampleMatch(samples, rownames(y), what, "phenotypes")
  out <- y[match(samples, rownames(y)), , drop = FALSE]
  rownames(out) <- samples
  out
}

# Says which samples are missing on either side; refuses tables that share
# no sample with the genotype.
reportSampleMatch <- function(samples, ids, what, kind) {
  common <- sum(samples %in% ids)
  if (common == 0L) {
    stop(sprintf(paste("%s has no sample of `genotype`: its samples are %s, the genotype's",
                       "%s; check that both name samples the same way (IIDs)"),
                 what, nameFew(ids, 2L), nameFew(samples, 2L)), call. = FALSE)
  }
  noTable <- setdiff(samples, ids)
  noGeno <- setdiff(ids, samples)
  if (length(noTable)) {
    message(sprintf("%d sample%s of the genotype %s no %s in %s (%s): left out of the tests",
                    length(noTable), if (length(noTable) == 1L) "" else "s",
                    if (length(noTable) == 1L) "has" else "have", kind, what, nameFew(noTable)))
  }
  if (length(noGeno)) {
    message(sprintf("%d sample%s of %s %s not in the genotype (%s): dropped",
                    length(noGeno), if (length(noGeno) == 1L) "" else "s", what,
                    if (length(noGeno) == 1L) "is" else "are", nameFew(noGeno)))
  }
  invisible(common)
}

checkInputFile <- function(file, arg) {
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file)) {
    argError(arg, "the path of a file", file)
  }
  if (!file.exists(file)) {
    stop(sprintf("`%s`: \"%s\" does not exist", arg, file), call. = FALSE)
  }
  file
}

# A delimited table read whole by data.table, header names exactly as
# written (sample ids that look like numbers stay text).
readTable <- function(file, arg, character = 1L) {
  tryCatch(data.table::fread(file, header = TRUE, check.names = FALSE, showProgress = FALSE,
                             colClasses = list(character = character), data.table = TRUE),
           error = function(e) stop(sprintf("`%s`: could not read \"%s\": %s", arg, file,
                                             conditionMessage(e)), call. = FALSE))
}
