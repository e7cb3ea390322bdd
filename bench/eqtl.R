# eQTL workflows: permutation cost against scanning the same columns as plain
# responses, and a cis scan against the all-pairs rate.
#   Rscript bench/eqtl.R <lib> [threads]
args <- commandArgs(TRUE)
if (length(args) >= 1L) .libPaths(c(args[1L], .libPaths()))
threads <- if (length(args) >= 2L) as.integer(args[2L]) else 1L
library(ordix)
source(file.path("bench", "cisdata.R"))  # run from the package root
best <- function(expr, times = 3L) {
  expr <- substitute(expr)
  min(vapply(seq_len(times), function(i) system.time(eval(expr, parent.frame(3)))[["elapsed"]], 0))
}
row <- function(...) cat(paste(..., sep = " | "), "\n")

# 1. permutations: 150 responses x 40 SNPs x 70 samples, 1,000 shuffles each
set.seed(1)
n <- 70
g <- matrix(rbinom(n * 40, 2, 0.3), n, 40)
y <- matrix(rnorm(n * 150), n, 150)
tPerm <- best({ set.seed(2); jtPermutationScan(y, g, permutations = 1000, threads = threads) })
# the same 150 x 1,001 columns as plain responses of one top-1 scan
yy <- do.call(cbind, lapply(1:150, function(r) cbind(y[, r], replicate(1000, sample(y[, r])))))
tPlain <- best(jtScan(yy, g, top = 1, threads = threads, exact = FALSE))
row("permutations 150 x 40 x 70, 1000 each", threads, sprintf("%.2f s", tPerm),
    sprintf("plain top-1 scan of the 150,150 columns %.2f s", tPlain),
    sprintf("ratio %.2f", tPerm / tPlain))

# 2. cis: 2,000 responses x 200,000 SNPs on 20 chromosomes of 150 Mb, 1 Mb windows
d <- cisData()
g <- d$g
y <- d$y
snps <- d$snps
genes <- d$genes
tCis <- best(fit <- jtScan(y, g, snpPositions = snps, responsePositions = genes,
                           cisDistance = 1e6, threads = threads, exact = FALSE), times = 2L)
cisPairs <- nrow(fit$hits)
# all pairs on a slice of the SNPs, the rate extrapolated to all 200,000
slice <- g[, 1:5000]
storage.mode(slice) <- "double"
tSlice <- best(jtScan(y, slice, top = 1, threads = threads, exact = FALSE), times = 2L)
allRate <- 2000 * 5000 / tSlice
row("cis 2000 x 200000 x 200, 1 Mb", threads, sprintf("%.2f s", tCis),
    sprintf("%d cis pairs, %.3g pairs/s", cisPairs, cisPairs / tCis),
    sprintf("all pairs (top 1): %.3g pairs/s, %.1f s extrapolated", allRate, 4e8 / allRate),
    sprintf("cis rate / all-pairs rate %.2f", (cisPairs / tCis) / allRate))

# 3. permutations on all cores against one (and future workers against the
#    same number of threads in one process), one run of each
cores <- if (length(args) >= 3L) as.integer(args[3L]) else parallel::detectCores()
set.seed(5)
n <- 300
nGene <- 300
nWin <- 200
g <- matrix(rbinom(n * nGene * nWin, 2, 0.3), n, dimnames = list(NULL, paste0("rs", 1:(nGene * nWin))))
y <- matrix(rnorm(n * nGene), n, dimnames = list(NULL, paste0("gene", 1:nGene)))
snps <- data.frame(snp = colnames(g), chr = "1", pos = seq_len(ncol(g)) * 1000)
genes <- data.frame(response = colnames(y), chr = "1",
                    start = (seq_len(nGene) - 1) * nWin * 1000 + nWin * 500 + 500, end = 0)
genes$end <- genes$start
cisPerm <- function(th) {
  set.seed(6)
  jtPermutationScan(y, g, permutations = 1000, snpPositions = snps, responsePositions = genes,
                    cisDistance = nWin * 500 - 500, threads = th)
}
t1 <- best(r1 <- cisPerm(1L), times = 1L)
tAll <- best(rAll <- cisPerm(cores), times = 1L)
stopifnot(identical(r1, rAll), all(r1$nSnps == nWin))
row(sprintf("cis permutations %d genes x %d SNPs each x %d samples, 1000 shuffles", nGene, nWin, n),
    sprintf("1 thread %.2f s", t1), sprintf("%d threads %.2f s", cores, tAll),
    sprintf("speed-up %.2f (%.2f x cores)", t1 / tAll, t1 / tAll / cores))
