# How a genotype argument is read: one block of SNP columns at a time, as
# the double matrix the native scan takes, with missing-value codes turned
# into NA here so that every path (this session, a future worker, a pair
# plot) sees the same cells.
#
# Containers: base matrices and data frames, Matrix objects (dense or
# sparse), PLINK .bed files opened by BEDMatrix, bigstatsr FBM and
# FBM.code256 (as bigsnpr's snp_readBed() makes), and anything else with
# dim() and x[, j]. None is converted whole.

# Which reader a genotype object needs.
genotypeKind <- function(x) {
  if (inherits(x, "BEDMatrix")) return("BEDMatrix")
  if (inherits(x, "FBM.code256")) return("FBM.code256")
  if (inherits(x, "FBM")) return("FBM")
  if (is.data.frame(x)) return("data.frame")
  if (is.matrix(x) && !isS4(x)) return("matrix")
  if (inherits(x, "Matrix")) return("Matrix")
  "other"
}

# File-backed containers: a worker opens the file itself and reads its own
# columns, so only the path and a few fields travel.
fileBackedKinds <- c("BEDMatrix", "FBM", "FBM.code256")

# The genotype as the scan sees it: the container, how to read it, and the
# codes that mean a missing call. A file-backed container is kept as what
# reopens it (its normalised path, sizes, cell type and decoding table), a
# few hundred bytes, since the objects themselves serialize without their
# memory map (and an FBM with its class, about 1 MB), and with the file's
# identity (device, inode, modification time, size, host) taken now, after its
# size is checked against the dimensions: every read of the scan opens the
# file again and refuses one that is no longer this file, and the next scan
# of a file replaced at the same path reads the new one.
genotypeSource <- function(genotype, missing = NULL) {
  kind <- genotypeKind(genotype)
  d <- as.numeric(dim(genotype))
  src <- list(x = genotype, kind = kind, missing = missing, dim = d)
  if (kind %in% fileBackedKinds) {
    src$x <- NULL
    bed <- kind == "BEDMatrix"
    if (bed) checkBedMatrixPath(genotype, d)
    src$file <- genotypeFile(kind, if (bed) genotype@path else genotype$backingfile, d,
                             if (bed) "bed" else names(genotype$type),
                             if (kind == "FBM.code256") as.double(genotype$code256))
  }
  structure(src, class = "ordixGenotype")
}

# A BEDMatrix keeps the path it was opened by, and its own mapping of the
# file that path named then. A relative path resolves against the working
# directory of now, which may hold another file of that name: the scan would
# read that one while the object reads its own. So the object's own decoding
# of a few columns spread over the file is compared with the file the scan
# would open, and a relative path that now names another file is refused.
checkBedMatrixPath <- function(x, d) {
  path <- x@path
  if (grepl("^(/|\\\\|[A-Za-z]:)", path)) return(invisible())
  size <- 3 + ceiling(d[1L] / 4) * d[2L]
  problem <- if (!file.exists(path)) "names no file"
  else if (!identical(as.double(file.size(path)), size)) "names another file (of another size)"
  else {
    cols <- unique(round(seq(1, d[2L], length.out = min(d[2L], 32))))
    now <- BEDMatrix::BEDMatrix(path, n = d[1L], p = d[2L])
    if (!identical(unname(x[, cols, drop = FALSE]), unname(now[, cols, drop = FALSE]))) {
      "names another file (its genotypes differ from the object's)"
    }
  }
  if (!is.null(problem)) {
    stop(sprintf(paste("the BEDMatrix was opened by the relative path \"%s\", which from the",
                       "working directory \"%s\" %s; open it by its full path, for instance",
                       "BEDMatrix(normalizePath(\"%s\")) from the folder that holds it"),
                 path, getwd(), problem, path), call. = FALSE)
  }
  invisible()
}

