# A cis scan under plan(multisession) against the same cores as threads in
# one process: 2,000 responses x 100,000 SNPs x 1,000 samples on 10
# chromosomes, 5 Mb windows, threshold 1e-6 (the shape of bench/eqtl.R
# section 4b), the genotype in memory (a raw matrix) and in a PLINK .bed
# through BEDMatrix. Each scan runs `reps` times and the medians are taken:
# threads before and after the workers, the workers once with the sockets
# as plan() makes them and once with options(socketOptions = "no-delay") set
# before plan() (the session's end of each socket then sends small writes at
# once instead of holding them for the worker's acknowledgement, about 40 ms).
#   Rscript bench/cisfuture.R <lib> [cores] [reps]
args <- commandArgs(TRUE)
if (length(args) >= 1L) .libPaths(c(args[1L], .libPaths()))
cores <- if (length(args) >= 2L) as.integer(args[2L]) else 8L
reps <- if (length(args) >= 3L) as.integer(args[3L]) else 5L
library(ordix)
source(file.path("bench", "cisdata.R"))  # run from the package root
d <- cisDataB()
g <- d$g
y <- d$y
snps <- d$snps
genes <- d$genes
n <- nrow(g)
prefix <- tempfile("cisfuture")
gi <- matrix(as.integer(g), n)
genio::write_plink(prefix, t(gi), verbose = FALSE)
rm(gi)
bed <- suppressMessages(BEDMatrix::BEDMatrix(paste0(prefix, ".bed")))
colnames(bed) <- colnames(g)
sources <- list(memory = g, bed = bed)
scan <- function(src, th) {
  jtScan(y, src, snpPositions = snps, responsePositions = genes, cisDistance = 5e6,
         threads = th, exact = FALSE, threshold = 1e-6)
}
timed <- function(src, th) {
  t <- numeric(reps)
  for (i in seq_len(reps)) t[i] <- system.time(r <- scan(src, th))[["elapsed"]]
  list(t = t, r = r)
}
one <- lapply(sources, function(s) timed(s, 1L)$t)
threads <- lapply(sources, function(s) timed(s, cores))
workers <- function(noDelay) {
  old <- options(socketOptions = if (noDelay) "no-delay")
  on.exit(options(old))
  oplan <- future::plan(future::multisession, workers = cores)
  on.exit(future::plan(oplan), add = TRUE)
  lapply(sources, function(s) {
    invisible(scan(s, 1L))  # workers started and warm
    timed(s, 1L)
  })
}
plain <- workers(FALSE)
noDelay <- workers(TRUE)
after <- lapply(sources, function(s) timed(s, cores)$t)
for (k in names(sources)) {
  stopifnot(identical(threads[[k]]$r$hits, plain[[k]]$r$hits),
            identical(threads[[k]]$r$hits, noDelay[[k]]$r$hits),
            identical(threads[[k]]$r$hits, threads$memory$r$hits))
  tN <- median(c(threads[[k]]$t, after[[k]]))
  cat(sprintf(paste("%s: 1 thread %.3f s | %d threads %.3f s | multisession %d workers %.3f s",
                    "(%.2f x the threads) | no-delay sockets %.3f s (%.2f x)\n"),
              k, median(one[[k]]), cores, tN, cores, median(plain[[k]]$t),
              median(plain[[k]]$t) / tN, median(noDelay[[k]]$t), median(noDelay[[k]]$t) / tN))
}
unlink(paste0(prefix, c(".bed", ".bim", ".fam")))
