# Imputed dosages: BGEN files read through bigsnpr, the dosages of PLINK 2
# files through pgenlibr. The scan takes either as it takes any genotype
# matrix: each SNP's distinct dosages are its ordered genotype groups.

#' Read imputed dosages from a BGEN file
#'
#' Reads every variant of a BGEN file (version 1.2, layout 2, zlib, as
#' imputation servers write them) with `bigsnpr::snp_readBGEN()` into an
#' `FBM.code256` backing file of dosages rounded to 0.01, and gives it with
#' its SNP map and sample ids for [jtScan()] and [jtPermutationScan()]. The
#' dosages are those of each variant's second allele, the allele that
#' `map$allele1` names here (the allele the codes count, as for the other
#' readers). Each SNP's distinct dosages (up to 201) are its ordered genotype
#' groups.
#'
#' @param file The `.bgen` file, its index `.bgen.bgi` beside it (as
#'   `bgenix -index` makes it), or the `.rds` file that
#'   `bigsnpr::snp_readBGEN()` wrote earlier (then nothing is read again).
#' @param backingfile Path of the backing file to create, without its
#'   extension (`.bk` and `.rds` are added); it must not exist. The default
#'   is a temporary file, removed with the R session.
#' @param samples The sample ids, or the path of an Oxford `.sample` file
#'   (its second column, ID_2, is taken); by default the ids stored in the
#'   BGEN file, else those of a `.sample` file beside it.
#' @param ncores Cores `bigsnpr::snp_readBGEN()` decompresses on.
#' @return A `"jtGenotypes"` object: `genotypes` (the `FBM.code256`),
#'   `map` (`snp`, `chr`, `pos`, `allele1` (the counted allele), `allele2`,
#'   and bigsnpr's `freq` and `info`), `fam` (`sample.ID`) and `file` (the
#'   backing file's `.rds`, which later calls may read again).
#' @seealso [jtReadPgen()] with `dosages = TRUE` for PLINK 2 dosages.
#' @examplesIf requireNamespace("bigsnpr", quietly = TRUE) && requireNamespace("RSQLite", quietly = TRUE) && requireNamespace("dbplyr", quietly = TRUE)
#' # a BGEN file of three samples and two variants, written by hand: zlib
#' # blocks of 8-bit probabilities, and its .bgi index
#' u32 <- function(x) writeBin(as.integer(x), raw(), size = 4, endian = "little")
#' u16 <- function(x) writeBin(as.integer(x), raw(), size = 2, endian = "little")
#' s16 <- function(s) c(u16(nchar(s)), charToRaw(s))
#' s32 <- function(s) c(u32(nchar(s)), charToRaw(s))
#' bgen <- file.path(tempdir(), "example.bgen")
#' out <- c(u32(20), u32(20), u32(2), u32(3), charToRaw("bgen"), as.raw(c(9, 0, 0, 0)))
#' starts <- sizes <- numeric(2)
#' p <- list(c(255, 0, 127, 128, 0, 255), c(0, 0, 0, 255, 255, 0))  # P(AA), P(AB) each
#' for (v in 1:2) {
#'   plain <- c(u32(3), u16(2), as.raw(c(2, 2, 2, 2, 2, 0, 8)), as.raw(p[[v]]))
#'   packed <- memCompress(plain, type = "gzip")
#'   block <- c(s16(paste0("rs", v)), s16(paste0("rs", v)), s16("1"), u32(100 * v), u16(2),
#'              s32("A"), s32("G"), u32(length(packed) + 4), u32(length(plain)), packed)
#'   starts[v] <- length(out)
#'   sizes[v] <- length(block)
#'   out <- c(out, block)
#' }
#' writeBin(out, bgen)
#' db <- RSQLite::dbConnect(RSQLite::SQLite(), paste0(bgen, ".bgi"))
#' RSQLite::dbWriteTable(db, "Variant", data.frame(
#'   chromosome = "1", position = c(100L, 200L), rsid = c("rs1", "rs2"), number_of_alleles = 2L,
#'   allele1 = "A", allele2 = "G", file_start_position = starts, size_in_bytes = sizes),
#'   overwrite = TRUE)
#' RSQLite::dbDisconnect(db)
#'
#' geno <- jtReadBgen(bgen, samples = c("a", "b", "c"))
#' geno$genotypes[]  # dosages of G
#' y <- matrix(c(1.5, 0.2, 3.1), 3, 1, dimnames = list(c("a", "b", "c"), "expr"))
#' jtScan(y, geno)
#' @export
jtReadBgen <- function(file, backingfile = tempfile(), samples = NULL, ncores = 1) {
  if (!is.character(file) || length(file) != 1L || is.na(file)) {
    argError("file", "the path of a .bgen file or of the .rds that bigsnpr::snp_readBGEN() wrote", file)
  }
  if (!file.exists(file)) stop(sprintf("`file` \"%s\" not found", file), call. = FALSE)
  if (!requireNamespace("bigsnpr", quietly = TRUE)) {
    stop("reading BGEN files needs the package bigsnpr: install.packages(\"bigsnpr\")", call. = FALSE)
  }
  ncores <- checkCount(ncores, "ncores", min = 1)
  if (grepl("\\.rds$", file)) {
    rds <- file
    bgen <- NULL
  } else {
    if (!is.character(backingfile) || length(backingfile) != 1L || is.na(backingfile)) {
      argError("backingfile", "a path without extension", backingfile)
    }
    for (p in c("RSQLite", "dbplyr")) {
      if (!requireNamespace(p, quietly = TRUE)) {
        stop(sprintf("reading a BGEN file's index needs the package %s: install.packages(\"%s\")", p, p),
             call. = FALSE)
      }
    }
    bgi <- paste0(file, ".bgi")
    if (!file.exists(bgi)) {
      stop(sprintf("`file` \"%s\" has no index \"%s\" beside it (make it with bgenix -index)", file, bgi),
           call. = FALSE)
    }
    variants <- bigsnpr::snp_readBGI(bgi)
    ids <- paste(variants$chromosome, variants$position, variants$allele1, variants$allele2, sep = "_")
    rds <- bigsnpr::snp_readBGEN(file, backingfile, list(ids), ncores = ncores)
    bgen <- file
  }
  snp <- bigsnpr::snp_attach(rds)
  n <- nrow(snp$genotypes)
  ids <- bgenSamples(samples, bgen, n)
  m <- snp$map
  name <- ifelse(is.na(m$rsid) | m$rsid == "" | m$rsid == ".", m$marker.ID, m$rsid)
  map <- data.frame(snp = name, chr = as.character(m$chromosome), pos = as.numeric(m$physical.pos),
                    allele1 = m$allele2, allele2 = m$allele1, freq = m$freq, info = m$info,
                    stringsAsFactors = FALSE)
  structure(list(genotypes = snp$genotypes, map = map,
                 fam = data.frame(sample.ID = ids, stringsAsFactors = FALSE),
                 file = normalizePath(rds)), class = c("jtDosages", "jtGenotypes"))
}

