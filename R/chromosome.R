# Chromosome names as files spell them differently: "chr1" in UCSC-style
# expression tables and VCFs, "1" in PLINK's .bim and Ensembl; "chrM",
# "M" and "MT" for the mitochondrion; PLINK also numbers X, Y, XY and MT
# as 23, 24, 25 and 26. Names are compared after one normalisation: a
# leading "chr" (any case) is dropped, "M" becomes "MT", and X, Y, XY and MT
# are upper case. Numeric codes 23-26 are left alone: whether 23 means X
# depends on the organism and the tool.
normalizeChromosome <- function(x) {
  x <- as.character(x)
  out <- sub("^chr", "", x, ignore.case = TRUE)
  up <- toupper(out)
  special <- up %in% c("X", "Y", "XY", "M", "MT")
  out[special] <- up[special]
  out[out == "M"] <- "MT"
  out
}

# The chromosome names of two tables normalised together, with a warning
# naming an example when the normalisation changed what matches (so that
# "chr1" against "1" does not pass silently).
matchChromosomes <- function(a, b, whatA, whatB) {
  na <- normalizeChromosome(a)
  nb <- normalizeChromosome(b)
  before <- sum(!is.na(a) & a %in% b)
  after <- sum(!is.na(na) & na %in% nb)
  if (after > before) {
    ex <- which(!is.na(na) & na %in% nb & !(a %in% b))[1L]
    warning(sprintf(paste("chromosome names differ between %s and %s (\"%s\" and \"%s\");",
                          "they were matched after dropping \"chr\" and writing M as MT"),
                    whatA, whatB, a[ex], b[match(na[ex], nb)]), call. = FALSE)
  }
  list(a = na, b = nb)
}