workers <- min(4L, cores)
tThreads <- best(cisPerm(workers), times = 1L)
oplan <- future::plan(future::multisession, workers = workers)
invisible(future::value(future::future(NULL)))
tWorkers <- best(rW <- cisPerm(1L), times = 1L)
future::plan(oplan)
stopifnot(identical(rW, r1))
row(sprintf("same under plan(multisession, workers = %d), 1 thread each", workers),
    sprintf("%.2f s", tWorkers), sprintf("%d threads in one process %.2f s", workers, tThreads),
    sprintf("ratio %.2f", tWorkers / tThreads))

# 4. cis scans on all threads and on future workers: the scan of section 2
#    on 1 thread, on `cores` threads, and under plan(multisession, workers =
#    cores) with 1 thread each (the same cores in other processes).
#   Rscript bench/eqtl.R <lib> [threads] [cores]
cores <- if (length(args) >= 3L) as.integer(args[3L]) else 8L
# (section 2's data `d`: section 3 has put its own data in g and y)
cisRun <- function(th, ...) jtScan(d$y, d$g, snpPositions = d$snps, responsePositions = d$genes,
                                   cisDistance = 1e6, threads = th, exact = FALSE, ...)
# (best of 5: a run of a few hundredths of a second moves with the load)
t1 <- best(one <- cisRun(1L), times = 5L)
tN <- best(many <- cisRun(cores), times = 5L)
oplan <- future::plan(future::multisession, workers = cores)
invisible(cisRun(1L))  # workers started and warm
tF <- best(fut <- cisRun(1L), times = 2L)
future::plan(oplan)
stopifnot(identical(one$hits, many$hits), identical(one$hits, fut$hits))
row("cis 2000 x 200000 x 200, 1 Mb", sprintf("1 thread %.2f s", t1),
    sprintf("%d threads %.2f s (speed-up %.2f = %.2f x cores)", cores, tN, t1 / tN, t1 / tN / cores),
    sprintf("multisession %d workers %.2f s (%.2f x the threads)", cores, tF, tF / tN))

# 4b. a cis scan where the pair work outweighs the table: 2,000 responses x
#     100,000 SNPs x 1,000 samples (a raw genotype matrix, 100 MB) on 10
#     chromosomes, 5 Mb windows, threshold 1e-6: 1 thread, `cores` threads,
#     multisession with `cores` workers.
dB <- cisDataB()
gB <- dB$g
yB <- dB$y
snpsB <- dB$snps
genesB <- dB$genes
cisRunB <- function(th) jtScan(yB, gB, snpPositions = snpsB, responsePositions = genesB,
                               cisDistance = 5e6, threads = th, exact = FALSE, threshold = 1e-6)
t1B <- best(oneB <- cisRunB(1L), times = 2L)
tNB <- best(manyB <- cisRunB(cores), times = 2L)
oplan <- future::plan(future::multisession, workers = cores)
invisible(cisRunB(1L))
tFB <- best(futB <- cisRunB(1L), times = 2L)
future::plan(oplan)
stopifnot(identical(oneB$hits, manyB$hits), identical(oneB$hits, futB$hits))
row(sprintf("cis 2000 x 100000 x 1000, 5 Mb, threshold 1e-6 (%.3g cis pairs)", oneB$nTests),
    sprintf("1 thread %.2f s", t1B),
    sprintf("%d threads %.2f s (speed-up %.2f = %.2f x cores)", cores, tNB, t1B / tNB,
            t1B / tNB / cores),
    sprintf("multisession %d workers %.2f s (%.2f x the threads)", cores, tFB, tFB / tNB))

# 4c. a larger all-pairs cis scan in memory: 10,000 responses x section 4b's
#     100,000 SNPs x 1,000 samples, 5 Mb windows (about 6.6 million cis
#     pairs, every one in the table), on 1 thread and `cores` threads; the
#     same with threshold 1e-6
set.seed(11)
nC <- 10000
yC <- matrix(rnorm(1000 * nC), 1000, nC, dimnames = list(NULL, paste0("gene", 1:nC)))
startC <- sample.int(1.49e8, nC)
genesC <- data.frame(response = colnames(yC), chr = sample(as.character(1:10), nC, TRUE),
                     start = startC, end = startC + sample.int(1e5, nC))