#' @export
print.jtDosages <- function(x, ...) {
  cat(sprintf("Dosages: %d samples x %d SNPs on %d chromosomes\n  %s\n",
              nrow(x$fam), nrow(x$map), length(unique(x$map$chr)), x$file))
  invisible(x)
}

# The sample ids of a BGEN read: given, from a .sample file, from the ids
# the file stores after its header, or from a .sample file beside it.
bgenSamples <- function(samples, bgen, n) {
  beside <- if (!is.null(bgen)) sub("\\.bgen$", ".sample", bgen)
  if (is.null(samples)) {
    samples <- if (!is.null(bgen)) bgenStoredSamples(bgen)
    if (is.null(samples) && !is.null(beside) && file.exists(beside)) samples <- beside
    if (is.null(samples)) {
      stop("the BGEN file stores no sample ids and has no .sample file beside it: give `samples`",
           call. = FALSE)
    }
  }
  if (is.character(samples) && length(samples) == 1L && n != 1L) {
    if (!file.exists(samples)) stop(sprintf("`samples` \"%s\" not found", samples), call. = FALSE)
    # Oxford .sample: a header line, a line of column types, then a row per sample
    s <- utils::read.table(samples, header = FALSE, skip = 2L, colClasses = "character")
    samples <- s[[min(2L, ncol(s))]]
  }
  if (!is.character(samples) || length(samples) != n || anyNA(samples)) {
    argError("samples", sprintf("%d sample ids (or a .sample file of as many)", n), samples)
  }
  samples
}

# The sample ids a BGEN file stores after its header block, or NULL.
bgenStoredSamples <- function(bgen) {
  con <- file(bgen, "rb")
  on.exit(close(con))
  int <- function(k, size = 4) readBin(con, "integer", n = k, size = size, endian = "little")
  first <- int(1L)
  headerLength <- int(1L)
  readBin(con, "raw", n = headerLength - 8L)
  flags <- readBin(con, "raw", n = 4L)
  if (first <= headerLength || !bitwAnd(as.integer(flags[4L]), 0x80L)) return(NULL)
  int(1L)
  n <- int(1L)
  vapply(seq_len(n), function(i) {
    len <- readBin(con, "integer", n = 1L, size = 2L, signed = FALSE, endian = "little")
    rawToChar(readBin(con, "raw", n = len))
  }, "")
}

# The dosages of PLINK 2 variants j (1-based), a samples x SNPs matrix with
# NA where a dosage is missing, as jtReadPgen(dosages = TRUE) reads them.
pgenDosages <- function(pgen, j) pgenlibr::ReadList(pgen, as.integer(j), meanimpute = FALSE)