# The description of a genotype file of `kind` at `path` holding `d` cells of
# `type` ("bed" for a .bed), which the native reader opens: its size from
# the dimensions, checked, and its identity taken now.
genotypeFile <- function(kind, path, d, type, code = NULL) {
  path <- normalizePath(path, mustWork = TRUE)
  bed <- kind == "BEDMatrix"
  cell <- c(double = 8, integer = 4, float = 4, "unsigned short" = 2, "unsigned char" = 1,
            raw = 1)
  size <- if (bed) 3 + ceiling(d[1L] / 4) * d[2L] else d[1L] * d[2L] * unname(cell[type])
  list(kind = kind, path = path, dim = d, type = type, code = code,
       identity = .Call(ordix_fileIdentity, path, size, if (bed) "bed" else "fbm"),
       size = size)
}

#' @export
dim.ordixGenotype <- function(x) unclass(x)$dim

# What the native scan reads the genotype from, or NULL when blocks are read
# in R: a double, integer, logical or raw matrix as it lies, or the
# description of a .bed or backing file.
nativeGenotype <- function(genotype) {
  src <- if (inherits(genotype, "ordixGenotype")) unclass(genotype) else list(x = genotype)
  if (!is.null(src$file)) {
    f <- src$file
    return(list(kind = if (f$kind == "BEDMatrix") "bed" else "fbm", path = f$path,
                rows = f$dim[1L], cols = f$dim[2L], type = f$type, code = f$code,
                identity = f$identity))
  }
  x <- src$x
  if (is.matrix(x) && !is.object(x) && typeof(x) %in% c("double", "integer", "logical", "raw")) x
}

# Opens a file-backed container afresh (no handle of an earlier file is
# kept), once the file is checked to be the one the source names.
openGenotypeFile <- function(file) {
  now <- .Call(ordix_fileIdentity, file$path, file$size,
               if (file$kind == "BEDMatrix") "bed" else "fbm")
  was <- file$identity
  # the device number only on the host that took it (see src/r/r_sources.cpp)
  same <- if (identical(now[6L], was[6L])) identical(now, was) else identical(now[2:5], was[2:5])
  if (!same) {
    stop(sprintf(paste0("genotype file '%s' changed during the scan (replaced or modified ",
                        "since it began): scan again to read the new file"), file$path),
         call. = FALSE)
  }
  n <- as.integer(file$dim[1L])
  p <- as.integer(file$dim[2L])
  bk <- sub("\\.bk$", "", file$path)
  switch(file$kind,
    # with its sizes given, BEDMatrix skips reading the .fam and .bim
    BEDMatrix = BEDMatrix::BEDMatrix(file$path, n = n, p = p),
    FBM = bigstatsr::FBM(n, p, type = file$type, backingfile = bk,
                         create_bk = FALSE, is_read_only = TRUE),
    FBM.code256 = bigstatsr::FBM.code256(n, p, code = file$code, backingfile = bk,
                                         create_bk = FALSE, is_read_only = TRUE))
}

# Reads columns `cols` of a genotype (an ordixGenotype or any container) as
# a double matrix without dimnames; missing codes become NA, and a SNP whose
# lowest code looks like a missing-call code signals an "ordixMissingCode"
# warning carrying the SNP indices and codes (not with `warn = FALSE`: the
# scan of the block looks for them itself).
readBlock <- function(genotype, cols, warn = TRUE) {
  if (!inherits(genotype, "ordixGenotype")) genotype <- genotypeSource(genotype)
  src <- unclass(genotype)
  x <- if (is.null(src$file)) src$x else openGenotypeFile(src$file)
  block <- x[, cols, drop = FALSE]
  asGenotypeBlock(block, cols, src$missing, warn)
}

