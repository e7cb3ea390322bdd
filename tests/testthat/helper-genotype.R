# Genotype containers made from a plain matrix in the test: a PLINK .bed
# written by genio and opened by BEDMatrix, bigstatsr FBMs, Matrix objects.

# A .bed of the 0/1/2/NA matrix `g`, opened with the IIDs as row names (or
# FID_IID ones with `simpleNames = FALSE`). The files live until the session
# ends.
plinkGenotype <- function(g, simpleNames = TRUE) {
  ids <- if (is.null(rownames(g))) sprintf("s%d", seq_len(nrow(g))) else rownames(g)
  snps <- if (is.null(colnames(g))) sprintf("snp%d", seq_len(ncol(g))) else colnames(g)
  prefix <- tempfile("plink")
  genio::write_plink(prefix, t(g), bim = genio::make_bim(data.frame(id = snps)),
                     fam = genio::make_fam(data.frame(fam = "fam1", id = ids)),
                     verbose = FALSE)
  suppressMessages(BEDMatrix::BEDMatrix(prefix, simple_names = simpleNames))
}

# An FBM.code256 holding `g` as bigsnpr stores calls: raw 0, 1, 2, and 3 for
# a missing call, decoded by the code table.
code256Genotype <- function(g) {
  raw <- g
  raw[is.na(raw)] <- 3
  bigstatsr::FBM.code256(nrow(g), ncol(g), code = c(0, 1, 2, NA, rep(NA, 252)),
                         init = as.raw(raw))
}
