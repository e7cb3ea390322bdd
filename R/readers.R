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
#' sample, or QTLtools' six columns `#chr`, `start`, `end`, `pid`, `gid`,
#' `strand` (told by a sixth column of `+`, `-` or `.`) before the samples.
#' The samples are matched by id to those of `genotype`.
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
#' passed to [jtScan()] together. PLINK's numeric codes 23, 24, 25 and 26
#' are matched to `X`, `Y`, `XY` and `MT` when one side has only the codes
#' and the other only the names (PLINK takes `23`, `X` and `chrX` for the
#' same human chromosome), with a warning naming them. Responses on a
#' chromosome the map does not have are named in a warning: they get no cis
#' SNP.
#'
#' **Refusals.** The file is read whole or not at all: a line with too few
#' or too many fields, a gzip file cut short, a start or end that is not a
#' whole number >= 0 or a span that ends before it starts, a response id or
#' sample column given twice, or a genotype that names a sample twice, are
#' errors naming the file and the line or id, never rows left out.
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
  samples <- genotypeSampleIds(genotype)
  tab <- readTable(file, "file", character = c(1L, 4L))
  what <- sprintf("`file` (\"%s\")", file)
  # QTLtools' layout has pid, gid and strand before the samples
  lead <- if (ncol(tab) >= 7L && isStrandColumn(tab[[6L]])) 6L else 4L
  if (ncol(tab) <= lead) {
    stop(sprintf(paste("%s must have the columns #chr, start, end, gene_id (or QTLtools'",
                       "pid, gid, strand) and then one column per sample; it has %d column%s"),
                 what, ncol(tab), if (ncol(tab) == 1L) "" else "s"), call. = FALSE)
  }
  ids <- as.character(tab[[4L]])
  dup <- unique(ids[duplicated(ids)])
  if (length(dup)) {
    stop(sprintf("`file` lists the response ids %s more than once", nameFew(dup)),
         call. = FALSE)
  }
  start <- checkBedPositions(tab, ids, zeroBased, what)
  sampleCols <- names(tab)[-seq_len(lead)]
  values <- tab[, -seq_len(lead), with = FALSE]
  bad <- !vapply(values, function(v) is.numeric(v) || all(is.na(v)), NA)
  if (any(bad)) {
    col <- sampleCols[bad][1L]
    stop(sprintf("`file` column \"%s\" must hold numbers, not values such as %s", col,
                 sampleValues(values[[col]])), call. = FALSE)
  }
  y <- matrix(as.double(unlist(values, use.names = FALSE)), nrow = length(sampleCols),
              byrow = TRUE, dimnames = list(sampleCols, ids))
  warnInfiniteResponses(y, file)
  if (!is.null(samples)) y <- alignSamples(y, samples, "`file`")
  positions <- data.frame(response = ids, chr = as.character(tab[[1L]]),
                          start = start + zeroBased, end = as.numeric(tab[[3L]]),
                          stringsAsFactors = FALSE)
  map <- genotypeMap(genotype)
  if (!is.null(map)) {
    positions$chr <- spellChromosomes(positions$chr, map$chr)
    warnChromosomesWithoutSnps(positions$chr, unique(map$chr), what)
  }
  list(response = y, positions = positions)
}

# QTLtools' sixth column: the strand of each phenotype.
isStrandColumn <- function(x) is.character(x) && length(x) > 0L && all(x %in% c("+", "-", "."))