cisRunC <- function(th, ...) jtScan(yC, gB, snpPositions = snpsB, responsePositions = genesC,
                                    cisDistance = 5e6, threads = th, exact = FALSE, ...)
for (thr in list(NULL, 1e-6)) {
  t1C <- best(oneC <- cisRunC(1L, threshold = thr), times = 3L)
  tNC <- best(manyC <- cisRunC(cores, threshold = thr), times = 3L)
  stopifnot(identical(oneC$hits, manyC$hits))
  row(sprintf("cis 10000 x 100000 x 1000, 5 Mb, %s (%.3g rows)",
              if (is.null(thr)) "all pairs" else "threshold 1e-6", nrow(oneC$hits)),
      sprintf("1 thread %.2f s", t1C),
      sprintf("%d threads %.2f s (speed-up %.2f = %.2f x cores)", cores, tNC, t1C / tNC,
              t1C / tNC / cores))
}
rm(oneC, manyC, yC)
rm(gB, yB)

# 5. the same cis scan streamed to one gzip file per chromosome, against the
#    table in memory (1 thread)
dir <- tempfile("cisfiles")
dir.create(dir)
tMem <- best(cisRun(1L), times = 2L)
tFile <- best(onFile <- cisRun(1L, file = file.path(dir, "cis.tsv.gz"), perChromosome = TRUE),
              times = 2L)
row("cis 2000 x 200000 x 200 to 20 .tsv.gz files", sprintf("in memory %.2f s", tMem),
    sprintf("streamed %.2f s (%.2f x)", tFile, tFile / tMem),
    sprintf("%.0f rows, %.1f MB on disk", onFile$nHits,
            sum(file.size(onFile$file)) / 2^20))

# 6. peak memory of a cis scan whose windows span whole chromosomes
#    (cisDistance = 1e9): 1,000 responses x 60,000 SNPs x 1,000 samples from a
#    PLINK .bed (the genotype as doubles is 458 MB), in a fresh process each
if (requireNamespace("callr", quietly = TRUE) && requireNamespace("genio", quietly = TRUE) &&
    requireNamespace("BEDMatrix", quietly = TRUE)) {
  prefix <- tempfile("cisbed")
  set.seed(5)
  nS <- 1000
  nG <- 60000
  gb <- matrix(as.integer(rbinom(nS * nG, 2, 0.3)), nG, nS)
  genio::write_plink(prefix, gb, bim = genio::make_bim(data.frame(id = paste0("rs", 1:nG))),
                     fam = genio::make_fam(data.frame(id = paste0("s", 1:nS))), verbose = FALSE)
  rm(gb)
  peak <- callr::r(function(lib, prefix, nG, nS) {
    .libPaths(c(lib, .libPaths()))
    library(ordix)
    hwm <- function() as.numeric(sub("[^0-9]*([0-9]+).*", "\\1",
                                     grep("VmHWM", readLines("/proc/self/status"), value = TRUE))) / 1024
    bed <- suppressMessages(BEDMatrix::BEDMatrix(prefix, simple_names = TRUE))
    set.seed(6)
    y <- matrix(rnorm(nS * 1000), nS, 1000, dimnames = list(NULL, paste0("gene", 1:1000)))
    snps <- data.frame(snp = colnames(bed), chr = rep(c("1", "2"), each = nG / 2),
                       pos = rep(seq_len(nG / 2) * 1000, 2))
    genes <- data.frame(response = colnames(y), chr = rep(c("1", "2"), 500),
                        start = 1e6 * (1:1000), end = 1e6 * (1:1000) + 1e4)
    before <- hwm()
    t <- system.time(fit <- jtScan(y, bed, snpPositions = snps, responsePositions = genes,
                                   cisDistance = 1e9, exact = FALSE, threshold = 1e-4))
    c(peak = hwm() - before, time = t[["elapsed"]])
  }, list(lib = args[1L], prefix = prefix, nG = nG, nS = nS))
  row("cis 1000 x 60000 x 1000 .bed, cisDistance 1e9, threshold 1e-4",
      sprintf("peak memory +%.0f MB", peak[["peak"]]), sprintf("%.1f s", peak[["time"]]))
}
