# The one door from the eQTL layers (covariates, cis windows, permutations,
# exact p-values) into the scan engine. Everything in those files reaches the
# native scan only through this function, so the engine behind it can change
# in one place.
#
# `y` is a double matrix of responses, `g` a genotype matrix or matrix-like
# object; returns what blockScan() returns: J* (`z`), p-values for
# `alternative` (`p`), raw J (`raw`, NULL unless asked for) and in top mode
# the 1-based SNP indices (`snpIndex`), the number of SNPs listed per
# response (`listed`), and each listed pair's concordance (`effect`) and
# SNP allele counts (`af`, `maSamples`, `maCount`). `exact` as jtScan() takes it; the p-values come from
# the law the rule of ?jtScan gives each pair, `law` says which (engine
# codes, NULL with `exact = FALSE`).
engineScan <- function(y, g, top = NULL, threads = 1L, raw = FALSE, blockSize = NULL,
                       alternative = "two.sided", exact = NULL) {
  blockScan(y, g, top = top, raw = raw, threads = threads, blockSize = blockSize,
            alternative = alternative, exact = exactCode(exact))
}