# The start column of a phenotype BED, after refusing the first row whose
# start or end is not a whole number >= 0, or whose span ends before it
# starts, naming its line (the header is line 1) and its id.
checkBedPositions <- function(tab, ids, zeroBased, what) {
  pos <- lapply(2:3, function(k) {
    v <- tab[[k]]
    x <- if (is.numeric(v)) as.double(v) else suppressWarnings(as.numeric(v))
    bad <- which(is.na(x) | !is.finite(x) | x != round(x) | x < 0)
    if (length(bad)) {
      i <- bad[1L]
      stop(sprintf(paste("%s line %d (%s): %s \"%s\" is not a position; start and end must",
                         "be whole numbers >= 0%s"),
                   what, i + 1L, ids[i], names(tab)[k], as.character(v[i]),
                   if (length(bad) > 1L) sprintf(" (%d more lines like it)", length(bad) - 1L)
                   else ""), call. = FALSE)
    }
    x
  })
  back <- which(pos[[1L]] + zeroBased > pos[[2L]])
  if (length(back)) {
    i <- back[1L]
    stop(sprintf(paste("%s line %d (%s) ends before it starts (start %.0f, end %.0f)%s;",
                       "swap the two columns if they are reversed"),
                 what, i + 1L, ids[i], pos[[1L]][i], pos[[2L]][i],
                 if (zeroBased) ", BED's 0-based start must be below its end" else ""),
         call. = FALSE)
  }
  pos[[1L]]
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
#'   samples not in `genotype` are dropped; a message names both. Each
#'   covariate of a file is typed from its own cells: numbers, or text that
#'   becomes indicator columns in the scan. A covariate of numbers with a
#'   cell that is not one (`"abc"`, a decimal comma `"1,5"`) is refused
#'   naming the cell and its sample, since that one cell would make every
#'   value a category; so are a line with too few or too many fields, a
#'   gzip file cut short, and samples or covariates named twice. The columns
#'   of a data frame are kept as they are.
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
  samples <- genotypeSampleIds(genotype)
  if (is.null(samples)) {
    argError("genotype", "a genotype or a character vector of its sample ids", genotype)
  }
  if (is.data.frame(file)) {
    tab <- data.table::as.data.table(file)
    what <- "`file`"
  } else {
    file <- checkInputFile(file, "file")
    # read as text: each covariate is typed from its own cells below
    tab <- readTable(file, "file", character = TRUE)
    what <- sprintf("`file` (\"%s\")", file)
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
    out <- lapply(seq_len(nrow(values)), function(i) values[i, ])
    names(out) <- first
    ids <- names(tab)[-1L]
  } else {
    out <- as.list(tab[, -1L, with = FALSE])
    ids <- first
  }
  dup <- unique(names(out)[duplicated(names(out))])
  if (length(dup)) stop(sprintf("%s lists the covariates %s more than once", what, nameFew(dup)),
                        call. = FALSE)
  # a data frame's own columns are kept as they are; text read from a file,
  # or a row of covariates, is typed here
  if (!is.data.frame(file) || inHeader >= inColumn) {
    out <- stats::setNames(lapply(names(out), function(name)
      covariateColumn(out[[name]], name, ids, what)), names(out))
  }
  out <- as.data.frame(out, stringsAsFactors = FALSE, optional = TRUE)
  dup <- unique(ids[duplicated(ids)])
  if (length(dup)) stop(sprintf("%s lists the samples %s more than once", what, nameFew(dup)),
                        call. = FALSE)
  at <- match(samples, ids)
  reportSampleMatch(samples, ids, what, "covariates")
  out <- out[at, , drop = FALSE]
  rownames(out) <- samples
  out
}

# One covariate as the scan takes it: text cells typed as R would type the
# column (numbers, logicals, or text that becomes indicator columns), after
# refusing a covariate of numbers with a cell that is not one ("abc", a
# decimal comma): that one cell would make every value a category.
covariateColumn <- function(v, name, ids, what) {
  if (!is.character(v)) return(v)
  text <- trimws(v)
  given <- !is.na(text) & nzchar(text) & text != "NA"
  number <- given & !is.na(suppressWarnings(as.numeric(text)))
  if (any(number) && any(given & !number)) {
    bad <- which(given & !number)
    cells <- sprintf("\"%s\" (sample %s)", text[bad], ids[bad])
    stop(sprintf(paste("%s: covariate \"%s\" holds numbers but also %s%s, which would make it",
                       "categorical; write each value as a number (with a decimal point: 1.5,",
                       "not 1,5) and a missing one as NA, or give a categorical covariate",
                       "levels that are not numbers"),
                 what, name, paste(utils::head(cells, 3L), collapse = ", "),
                 if (length(bad) > 3L) sprintf(" and %d more", length(bad) - 3L) else ""),
         call. = FALSE)
  }
  utils::type.convert(text, as.is = TRUE)
}

