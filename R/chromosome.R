# Chromosome names as files spell them differently: "chr1" in UCSC-style
# expression tables and VCFs, "1" in PLINK's .bim and Ensembl; "chrM",
# "M" and "MT" for the mitochondrion; PLINK also numbers X, Y, XY and MT
# as 23, 24, 25 and 26. Names are compared after one normalisation: a
# leading "chr" (any case) is dropped, "M" becomes "MT", and X, Y, XY and MT
# are upper case. The numeric codes 23-26 are matched to X, Y, XY and MT
# only between two tables, by matchChromosomes(), when one side spells the
# name and the other only the code.
normalizeChromosome <- function(x) {
  x <- as.character(x)
  out <- sub("^chr", "", x, ignore.case = TRUE)
  up <- toupper(out)
  special <- up %in% c("X", "Y", "XY", "M", "MT")
  out[special] <- up[special]
  out[out == "M"] <- "MT"
  out
}

# PLINK's numbers for the human sex chromosomes, their pseudo-autosomal
# region and the mitochondrion (plink --output-chr 26 writes these).
plinkChromosomeCodes <- c("23" = "X", "24" = "Y", "25" = "XY", "26" = "MT")

# The chromosome names of two tables normalised together, with a warning
# naming an example when the normalisation changed what matches (so that
# "chr1" against "1" does not pass silently). A PLINK code (23) on one side
# is renamed to its name (X) when the other side has that name and not the
# code, and the first side not the name: PLINK itself takes 23, X and chrX
# for one chromosome, and a .bim written with numeric codes against an
# expression table in UCSC names is the usual way they meet. That renaming
# gets its own warning naming every code renamed, since for another
# organism (PLINK's --dog, --cow ...) 23 is an autosome.
matchChromosomes <- function(a, b, whatA, whatB) {
  na <- normalizeChromosome(a)
  nb <- normalizeChromosome(b)
  before <- sum(!is.na(a) & a %in% b)
  renamed <- character(0)
  renamedTo <- character(0)
  for (code in names(plinkChromosomeCodes)) {
    name <- plinkChromosomeCodes[[code]]
    if (code %in% na && !(code %in% nb) && name %in% nb && !(name %in% na)) {
      na[!is.na(na) & na == code] <- name
      renamed <- c(renamed, sprintf("%s of %s as %s", code, whatA, name))
      renamedTo <- c(renamedTo, name)
    } else if (code %in% nb && !(code %in% na) && name %in% na && !(name %in% nb)) {
      nb[!is.na(nb) & nb == code] <- name
      renamed <- c(renamed, sprintf("%s of %s as %s", code, whatB, name))
      renamedTo <- c(renamedTo, name)
    }
  }
  if (length(renamed)) {
    warning(sprintf(paste("PLINK's chromosome codes were matched to names (%s), as PLINK",
                          "numbers the human chromosomes (23 = X, 24 = Y, 25 = XY, 26 = MT);",
                          "for another organism, give both tables the same chromosome names"),
                    paste(renamed, collapse = ", ")), call. = FALSE)
  }
  after <- sum(!is.na(na) & na %in% nb)
  normalised <- !is.na(na) & na %in% nb & !(a %in% b) & !(na %in% renamedTo)
  if (after > before && any(normalised)) {
    ex <- which(normalised)[1L]
    warning(sprintf(paste("chromosome names differ between %s and %s (\"%s\" and \"%s\");",
                          "they were matched after dropping \"chr\" and writing M as MT"),
                    whatA, whatB, a[ex], b[match(na[ex], nb)]), call. = FALSE)
  }
  list(a = na, b = nb)
}

# Warns naming the chromosomes of `chr` (one per response) that are not
# among `have` (the genotype's): their responses can have no cis SNP.
warnChromosomesWithoutSnps <- function(chr, have, what) {
  lost <- !is.na(chr) & !(chr %in% have)
  if (!any(lost)) return(invisible())
  gone <- unique(chr[lost])
  warning(sprintf(paste("%d response%s of %s %s on chromosome%s %s, which the genotype's map",
                        "does not have (it has %s): %s no cis SNP"),
                  sum(lost), if (sum(lost) == 1L) "" else "s", what,
                  if (sum(lost) == 1L) "is" else "are", if (length(gone) == 1L) "" else "s",
                  nameFew(gone, 5L), nameFew(unique(have), 5L),
                  if (sum(lost) == 1L) "it gets" else "they get"), call. = FALSE)
}
