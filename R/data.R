#' Simulated example: four responses, 300 SNPs, three planted trends
#'
#' 200 samples genotyped at 300 SNPs (0/1/2 copies of the minor allele,
#' Hardy-Weinberg frequencies, about 2% failed calls) on three chromosomes,
#' and four responses: `geneA` rises with `snp007`, `geneB` falls with
#' `snp120` (skewed noise, 4 missing values), `geneC` is higher in carriers
#' of `snp250` and is recorded on a coarse scale with many ties, and `geneD`
#' follows no SNP. Made by `data-raw/ordixExample.R` in the package sources.
#'
#' @format A list with
#' \describe{
#'   \item{`response`}{numeric matrix, 200 samples x 4 responses.}
#'   \item{`genotype`}{integer matrix, 200 samples x 300 SNPs, codes 0, 1, 2
#'     and `NA`.}
#'   \item{`map`}{data frame with columns `snp`, `chromosome` and `position`
#'     (bp) of each SNP.}
#'   \item{`truth`}{data frame of the planted trends: `response`, `snp`,
#'     `effect`.}
#' }
#' @examples
#' data(ordixExample)
#' str(ordixExample, max.level = 1)
#' ordixExample$truth
"ordixExample"
