# The package's main job on a small simulated data set: the three SNPs with
# the strongest trend for each response.
library(ordix)
set.seed(1)
n <- 200
genotype <- matrix(rbinom(n * 50, 2, 0.3), n, 50,
                   dimnames = list(NULL, sprintf("snp%02d", 1:50)))
response <- matrix(rnorm(n * 4), n, 4, dimnames = list(NULL, sprintf("gene%d", 1:4)))
response[, 1] <- response[, 1] + 0.5 * genotype[, 7]
response[, 3] <- response[, 3] - 0.4 * genotype[, 21]
res <- .Call(ordix:::ordix_ordix, response, genotype, TRUE, 3L, TRUE)
for (j in seq_len(ncol(response))) {
  cat(colnames(response)[j], ":", paste(sprintf("%s (J* = %.2f)",
      colnames(genotype)[res$gSnipID[, j] + 1], res$J[, j]), collapse = ", "), "\n")
}
