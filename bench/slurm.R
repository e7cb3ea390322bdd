# What does running a scan as SLURM jobs cost against one process? A
# threshold scan of a small eQTL data set from a PLINK .bed: the same cores
# as SLURM jobs (future.batchtools, one CPU each, job start-up included)
# against one process on as many threads.
#   Rscript bench/slurm.R <lib> [cores]      (needs a running SLURM cluster: .ci/slurm.sh)
args <- commandArgs(TRUE)
if (length(args) >= 1L) .libPaths(c(args[1L], .libPaths()))
cores <- if (length(args) >= 2L) as.integer(args[2L]) else 4L
library(ordix)
library(future.batchtools)

set.seed(1)
n <- 500
nSnp <- 400000
nGene <- 4000
dir <- tempfile("slurm-bench", tmpdir = getwd())
dir.create(dir)
prefix <- file.path(dir, "geno")
# the .bed written directly: a magic number, then ceiling(n / 4) bytes per
# SNP with 2-bit calls 00, 10, 11 (two, one, no copies of A1), no missing
bytesPerSnp <- ceiling(n / 4)
con <- file(paste0(prefix, ".bed"), "wb")
writeBin(as.raw(c(0x6c, 0x1b, 0x01)), con)
for (chunk in split(seq_len(nSnp), ceiling(seq_len(nSnp) / 20000))) {
  calls <- matrix(sample(c(0L, 2L, 3L), 4L * bytesPerSnp * length(chunk), replace = TRUE,
                         prob = c(0.49, 0.42, 0.09)), 4L)
  writeBin(as.raw(calls[1, ] + 4L * calls[2, ] + 16L * calls[3, ] + 64L * calls[4, ]), con)
}
close(con)
ids <- sprintf("S%04d", seq_len(n))
write.table(data.frame(ids, ids, 0, 0, 0, -9), paste0(prefix, ".fam"), quote = FALSE,
            row.names = FALSE, col.names = FALSE)
write.table(data.frame(1, sprintf("rs%d", seq_len(nSnp)), 0, seq_len(nSnp) * 100, "A", "G"),
            paste0(prefix, ".bim"), quote = FALSE, row.names = FALSE, col.names = FALSE)
geno <- jtReadPlink(prefix)
y <- matrix(rnorm(n * nGene), n, nGene, dimnames = list(ids, sprintf("G%d", seq_len(nGene))))

# one wave: 4 blocks per job, so each job starts once
blockSize <- ceiling(nSnp / (4L * cores))
tOne <- system.time(one <- jtScan(y, geno, threshold = 1e-6, threads = cores,
                                  blockSize = blockSize))[["elapsed"]]

options(future.cache.path = file.path(dir, ".future"))
if (!nzchar(Sys.getenv("USER"))) Sys.setenv(USER = Sys.info()[["user"]])
plan(batchtools_slurm, template = system.file("templates", "slurm.tmpl", package = "ordix"),
     resources = list(ncpus = 1, walltime = 1800), workers = cores)
tSlurm <- system.time(spread <- jtScan(y, geno, threshold = 1e-6, threads = 1,
                                       blockSize = blockSize))[["elapsed"]]
plan(sequential)
stopifnot(identical(one$hits, spread$hits))
cat(sprintf(paste("threshold scan %d genes x %d SNPs x %d samples (.bed), %d cores:",
                  "one process %.1f s, %d SLURM jobs of one CPU %.1f s, ratio %.2f\n"),
            nGene, nSnp, n, cores, tOne, cores, tSlurm, tSlurm / tOne))
unlink(dir, recursive = TRUE)
