# The package's main job on its bundled example data: scan every response
# against every SNP and print the strongest SNPs of each response.
library(ordix)
data(ordixExample)

fit <- jtScan(ordixExample$response, ordixExample$genotype, top = 3, raw = TRUE)
print(fit, n = 0)
cat("\nThe three strongest SNPs of each response:\n")
print(as.data.frame(fit), row.names = FALSE, digits = 4)

cat("\nPlanted trends:\n")
print(ordixExample$truth, row.names = FALSE)