#' Open a PLINK 1 fileset
#'
#' Opens `prefix.bed` with \pkg{BEDMatrix} (read block by block from disk,
#' never loaded whole) and reads its `.bim` and `.fam`, so that the SNPs are
#' named by their ids in the `.bim` (rs ids) and the samples by their IIDs.
#' The `.bed` is opened by its full path, so the object reads the same file
#' after a change of working directory. An IID given twice (PLINK allows it
#' under two FIDs) is refused naming its lines, since phenotypes and
#' covariates are matched by IID; so are a `.bim` or `.fam` line with too
#' few or too many fields, and files this user cannot read.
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
  checkReadable(paths)
  map <- readBim(paths[2L])
  fam <- readDelimited(paths[3L], header = FALSE, colClasses = list(character = 1:2))
  if (ncol(fam) != 6L) {
    stop(sprintf(paste("\"%s\" must have the 6 columns of a .fam (FID, IID, father, mother,",
                       "sex, phenotype), not %d"), paths[3L], ncol(fam)), call. = FALSE)
  }
  refuseDuplicateIds(fam[[2L]], paths[3L])
  # opened by its full path: a relative one would name another file once the
  # working directory changes
  bedPath <- normalizePath(paths[1L])
  bed <- tryCatch(BEDMatrix::BEDMatrix(bedPath, n = nrow(fam), p = nrow(map)),
                  error = function(e) {
                    stop(sprintf(paste("\"%s\" cannot be opened as the .bed of %d samples",
                                       "(its .fam) x %d SNPs (its .bim): %s"),
                                 paths[1L], nrow(fam), nrow(map), conditionMessage(e)),
                         call. = FALSE)
                  })
  dimnames(bed) <- list(fam[[2L]], map$snp)
  fam <- as.data.frame(fam)
  names(fam) <- c("family.ID", "sample.ID", "paternal.ID", "maternal.ID", "sex", "affection")
  structure(list(genotypes = bed, map = map, fam = fam, file = bed@path), class = "jtGenotypes")
}

# A PLINK .bim as the map of jtReadPlink(): snp, chr, pos, allele1, allele2.
readBim <- function(path) {
  bim <- readDelimited(path, header = FALSE, colClasses = list(character = c(1, 2, 5, 6)))
  if (ncol(bim) != 6L) {
    stop(sprintf(paste("\"%s\" must have the 6 columns of a .bim (chromosome, id, cM, position,",
                       "allele 1, allele 2), not %d"), path, ncol(bim)), call. = FALSE)
  }
  data.frame(snp = bim[[2L]], chr = bim[[1L]], pos = as.numeric(bim[[4L]]),
             allele1 = bim[[5L]], allele2 = bim[[6L]], stringsAsFactors = FALSE)
}

# Samples are matched to phenotypes and covariates by IID alone, so an IID
# given twice (PLINK allows it under two FIDs) would copy one sample's values
# to both genotype rows.
refuseDuplicateIds <- function(ids, path, before = 0L) {
  dup <- which(duplicated(ids))
  if (!length(dup)) return(invisible())
  first <- match(ids[dup[1L]], ids) + before
  stop(sprintf(paste("\"%s\" has the sample IID \"%s\" on lines %d and %d%s: samples are",
                     "matched to phenotypes and covariates by IID, so each needs its own",
                     "(for instance FID_IID)"),
               path, ids[dup[1L]], first, dup[1L] + before,
               if (length(dup) > 1L) sprintf(" (and %d more repeated IIDs)", length(dup) - 1L)
               else ""), call. = FALSE)
}

