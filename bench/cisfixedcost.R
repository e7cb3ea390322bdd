# How much serial R work surrounds a short cis scan's native pass? bench/eqtl.R
# section 2's scan (2,000 genes x 200,000 SNPs x 200 samples, 272,509 cis
# pairs, all kept in memory) timed alone on 1 and `cores` threads, and the
# steps of its setup and FDR timed one by one, each from a cold cache.
#   Rscript bench/cisfixedcost.R <lib> [reps = 5] [cores = 8]   (from the package root)
# Each line printed is one run; repeat the command for more rounds.
args <- commandArgs(TRUE)
if (length(args) >= 1L) .libPaths(c(args[1L], .libPaths()))
reps <- if (length(args) >= 2L) as.integer(args[2L]) else 5L
cores <- if (length(args) >= 3L) as.integer(args[3L]) else 8L
library(ordix)
source(file.path("bench", "cisdata.R"))
d <- cisData()
lib <- if (length(args) >= 1L) basename(args[1L]) else "default"
ms <- function(expr) {
  t0 <- Sys.time()
  force(expr)
  1000 * as.numeric(Sys.time() - t0)
}
# a cold cache, as after a scan: a pass over 128 MB between the steps' runs
junk <- numeric(2^24)
evict <- function() junk[seq(1, length(junk), by = 8L)] <<- junk[seq(1, length(junk), by = 8L)] + 1
step <- function(name, f, times = 20L) {
  t <- vapply(seq_len(times), function(i) {
    evict()
    ms(f())
  }, 0)
  cat(sprintf("%s | step | %s | %.2f ms\n", lib, name, stats::median(t)))
}

run <- function(threads) jtScan(d$y, d$g, snpPositions = d$snps, responsePositions = d$genes,
                                cisDistance = 1e6, threads = threads, exact = FALSE)
# each thread count's runs back to back (a run's garbage is collected in
# the next one's), after one run unmeasured
for (threads in c(1L, cores)) {
  invisible(run(threads))
  for (r in seq_len(reps)) {
    cat(sprintf("%s | scan | %d threads | %.1f ms\n", lib, threads, ms(run(threads))))
  }
}

ns <- asNamespace("ordix")
id <- d$snps$snp
step("anyDuplicated(200,000 SNP ids)", function() anyDuplicated(id))
if (exists("anyDuplicatedIds", ns)) {
  step("anyDuplicatedIds(200,000 SNP ids), 1 thread", function() ns$anyDuplicatedIds(id))
  step(sprintf("anyDuplicatedIds(200,000 SNP ids), %d threads", cores),
       function() ns$anyDuplicatedIds(id, cores))
}
# the setup on the scan's threads where it takes them
setup <- function(snps) {
  if ("threads" %in% names(formals(ns$cisSetup))) {
    ns$cisSetup(snps, d$genes, 1e6, colnames(d$g), colnames(d$y), threads = cores)
  } else {
    ns$cisSetup(snps, d$genes, 1e6, colnames(d$g), colnames(d$y))
  }
}
step("filledNames(200,000 SNP names)", function() ns$filledNames(colnames(d$g), "snp", ncol(d$g)))
step("positionTable(snpPositions)", function() ns$positionTable(d$snps, "snpPositions", c("snp", "chr", "pos")))
step("cisSetup()", function() setup(d$snps))
set.seed(1)
shuffled <- d$snps[sample(nrow(d$snps)), ]
step("cisSetup(), the map's rows shuffled", function() setup(shuffled))
cis <- ns$cisSetup(d$snps, d$genes, 1e6, colnames(d$g), colnames(d$y))
step("distinct SNP chromosomes", function() .Call(ns$ordix_distinctStrings, cis$snp$chr))
step("cisWindows()", function() ns$cisWindows(cis$snp, cis$response, 1e6))
win <- ns$cisWindows(cis$snp, cis$response, 1e6)
pairs <- pmax(0, win$hi - win$lo + 1)
order <- ns$cisResponses(win$lo, win$hi)
step("cisCalls()", function() ns$cisCalls(order, pairs, 2^21))
hits <- run(cores)$hits
step(sprintf("FDR, use = !is.na(z), %d threads", cores),
     function() ns$bhFDR(hits$p.value, use = !is.na(hits$z), threads = cores))
# a double `use` (the z column itself) is this build's only if it takes one
if (!inherits(try(ns$bhFDR(0.5, use = 1), silent = TRUE), "try-error")) {
  step(sprintf("FDR, use = z, %d threads", cores),
       function() ns$bhFDR(hits$p.value, use = hits$z, threads = cores))
}