# One block of genotype columns as the double matrix the native scan reads.
asGenotypeBlock <- function(block, cols, missing = NULL, warn = TRUE) {
  if (is.data.frame(block)) {
    checkNumericColumns(block, "genotype", "numeric codes")
    block <- as.matrix(block)
  }
  if (isS4(block)) block <- as.matrix(block)
  if (is.null(dim(block))) block <- matrix(block, ncol = length(cols))
  # bytes (a raw matrix or FBM) are codes 0 to 255
  if (is.raw(block)) storage.mode(block) <- "integer"
  if (!(is.numeric(block) || is.logical(block)) || is.factor(block)) {
    stop(sprintf("`genotype` must hold numeric codes; columns %d to %d are %s",
                 min(cols), max(cols), describeType(block)), call. = FALSE)
  }
  block <- as.matrix(block)
  if (!is.double(block)) storage.mode(block) <- "double"
  dimnames(block) <- NULL
  if (length(missing)) {
    # one comparison per code is four times faster than %in% on a block
    for (code in missing) {
      hit <- which(block == code)
      if (length(hit)) block[hit] <- NA_real_
    }
  } else if (warn) {
    warnMissingCodes(block, cols)
  }
  block
}

# A SNP whose only negative code is its lowest, at least twice as far below
# zero as the other codes span (and at most -2), such as -9 under 0/1/2,
# most likely marks missing calls, which the scan would otherwise take as a
# fourth, lowest group. Infinite codes are left alone. The scan finds these
# in its own pass over the codes (lowestFarCode() in src/kernel/levels.cpp); this
# is for blocks read without a scan (pair plots, the exact pass).
warnMissingCodes <- function(block, cols) {
  # one pass without a temporary; an all-NA block has no minimum (Inf)
  if (length(block) == 0L || !(suppressWarnings(min(block, na.rm = TRUE)) < 0)) {
    return(invisible())
  }
  neg <- which(colSums(block < 0, na.rm = TRUE) > 0)
  low <- vapply(neg, function(j) {
    v <- sort(unique(block[is.finite(block[, j]), j]))
    n <- length(v)
    lone <- n >= 2L && v[2L] >= 0 && v[1L] <= -2 * max(1, v[n] - v[2L])
    if (lone) v[1L] else NA_real_
  }, 0)
  hit <- !is.na(low)
  if (!any(hit)) return(invisible())
  cond <- structure(class = c("ordixMissingCode", "warning", "condition"),
                    list(message = "possible missing-call codes in `genotype`",
                         call = NULL, snps = cols[neg[hit]], codes = low[hit]))
  warning(cond)
}

# Runs `expr`, gathers the "ordixMissingCode" warnings of its blocks and
# gives one warning naming the SNPs (at most a few) and the argument.
withMissingCodeCheck <- function(expr, snpNames) {
  snps <- integer(0)
  codes <- numeric(0)
  out <- withCallingHandlers(expr, ordixMissingCode = function(w) {
    snps <<- c(snps, w$snps)
    codes <<- c(codes, w$codes)
    invokeRestart("muffleWarning")
  })
  if (length(snps)) {
    # a block read twice (the exact pass) reports its SNPs twice
    once <- !duplicated(snps)
    snps <- snps[once]
    codes <- codes[once]
    o <- order(snps)
    shown <- o[seq_len(min(5L, length(o)))]
    list <- paste(sprintf("%s (%s)", snpNames[snps[shown]], format(codes[shown])),
                  collapse = ", ")
    if (length(o) > 5L) list <- sprintf("%s and %d more", list, length(o) - 5L)
    code <- format(unique(codes)[1L])
    warning(sprintf(paste0(
      "`genotype` has a lowest code far below the others at %d SNP%s: %s. ",
      "It was taken as the lowest genotype group; if it marks a missing call ",
      "(PLINK writes -9), pass `missing = %s`."),
      length(o), if (length(o) == 1L) "" else "s", list, code), call. = FALSE)
  }
  out
}

# A file-backed genotype is read by each worker from its own column range
# (the worker's native scan opens the file and checks it);
# anything else is read here and only the block is shipped.
shipsHandle <- function(genotype) {
  kind <- if (inherits(genotype, "ordixGenotype")) unclass(genotype)$kind else genotypeKind(genotype)
  kind %in% fileBackedKinds
}