#' Open a PLINK 2 fileset
#'
#' Opens `prefix.pgen` with \pkg{pgenlibr} and reads its `.pvar` (or `.bim`)
#' and `.psam` (or `.fam`), so that SNPs are named by their ids and samples
#' by their IIDs. The hard calls are read block by block as ALT allele counts
#' 0/1/2 (`NA` for a missing call); the `.pgen` is never loaded whole.
#' The `.pgen`'s own variant and sample counts must be those of the `.pvar`
#' and `.psam` (a `.pvar` a line short would give every later variant its
#' neighbour's id), and IIDs must be distinct; both are refused otherwise. A
#' `.pvar` without its `#CHROM` line is read in `.bim` order and a `.psam`
#' without its `#FID` / `#IID` line as a `.fam`, as PLINK 2 reads them.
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
  checkReadable(c(pgen, pvar, psam))
  map <- if (grepl("\\.bim$", pvar)) readBim(pvar) else readPvar(pvar)
  ids <- readPsamIds(psam)
  checkPgenCounts(pgen, pvar, psam, nrow(map), length(ids))
  x <- structure(list(path = normalizePath(pgen), n = length(ids), p = nrow(map),
                      opened = new.env(parent = emptyenv()), dosages = dosages), class = "ordixPgen")
  structure(list(genotypes = x, map = map, fam = data.frame(sample.ID = ids, stringsAsFactors = FALSE),
                 file = x$path), class = "jtGenotypes")
}

# The lines of a text file before its first line not starting with `mark`
# (a .pvar's "##" header), and that line.
leadingLines <- function(path, mark) {
  con <- file(path, "r")
  on.exit(close(con))
  skipped <- 0L
  repeat {
    lines <- readLines(con, n = 1000L, warn = FALSE)
    if (!length(lines)) return(list(skip = skipped, line = NA_character_))
    lead <- startsWith(lines, mark)
    if (!all(lead)) {
      k <- which(!lead)[1L]
      return(list(skip = skipped + k - 1L, line = lines[k]))
    }
    skipped <- skipped + length(lines)
  }
}

# A .pvar as the map of jtReadPlink(), allele1 being ALT (the counted
# allele). Without its #CHROM header line a .pvar is in .bim's column order,
# as PLINK 2 reads it.
readPvar <- function(path) {
  head <- leadingLines(path, "##")
  if (is.na(head$line) || !startsWith(head$line, "#CHROM")) {
    if (!is.na(head$line) && head$skip == 0L) return(readBim(path))
    stop(sprintf(paste("\"%s\" has no #CHROM header line after its ## lines: a .pvar needs",
                       "one (#CHROM POS ID REF ALT ...)"), path), call. = FALSE)
  }
  v <- readDelimited(path, skip = head$skip, header = TRUE, check.names = FALSE,
                     colClasses = list(character = c("#CHROM", "ID", "REF", "ALT")))
  need <- c("#CHROM", "POS", "ID", "REF", "ALT")
  if (!all(need %in% names(v))) {
    stop(sprintf("\"%s\" must have the columns %s; its header has %s", path,
                 paste(need, collapse = ", "), paste(names(v), collapse = ", ")), call. = FALSE)
  }
  data.frame(snp = v$ID, chr = v[["#CHROM"]], pos = as.numeric(v$POS),
             allele1 = v$ALT, allele2 = v$REF, stringsAsFactors = FALSE)
}

