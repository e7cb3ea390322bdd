# Draws the README's picture. Run from the package root with ordix installed:
#   Rscript data-raw/figures.R
library(ordix)
data(ordixExample)
fit <- jtScan(ordixExample$response, ordixExample$genotype)
png("man/figures/README-scan.png", width = 1500, height = 560, res = 130)
layout(matrix(1:3, 1), widths = c(2.2, 1.3, 1.3))
plot(fit, response = "geneB", which = "manhattan",
     positions = ordixExample$map$position, chromosome = ordixExample$map$chromosome)
plot(fit, response = "geneB", which = "qq")
jtPairPlot(ordixExample$response, ordixExample$genotype, snp = "snp120", column = "geneB",
           main = NULL, cex.main = 0.9)
dev.off()
