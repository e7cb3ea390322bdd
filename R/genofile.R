# A compact file-backed genotype matrix: one byte per call, column after
# column, so a scan reads one block of SNP columns at a time from disk and a
# future worker needs only the path and its column range.
#
# File layout: 8-byte magic "ORDIXGT1", rows and columns as 32-bit integers,
# the byte offset of the names as a double, the cells (codes 0-254, 255 for
# NA) in column-major order, then the dimnames as a serialized R object.

genotypeMagic <- "ORDIXGT1"
genotypeHeaderBytes <- 24

#' File-backed genotype matrices
#'
#' `writeGenotypeFile()` stores a matrix of genotype codes on disk at one byte
#' per call; `genotypeFile()` opens such a file as a matrix-like object that
#' [jtScan()] reads block by block, so the genotypes never have to fit in
#' memory. Under a parallel [future::plan()] each worker reads only its own
#' columns from the file, which must then be reachable under the same path.
#'
#' @param x A matrix of whole-number genotype codes from 0 to 254, or `NA`,
#'   samples in rows and SNPs in columns (integer, double or logical).
#' @param path File name.
#' @return `writeGenotypeFile()` returns the opened file like
#'   `genotypeFile()`: an object of class `"ordixGenotypeFile"` with
#'   `dim()`, `dimnames()`, `x[i, j]` (an integer matrix read from disk) and
#'   `as.matrix()`.
#' @examples
#' data(ordixExample)
#' path <- tempfile(fileext = ".gt")
#' gf <- writeGenotypeFile(ordixExample$genotype, path)
#' gf
#' gf[1:3, 1:4]
#' fit <- jtScan(ordixExample$response, genotypeFile(path), top = 3)
#' unlink(path)
#' @export
writeGenotypeFile <- function(x, path) {
  if (is.data.frame(x)) x <- as.matrix(x)
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x))) {
    argError("x", "a numeric matrix of genotype codes", x)
  }
  if (!is.character(path) || length(path) != 1L || is.na(path)) {
    argError("path", "a single file name", path)
  }
  v <- as.vector(x)
  bad <- !is.na(v) & (v < 0 | v > 254 | v != round(v))
  if (any(bad)) {
    stop(sprintf("`x` must hold whole-number codes from 0 to 254 or NA; found %s",
                 format(v[which(bad)[1L]])), call. = FALSE)
  }
  codes <- as.integer(v)
  codes[is.na(codes)] <- 255L
  names <- serialize(dimnames(x), NULL)
  con <- file(path, "wb")
  on.exit(close(con))
  writeChar(genotypeMagic, con, eos = NULL)
  writeBin(as.integer(dim(x)), con, size = 4L)
  writeBin(as.double(genotypeHeaderBytes + length(codes)), con)
  writeBin(as.raw(codes), con)
  writeBin(names, con)
  close(con)
  on.exit()
  genotypeFile(path)
}

#' @rdname writeGenotypeFile
#' @export
genotypeFile <- function(path) {
  if (!is.character(path) || length(path) != 1L || is.na(path)) {
    argError("path", "a single file name", path)
  }
  if (!file.exists(path)) stop(sprintf("`path` does not exist: %s", path), call. = FALSE)
  con <- file(path, "rb")
  on.exit(close(con))
  if (!identical(readChar(con, nchar(genotypeMagic), useBytes = TRUE), genotypeMagic)) {
    stop(sprintf("`path` is not a genotype file written by writeGenotypeFile(): %s", path),
         call. = FALSE)
  }
  d <- readBin(con, "integer", 2L, size = 4L)
  namesAt <- readBin(con, "double", 1L)
  seek(con, namesAt)
  size <- file.size(path) - namesAt
  dn <- unserialize(readBin(con, "raw", size))
  structure(list(path = normalizePath(path), dim = d, dimnames = dn),
            class = "ordixGenotypeFile")
}

#' @export
dim.ordixGenotypeFile <- function(x) unclass(x)$dim

#' @export
dimnames.ordixGenotypeFile <- function(x) unclass(x)$dimnames

#' @export
`[.ordixGenotypeFile` <- function(x, i, j, drop = TRUE) {
  d <- dim(x)
  if (missing(j)) j <- seq_len(d[2L])
  if (is.character(j)) j <- match(j, dimnames(x)[[2L]])
  j <- seq_len(d[2L])[j]
  if (anyNA(j)) stop("column index out of range", call. = FALSE)
  con <- file(unclass(x)$path, "rb")
  on.exit(close(con))
  out <- matrix(0L, d[1L], length(j))
  if (length(j) > 0L) {
    span <- range(j)
    width <- span[2L] - span[1L] + 1
    if (width <= 2 * length(j)) {
      # one read of the columns' whole range, then pick the columns
      seek(con, genotypeHeaderBytes + (span[1L] - 1) * d[1L])
      bytes <- readBin(con, "raw", width * d[1L])
      all <- matrix(as.integer(bytes), d[1L])
      out[] <- all[, j - span[1L] + 1L]
    } else {
      for (k in seq_along(j)) {
        seek(con, genotypeHeaderBytes + (j[k] - 1) * d[1L])
        out[, k] <- as.integer(readBin(con, "raw", d[1L]))
      }
    }
  }
  out[out == 255L] <- NA_integer_
  dn <- dimnames(x)
  dimnames(out) <- list(dn[[1L]], dn[[2L]][j])
  if (!missing(i)) out <- out[i, , drop = FALSE]
  if (drop) out <- drop(out)
  out
}

#' @export
as.matrix.ordixGenotypeFile <- function(x, ...) x[, , drop = FALSE]

#' @export
print.ordixGenotypeFile <- function(x, ...) {
  d <- dim(x)
  cat(sprintf("File-backed genotypes: %d samples x %d SNPs, one byte per call\n  %s\n",
              d[1L], d[2L], unclass(x)$path))
  invisible(x)
}