# The IIDs of a .psam (its header line starts with #FID or #IID), or of a
# .fam, which is what PLINK 2 takes a .psam without that header line for;
# an IID given twice is refused naming its lines.
readPsamIds <- function(path) {
  first <- leadingLines(path, "##")
  header <- !is.na(first$line) && grepl("^#(FID|IID)\\s", paste0(first$line, "\t"))
  if (!header) {
    fam <- readDelimited(path, header = FALSE, colClasses = "character", skip = first$skip)
    if (ncol(fam) != 6L) {
      stop(sprintf(paste("\"%s\" has no header line (#IID, or #FID and IID, first) and is not",
                         "a 6-column .fam (line %d has %d column%s): add the header line, for",
                         "instance #IID above one IID a line"), path, first$skip + 1L,
                   ncol(fam), if (ncol(fam) == 1L) "" else "s"), call. = FALSE)
    }
    refuseDuplicateIds(fam[[2L]], path, first$skip)
    return(fam[[2L]])
  }
  s <- readDelimited(path, skip = first$skip, header = TRUE, check.names = FALSE,
                     colClasses = "character")
  col <- intersect(c("IID", "#IID"), names(s))
  if (!length(col)) {
    stop(sprintf("\"%s\" has no IID column in its header line (%s)", path,
                 paste(names(s), collapse = " ")), call. = FALSE)
  }
  refuseDuplicateIds(s[[col[1L]]], path, first$skip + 1L)
  s[[col[1L]]]
}

# The .pgen's own variant and sample counts against its .pvar and .psam: a
# .pvar a line short would name every later variant by its neighbour's id.
checkPgenCounts <- function(pgen, pvar, psam, variants, samples) {
  # a .pgen written in .bed's layout does not store its sample count
  p <- tryCatch(pgenlibr::NewPgen(pgen), error = function(e) {
    tryCatch(pgenlibr::NewPgen(pgen, raw_sample_ct = samples), error = function(e2) {
      stop(sprintf("\"%s\" cannot be opened as a .pgen of the %d samples of \"%s\": %s",
                   pgen, samples, psam, trimws(conditionMessage(e2))), call. = FALSE)
    })
  })
  on.exit(pgenlibr::ClosePgen(p))
  counts <- c(pgenlibr::GetVariantCt(p), pgenlibr::GetRawSampleCt(p))
  lists <- c(variants, samples)
  what <- c("variants", "samples")
  other <- c(pvar, psam)
  for (k in 1:2) {
    if (counts[k] != lists[k]) {
      stop(sprintf(paste("\"%s\" holds %.0f %s but \"%s\" lists %.0f: the files must be one",
                         "fileset (written together by PLINK 2); check for lines lost or added"),
                   pgen, counts[k], what[k], other[k], lists[k]), call. = FALSE)
    }
  }
  invisible()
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
  ids <- if (is.character(genotype) && is.null(dim(genotype))) genotype
         else if (inherits(genotype, c("jtGenotypes", "bigSNP"))) as.character(genotype$fam$sample.ID)
         else sampleNames(genotype)
  if (is.null(ids)) {
    stop(paste("`genotype` has no sample ids to match: give its sample ids as a character",
               "vector, or a genotype with row names"), call. = FALSE)
  }
  # matching by id needs ids that name one sample each
  dup <- unique(ids[duplicated(ids)])
  if (length(dup)) {
    stop(sprintf(paste("`genotype` names the samples %s more than once, so phenotypes and",
                       "covariates cannot be matched to its rows; give each sample its own",
                       "id"), nameFew(dup)), call. = FALSE)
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

# "Inf" and "-Inf" parse as numbers, and are most often an upstream fault
# (the log of a zero count): they are kept, since a rank test orders them
# as the response's extremes, but named, since a raw-scale covariate fit
# refuses them and the user may rather have NA.
warnInfiniteResponses <- function(y, file) {
  bad <- which(is.infinite(y), arr.ind = TRUE)
  if (!nrow(bad)) return(invisible())
  warning(sprintf(paste("`file` (\"%s\") holds %d infinite value%s (the first: %s for",
                        "response \"%s\", sample \"%s\"); a scan ranks them as the most",
                        "extreme values of their response, covariates on the raw scale",
                        "refuse them; write NA to leave those samples out"),
                  file, nrow(bad), if (nrow(bad) > 1L) "s" else "",
                  format(y[bad[1L, , drop = FALSE]]), colnames(y)[bad[1L, 2L]],
                  rownames(y)[bad[1L, 1L]]), call. = FALSE)
}

checkInputFile <- function(file, arg) {
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file)) {
    argError(arg, "the path of a file", file)
  }
  if (!file.exists(file)) {
    stop(sprintf("`%s`: \"%s\" does not exist", arg, file), call. = FALSE)
  }
  checkReadable(file)
  file
}

