# The cost of reading input files whole or not at all: jtReadPhenotypes() of
# a tensorQTL-style expression .bed.gz (20,000 genes x 500 samples) and
# jtReadCovariates() of 20 covariate rows, in this build and a reference
# build (each in a fresh process, the same files), with the steps of the
# phenotype read: fread() of the .gz alone, and the pass that inflates every
# gzip member to its end into the plain file fread then reads. Best of
# `rounds`.
#   Rscript bench/readers.R <lib> <reference lib> [threads] [rounds]
args <- commandArgs(TRUE)
libs <- c(new = args[1L], reference = args[2L])
threads <- if (length(args) >= 3L) as.integer(args[3L]) else 4L
rounds <- if (length(args) >= 4L) as.integer(args[4L]) else 5L
set.seed(3)
genes <- 20000
n <- 500
ids <- sprintf("S%04d", seq_len(n))
dir <- tempfile("readers")
dir.create(dir)
expr <- file.path(dir, "expr.bed.gz")
tab <- data.table::data.table(`#chr` = paste0("chr", sample(1:22, genes, TRUE)),
                              start = sample(1e8, genes), end = 0,
                              gene_id = sprintf("ENSG%08d", 1:genes))
tab$end <- tab$start + 1
tab <- cbind(tab, matrix(round(rnorm(genes * n), 4), genes, n, dimnames = list(NULL, ids)))
data.table::fwrite(tab, expr, sep = "\t")
covs <- data.table::data.table(id = paste0("PC", 1:20), matrix(round(rnorm(20 * n), 6), 20, n))
names(covs)[-1] <- ids
cov <- file.path(dir, "covariates.txt")
data.table::fwrite(covs, cov, sep = "\t")

oneBuild <- function(lib) {
  callr::r(function(lib, threads, rounds, expr, cov, ids) {
    library(ordix, lib.loc = lib)
    data.table::setDTthreads(threads)
    best <- function(f) min(vapply(seq_len(rounds), function(i) system.time(f())[["elapsed"]], 0))
    check <- tryCatch(getNativeSymbolInfo("ordix_gzipCheck", "ordix"), error = function(e) NULL)
    c(phenotypes = best(function() jtReadPhenotypes(expr, ids)),
      fread = best(function() data.table::fread(expr, showProgress = FALSE)),
      gzipCheck = if (is.null(check)) NA
                  else best(function() .Call(check, expr, tempfile())),
      covariates = best(function() jtReadCovariates(cov, ids)))
  }, list(lib, threads, rounds, expr, cov, ids))
}
times <- sapply(libs, oneBuild)
cat(sprintf("expression %.1f MB gzip, %d threads, best of %d\n", file.size(expr) / 1e6, threads,
            rounds))
print(round(times, 3))
cat(sprintf("new / reference: phenotypes %.2f, covariates %.2f; gzip check / phenotypes %.2f\n",
            times["phenotypes", "new"] / times["phenotypes", "reference"],
            times["covariates", "new"] / times["covariates", "reference"],
            times["gzipCheck", "new"] / times["phenotypes", "new"]))
unlink(dir, recursive = TRUE)
