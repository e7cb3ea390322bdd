# The rate at large N: sample updates per second of an all-pairs scan of
# responses against SNPs from a .bed, at N = 100,000 and at N = 500 on the
# same threads (the N = 500 scan with 100 times the responses, so both
# make 4e10 updates). The .bed files are written once into `dir`.
#   Rscript bench/largen.R <lib> <dir> [threads] [reps]
args <- commandArgs(TRUE)
lib <- args[1]
dir <- args[2]
threads <- if (length(args) >= 3) as.integer(args[3]) else 4L
reps <- if (length(args) >= 4) as.integer(args[4]) else 3L
library(ordix, lib.loc = lib)
dir.create(dir, showWarnings = FALSE)
ns <- 20000L

# a .bed of n samples: each byte four calls drawn at allele frequency 0.3,
# one call in a hundred missing
writeBed <- function(prefix, n) {
  if (file.exists(paste0(prefix, ".bed"))) return(invisible())
  set.seed(n)
  code <- c(0L, 2L, 3L, 1L)  # .bed codes of 2, 1, 0 copies of A1 and missing
  p <- c(0.09, 0.42, 0.49) * 0.99
  calls <- expand.grid(a = 1:4, b = 1:4, c = 1:4, d = 1:4)
  prob <- apply(calls, 1, function(k) prod(c(p, 0.01)[k]))
  byte <- apply(calls, 1, function(k) sum(code[k] * 4L^(0:3)))
  con <- file(paste0(prefix, ".bed"), "wb")
  writeBin(as.raw(c(0x6c, 0x1b, 0x01)), con)
  perSnp <- ceiling(n / 4)
  chunk <- max(1L, floor(5e7 / perSnp))
  for (s0 in seq(1L, ns, by = chunk)) {
    k <- min(chunk, ns - s0 + 1L)
    writeBin(as.raw(byte[sample.int(256L, perSnp * k, TRUE, prob)]), con)
  }
  close(con)
  writeLines(sprintf("1\tsnp%d\t0\t%d\tA\tG", seq_len(ns), seq_len(ns)), paste0(prefix, ".bim"))
  writeLines(sprintf("f\ts%d\t0\t0\t0\t-9", seq_len(n)), paste0(prefix, ".fam"))
}

shapes <- list(list(n = 500L, nr = 2000L), list(n = 100000L, nr = 20L))
rows <- lapply(shapes, function(s) {
  prefix <- file.path(dir, sprintf("n%d", s$n))
  writeBed(prefix, s$n)
  geno <- jtReadPlink(prefix)
  set.seed(1)
  y <- matrix(rnorm(s$n * s$nr), s$n, s$nr)
  jtScan(y[, 1:2], geno, threads = threads, top = 1)
  best <- min(replicate(reps, system.time(
    jtScan(y, geno, threads = threads, top = 1))[["elapsed"]]))
  data.frame(N = s$n, responses = s$nr, SNPs = ns, threads = threads, s = best,
             updates = as.numeric(s$n) * s$nr * ns / best)
})
res <- do.call(rbind, rows)
res$rate <- res$updates / res$updates[1]
print(res, row.names = FALSE, digits = 3)