# Refuses, before anything is read, a path that is a folder or that this
# user may not read.
checkReadable <- function(paths) {
  for (path in paths) {
    if (dir.exists(path)) {
      stop(sprintf("\"%s\" is a folder, not a file", path), call. = FALSE)
    }
    if (file.access(path, 4L) != 0L) {
      stop(sprintf(paste("\"%s\" cannot be read: permission denied (give this user read",
                         "access, for instance chmod a+r)"), path), call. = FALSE)
    }
  }
  invisible(paths)
}

# A delimited table read whole by data.table, header names exactly as
# written (sample ids that look like numbers stay text). `character`: the
# columns read as text, or TRUE for all of them.
readTable <- function(file, arg, character = 1L) {
  classes <- if (isTRUE(character)) "character" else list(character = character)
  readDelimited(file, header = TRUE, check.names = FALSE, colClasses = classes,
                data.table = TRUE)
}

# fread() of a whole file, refused whenever fread warns: it then has stopped
# early at a line with too few or too many fields, or dropped a last line,
# and every row after it would be lost without a word. Blank lines are
# skipped (fread would stop at one). A gzip file is
# inflated here to a temporary file, and refused unless it holds its whole
# content (fread's own decompression does not check that).
readDelimited <- function(path, ...) {
  source <- path
  if (isGzipFile(path)) {
    source <- tempfile(fileext = ".txt")
    on.exit(unlink(source), add = TRUE)
    problem <- .Call(ordix_gzipCheck, path, source)
    if (!is.null(problem)) {
      stop(sprintf("\"%s\" is not a whole gzip file: %s; copy or compress it again", path,
                   problem), call. = FALSE)
    }
  }
  problem <- NULL
  tab <- tryCatch(withCallingHandlers(
    data.table::fread(source, showProgress = FALSE, blank.lines.skip = TRUE, ...),
    warning = function(w) {
      if (is.null(problem)) problem <<- conditionMessage(w)
      invokeRestart("muffleWarning")
    }), error = function(e) {
      problem <<- conditionMessage(e)
      NULL
    })
  if (!is.null(problem)) {
    stop(sprintf("\"%s\" cannot be read whole: %s", path,
                 freadProblem(gsub(source, path, problem, fixed = TRUE))), call. = FALSE)
  }
  tab
}

isGzipFile <- function(path) {
  con <- file(path, "rb", raw = TRUE)
  on.exit(close(con))
  identical(readBin(con, "raw", 2L), as.raw(c(0x1f, 0x8b)))
}

# fread's account of a malformed line, in terms of the file.
freadProblem <- function(msg) {
  m <- regmatches(msg, regexec("Stopped early on line ([0-9]+)\\. Expected ([0-9]+) fields but found ([0-9]+)", msg))[[1L]]
  if (length(m)) {
    return(sprintf(paste("line %s has %s fields where the lines before it have %s; every line",
                         "needs one field per column (is the file cut short, or a value",
                         "missing?)"), m[2L], m[4L], m[3L]))
  }
  m <- regmatches(msg, regexec("Discarded single-line footer: <<(.*)>>", msg))[[1L]]
  if (length(m)) {
    return(sprintf(paste("its last line (\"%s\") does not fit the table: a line before it has",
                         "too few fields, or the file is cut short"), m[2L]))
  }
  sub("\\s*Consider fill=TRUE.*$", "", trimws(msg))
}
