# Do future workers run a cis scan as fast as the same cores as threads? A
# cis scan under plan(multisession) against the same cores as threads in
# one process, threshold 1e-6, the genotype in memory (a raw matrix) and in
# a PLINK .bed through BEDMatrix, at two sizes:
#   small: 2,000 responses x 100,000 SNPs x 1,000 samples on 10 chromosomes,
#          5 Mb windows (the shape of bench/eqtl.R section 4b; about 0.04 s
#          on 8 threads)
#   large: 20,000 responses x 1,000,000 SNPs x 1,000 samples on 10
#          chromosomes, 10 Mb windows (a 1 GB genotype, some 2.7e8 cis
#          pairs; seconds on 8 threads: where a user reaches for workers)
# Each scan runs `reps` times and the medians are taken: threads before and
# after the workers, the workers once with the sockets as plan() makes them
# and once with options(socketOptions = "no-delay") set before plan() (the
# session's end of each socket then sends small writes at once instead of
# holding them for the worker's acknowledgement, about 40 ms).
#   Rscript bench/cisfuture.R <lib> [cores] [reps] [small|large|both]
args <- commandArgs(TRUE)
if (length(args) >= 1L) .libPaths(c(args[1L], .libPaths()))
cores <- if (length(args) >= 2L) as.integer(args[2L]) else 8L
reps <- if (length(args) >= 3L) as.integer(args[3L]) else 5L
sizes <- if (length(args) >= 4L && args[4L] != "both") args[4L] else c("small", "large")
library(ordix)
source(file.path("bench", "cisdata.R"))  # run from the package root

# The large shape: a raw matrix of 0/1/2 filled a slice at a time.
largeData <- function() {
  set.seed(11)
  n <- 1000
  nSnp <- 1e6
  nGene <- 20000
  g <- matrix(as.raw(0), n, nSnp, dimnames = list(NULL, paste0("rs", seq_len(nSnp))))
  for (s in seq(1, nSnp, by = 50000)) g[, s:(s + 49999)] <- as.raw(rbinom(n * 50000, 2, 0.3))
  y <- matrix(rnorm(n * nGene), n, nGene, dimnames = list(NULL, paste0("gene", seq_len(nGene))))
  snps <- data.frame(snp = colnames(g), chr = rep(as.character(1:10), each = nSnp / 10),
                     pos = unlist(lapply(1:10, function(i) sort(sample.int(1.5e8, nSnp / 10)))))
  start <- sample.int(1.49e8, nGene)
  genes <- data.frame(response = colnames(y), chr = sample(as.character(1:10), nGene, TRUE),
                      start = start, end = start + sample.int(1e5, nGene))
  list(g = g, y = y, snps = snps, genes = genes, cisDistance = 1e7)
}

# `g` as a PLINK .bed (no .bim or .fam: BEDMatrix is given the sizes),
# written a slice of SNPs at a time in the codes BEDMatrix reads back as g.
bedOf <- function(g, path) {
  con <- file(path, "wb")
  writeBin(as.raw(c(0x6c, 0x1b, 0x01)), con)
  for (s in seq(1, ncol(g), by = 50000)) {
    cols <- s:min(ncol(g), s + 49999)
    writeBin(.Call(ordix:::ordix_packCalls, g, cols, numeric(0)), con)
  }
  close(con)
  bed <- suppressMessages(BEDMatrix::BEDMatrix(path, n = nrow(g), p = ncol(g)))
  colnames(bed) <- colnames(g)
  bed
}

run <- function(size) {
  d <- if (size == "small") c(cisDataB(), cisDistance = 5e6) else largeData()
  path <- tempfile("cisfuture", fileext = ".bed")
  on.exit(unlink(path))
  sources <- list(memory = d$g, bed = bedOf(d$g, path))
  stopifnot(identical(sources$bed[, 1:50], matrix(as.integer(d$g[, 1:50]), nrow(d$g),
                                                 dimnames = list(NULL, colnames(d$g)[1:50]))))
  scan <- function(src, th) {
    jtScan(d$y, src, snpPositions = d$snps, responsePositions = d$genes,
           cisDistance = d$cisDistance, threads = th, exact = FALSE, threshold = 1e-6)
  }
  timed <- function(src, th, times = reps) {
    t <- numeric(times)
    for (i in seq_len(times)) t[i] <- system.time(r <- scan(src, th))[["elapsed"]]
    list(t = t, r = r)
  }
  # one thread once at the large size (a minute)
  one <- lapply(sources, function(s) timed(s, 1L, if (size == "large") 1L else reps)$t)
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
    cat(sprintf(paste("%s %s (%.3g cis pairs): 1 thread %.3f s | %d threads %.3f s |",
                      "multisession %d workers %.3f s (%.2f x the threads) |",
                      "no-delay sockets %.3f s (%.2f x)\n"),
                size, k, threads[[k]]$r$nTests, median(one[[k]]), cores, tN, cores,
                median(plain[[k]]$t), median(plain[[k]]$t) / tN, median(noDelay[[k]]$t),
                median(noDelay[[k]]$t) / tN))
  }
}
for (size in sizes) run(size)
