# How long, and in how much memory, does a genome-scale cis-nominal scan take,
# and MatrixEQTL's on the same data? A simulated 20,000-gene x 1e6-SNP x
# 500-sample eQTL data set (22 chromosomes, genotype as a PLINK .bed read
# through BEDMatrix, expression in memory), every cis pair within 1 Mb
# streamed to per-chromosome files, with its wall time and peak memory; and
# MatrixEQTL's cis run beside it on a fraction of the SNPs (chromosomes
# 20-22, all genes), extrapolated to the whole.
#   Rscript bench/genome.R <lib> <threads> [<scale>]
# <scale> multiplies the numbers of genes and SNPs (1 = the full size; 0.01
# runs in under a minute, as a check). Every timed run is a fresh R process
# so that its peak memory is its own; the inputs are written to a temporary
# directory (environment variable GENOME_TMP, default /work/tmp or /tmp),
# removed at the end. Full-scale runs expected to take longer than
# GENOME_MAX_MINUTES (40) are left out and extrapolated from the fraction.
# GENOME_DATA=<dir> simulates into <dir> once and reuses that data on later
# runs (kept); GENOME_ONLY=ordix runs only the whole-genome ordix scans (no
# fraction, no MatrixEQTL);
# GENOME_ONLY=writer measures the result-table writer alone (see below).

childTask <- Sys.getenv("GENOME_CHILD")

# ---------------------------------------------------------------------------
# memory of this process, from the kernel (kB -> MB)
procStatus <- function(pid = "self") {
  s <- tryCatch(readLines(sprintf("/proc/%s/status", pid)), error = function(e) character(0))
  get <- function(key) {
    l <- grep(paste0("^", key, ":"), s, value = TRUE)
    if (length(l)) as.numeric(gsub("[^0-9]", "", l)) / 1024 else NA_real_
  }
  c(rss = get("VmRSS"), hwm = get("VmHWM"), anon = get("RssAnon"), file = get("RssFile"))
}

# ---------------------------------------------------------------------------
# a timed run in a child process (this script again, GENOME_CHILD set)
if (nzchar(childTask)) {
  task <- readRDS(childTask)
  .libPaths(c(task$lib, .libPaths()))
  writeLines(as.character(Sys.getpid()), task$pidFile)
  suppressPackageStartupMessages({
    library(ordix)
    library(BEDMatrix)
  })
  out <- list(task = task$what)
  if (task$what == "writer") {
    self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
    source(file.path(dirname(self), "cisdata.R"))
    # the writer alone: one chunk of a cis table's columns (2^16 rows, as a
    # streamed scan's reused chunk), appended `appends` times to one file;
    # the peak after the first appends against the peak at the end
    chunk <- writerChunk()
    k <- length(chunk[[1L]])
    data.table::setDTthreads(task$threads)
    append <- function(w, rows) ordix:::appendTable(w, chunk, rows = rows)
    w <- ordix:::openTableFile(task$file)
    append(w, 100)
    invisible(gc())
    writeLines("5", "/proc/self/clear_refs")
    out$before <- procStatus()
    gc0 <- gc.time()[[1L]]
    t0 <- proc.time()
    t <- system.time({
      for (i in seq_len(10)) append(w, k)
      out$early <- procStatus()
      for (i in seq_len(task$appends - 10)) append(w, k - (i %% 7))
      out$appended <- procStatus()
      out$appendSeconds <- (proc.time() - t0)[["elapsed"]]
      out$stamp <- ordix:::closeTableFile(w)
    })[["elapsed"]]
    out$after <- procStatus()
    out$gcSeconds <- gc.time()[[1L]] - gc0
    out$seconds <- t
    out$pairs <- w$rows
    out$files <- task$file
    out$bytes <- file.size(task$file)
    saveRDS(out, task$result)
    quit(save = "no")
  }
  d <- task$dir
  expr <- readRDS(file.path(d, "expression.rds"))
  genes <- readRDS(file.path(d, "genes.rds"))
  bim <- data.table::fread(paste0(task$bed, ".bim"), header = FALSE, showProgress = FALSE,
                           colClasses = list(character = c(1, 2, 5, 6)))
  snps <- data.frame(snp = bim[[2L]], chr = bim[[1L]], pos = as.numeric(bim[[4L]]),
                     stringsAsFactors = FALSE)
  rm(bim)
  if (task$what == "ordix") {
    bed <- suppressMessages(BEDMatrix(task$bed, simple_names = TRUE))
    invisible(gc())
    out$loaded <- procStatus()
    # a two-gene scan first, so that the packages the scan loads on first
    # use (data.table's writer, nanoparquet, future, progressr) are loaded
    # before the measured one, as in a session that has scanned before
    warm <- file.path(dirname(task$file), paste0("warm.", basename(task$file)))
    jtScan(expr[, 1:2], bed, snpPositions = snps, responsePositions = genes[1:2, ],
           cisDistance = 1e6, file = warm, perChromosome = TRUE, threads = task$threads)
    unlink(list.files(dirname(task$file), "^warm[.]", full.names = TRUE))
    out$warmed <- procStatus()
    invisible(gc())
    # the peak from here on is the scan's: the kernel's high-water mark is reset
    writeLines("5", "/proc/self/clear_refs")
    out$before <- procStatus()
    out$gcBefore <- sum(gc()[, 2L])
    t <- system.time(fit <- jtScan(expr, bed, snpPositions = snps, responsePositions = genes,
                                   cisDistance = 1e6, file = task$file, perChromosome = TRUE,
                                   threads = task$threads))[["elapsed"]]
    out$after <- procStatus()
    out$seconds <- t
    out$pairs <- fit$nHits
    out$tests <- fit$nTests
    out$files <- fit$file
    out$bytes <- sum(file.size(fit$file))
    out$blockBytes <- getOption("ordix.blockBytes", 2^25)
    out$inputsMB <- c(expression = as.numeric(object.size(expr)) / 2^20,
                      snpPositions = as.numeric(object.size(snps)) / 2^20,
                      genes = as.numeric(object.size(genes)) / 2^20,
                      bed = file.size(paste0(task$bed, ".bed")) / 2^20)
  } else {
    # MatrixEQTL: the genotype as a SNP x sample matrix (codes as BEDMatrix
    # gives them, A1 counts), genes in position order
    library(MatrixEQTL)
    bed <- suppressMessages(BEDMatrix(task$bed, simple_names = TRUE))
    gm <- t(bed[, ])
    rm(bed)
    sd <- SlicedData$new()
    sd$CreateFromMatrix(gm)
    ge <- SlicedData$new()
    ge$CreateFromMatrix(t(expr))
    rm(gm)
    invisible(gc())
    writeLines("5", "/proc/self/clear_refs")
    out$before <- procStatus()
    # every cis pair kept in memory (for the comparison), or written to a
    # file as it goes (its file mode, without the FDR column)
    toFile <- task$what == "meqtlFile"
    t <- system.time(me <- Matrix_eQTL_main(
      snps = sd, gene = ge, output_file_name = NULL, pvOutputThreshold = 0,
      useModel = modelLINEAR, verbose = FALSE,
      output_file_name.cis = if (toFile) task$file,
      pvOutputThreshold.cis = 1, snpspos = snps,
      genepos = data.frame(geneid = genes$response, chr = genes$chr, left = genes$start,
                           right = genes$end, stringsAsFactors = FALSE),
      cisDist = 1e6, pvalue.hist = FALSE, min.pv.by.genesnp = FALSE,
      noFDRsaveMemory = toFile))[["elapsed"]]
    out$after <- procStatus()
    out$seconds <- t
    out$pairs <- me$cis$ntests
    if (toFile) {
      out$files <- task$file
      out$bytes <- file.size(task$file)
      saveRDS(out, task$result)
      quit(save = "no")
    }
    e <- me$cis$eqtls
    saveRDS(data.frame(gene = as.character(e$gene), snp = as.character(e$snps),
                       beta = e$beta, statistic = e$statistic, p = e$pvalue,
                       stringsAsFactors = FALSE), task$file)
  }
  saveRDS(out, task$result)
  quit(save = "no")
}

# ---------------------------------------------------------------------------
# the driver
args <- commandArgs(TRUE)
if (length(args) < 2L) stop("usage: Rscript bench/genome.R <lib> <threads> [<scale>]")
lib <- normalizePath(args[1L])
threads <- as.integer(args[2L])
scale <- if (length(args) >= 3L) as.numeric(args[3L]) else 1
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(BEDMatrix))
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
maxMinutes <- as.numeric(Sys.getenv("GENOME_MAX_MINUTES", "40"))
root <- Sys.getenv("GENOME_TMP", if (dir.exists("/work/tmp")) "/work/tmp" else tempdir())
dir.create(root, showWarnings = FALSE, recursive = TRUE)
# GENOME_DATA=<dir>: simulate into <dir> once and reuse it on later runs (kept)
dataDir <- Sys.getenv("GENOME_DATA")
dir <- if (nzchar(dataDir)) dataDir else tempfile("genome-", tmpdir = root)
dir.create(dir, showWarnings = FALSE, recursive = TRUE)
reused <- nzchar(dataDir) && file.exists(file.path(dir, "meta.rds"))
# GENOME_ONLY=ordix: only the whole-genome ordix runs (no fraction, no MatrixEQTL)
ordixOnly <- identical(Sys.getenv("GENOME_ONLY"), "ordix")
# removed at the end, and on an error
options(error = function() {
  if (!nzchar(dataDir)) unlink(dir, recursive = TRUE)
  quit(save = "no", status = 1)
})
say <- function(...) cat(sprintf(...), "\n", sep = "")
mb <- function(bytes) bytes / 2^20
say("ordix %s from %s; %d threads; scale %g; load average %s; %s", packageVersion("ordix",
    lib.loc = lib), lib, threads, scale, paste(readLines("/proc/loadavg"), collapse = " "), dir)

# a child run, its peak resident memory sampled every 0.1 s beside the
# kernel's own high-water mark
runChild <- function(what, bed, file, threads = get("threads", globalenv()), extra = NULL) {
  task <- c(list(what = what, lib = lib, dir = dir, bed = bed, file = file, threads = threads,
                 pidFile = tempfile("pid", tmpdir = dir), result = tempfile("res", tmpdir = dir)),
            extra)
  tf <- tempfile("task", tmpdir = dir, fileext = ".rds")
  saveRDS(task, tf)
  log <- tempfile("log", tmpdir = dir)
  wall <- proc.time()[["elapsed"]]
  system2("env", c(paste0("GENOME_CHILD=", tf), file.path(R.home("bin"), "Rscript"),
                   "--vanilla", self), stdout = log, stderr = log, wait = FALSE)
  peak <- c(anon = 0, rss = 0)
  load <- numeric(0)
  repeat {
    Sys.sleep(0.1)
    if (file.exists(task$pidFile)) {
      pid <- readLines(task$pidFile, warn = FALSE)
      if (length(pid)) {
        s <- procStatus(pid)
        if (!is.na(s[["anon"]])) peak <- pmax(peak, s[c("anon", "rss")])
        alive <- !is.na(s[["rss"]])
        if (!alive) break
      }
    }
    if (length(load) < 1e4) load <- c(load, as.numeric(strsplit(readLines("/proc/loadavg"),
                                                                " ")[[1L]][1L]))
    if (proc.time()[["elapsed"]] - wall > 3 * 3600) stop("child run over 3 hours")
  }
  if (!file.exists(task$result)) {
    stop(sprintf("the %s run failed:\n%s", what, paste(readLines(log), collapse = "\n")))
  }
  res <- readRDS(task$result)
  res$sampledPeak <- peak
  res$load <- range(load)
  res
}

# GENOME_ONLY=writer: only the table writer alone (no data, no scan): a
# reused 2^16-row chunk appended GENOME_APPENDS (300) times to one file of
# each format, the peak after 10 appends against the peak at the end
if (identical(Sys.getenv("GENOME_ONLY"), "writer")) {
  appends <- as.integer(Sys.getenv("GENOME_APPENDS", "300"))
  for (fmt in strsplit(Sys.getenv("GENOME_FORMATS", "tsv.gz,tsv,parquet"), ",")[[1L]]) {
    file <- file.path(dir, paste0("writer.", fmt))
    r <- runChild("writer", NA, file, extra = list(appends = appends))
    say(paste("writer alone, .%s, %d threads: %d appends of a 2^16-row chunk (%s rows, %.0f MB",
              "written) in %.2f s (%.1f ms per append), closed (rows counted back) in %.2f s,",
              "GC %.2f s; resident before %.0f MB; peak after 10 appends %.0f MB, after all",
              "%.0f MB (+%.1f MB), after closing %.0f MB"),
        fmt, threads, appends, format(r$pairs, big.mark = ","), mb(r$bytes), r$appendSeconds,
        1000 * r$appendSeconds / appends, r$seconds - r$appendSeconds, r$gcSeconds,
        r$before[["rss"]], r$early[["hwm"]], r$appended[["hwm"]],
        r$appended[["hwm"]] - r$early[["hwm"]], r$after[["hwm"]])
    unlink(file)
  }
  if (!nzchar(dataDir)) unlink(dir, recursive = TRUE)
  quit(save = "no")
}

# chromosome lengths (Mb, GRCh38), SNPs and genes in proportion
chrLen <- round(c(248.96, 242.19, 198.30, 190.21, 181.54, 170.81, 159.35, 145.14, 138.39,
                  133.80, 135.09, 133.28, 114.36, 107.04, 101.99, 90.34, 83.26, 80.37, 58.62,
                  64.44, 46.71, 50.82) * 1e6)
nSample <- 500L
nSnp <- as.integer(round(1e6 * scale))
nGene <- as.integer(round(20000 * scale))
# whole counts in proportion to the lengths, the remainder to the largest fractions
split22 <- function(total) {
  share <- total * chrLen / sum(chrLen)
  k <- floor(share)
  top <- order(k - share)[seq_len(total - sum(k))]
  k[top] <- k[top] + 1
  k
}
snpPerChr <- split22(nSnp)
genePerChr <- split22(nGene)
fractionChr <- 20:22

t0 <- proc.time()[["elapsed"]]
if (!reused) {
set.seed(20)
samples <- sprintf("S%04d", seq_len(nSample))
snpChr <- rep(as.character(1:22), snpPerChr)
snpPos <- unlist(lapply(1:22, function(k) sort(sample.int(chrLen[k], snpPerChr[k]))))
snpId <- sprintf("rs%d", seq_len(nSnp))
# minor allele frequencies log-uniform on [0.01, 0.5] (many rare, few
# common, as in an imputed panel after a 1% filter); the allele the .bed
# counts (A1) is the minor one for half the SNPs
maf <- exp(runif(nSnp, log(0.01), log(0.5)))
a1Minor <- runif(nSnp) < 0.5
pA1 <- ifelse(a1Minor, maf, 1 - maf)
bases <- c("A", "C", "G", "T")
a1 <- sample(bases, nSnp, TRUE)
a2 <- bases[(match(a1, bases) + sample.int(3, nSnp, TRUE) - 1L) %% 4L + 1L]

# genes: a TSS uniform on the chromosome, a length of median 20 kb, either strand
geneChr <- rep(as.character(1:22), genePerChr)
tss <- unlist(lapply(1:22, function(k) sample.int(chrLen[k], genePerChr[k])))
len <- pmin(round(exp(rnorm(nGene, log(2e4), 1))), 2e6)
plus <- runif(nGene) < 0.5
start <- ifelse(plus, tss, pmax(1, tss - len))
end <- ifelse(plus, pmin(tss + len, chrLen[as.integer(geneChr)]), tss)
genes <- data.frame(response = sprintf("ENSG%08d", seq_len(nGene)), chr = geneChr,
                    start = as.numeric(start), end = as.numeric(end), stringsAsFactors = FALSE)
genes <- genes[order(as.integer(genes$chr), genes$start), ]
rownames(genes) <- NULL

# planted cis effects: 2% of the genes get one causal SNP of MAF >= 0.05
# within 500 kb of its span, 0.3 to 0.8 residual SDs per allele
planted <- sort(sample.int(nGene, max(2L, round(0.02 * nGene))))
causal <- vapply(planted, function(r) {
  ok <- which(snpChr == genes$chr[r] & snpPos >= genes$start[r] - 5e5 &
                snpPos <= genes$end[r] + 5e5 & maf >= 0.05)
  if (length(ok)) ok[sample.int(length(ok), 1L)] else NA_integer_
}, 0L)
planted <- planted[!is.na(causal)]
causal <- causal[!is.na(causal)]
beta <- runif(length(planted), 0.3, 0.8) * sample(c(-1, 1), length(planted), TRUE)

# the genotype, written as a PLINK .bed chromosome by chromosome (and the
# fraction's chromosomes again into a .bed of their own): 2 bits per call,
# the first sample in the lowest bits; 00 = two copies of A1, 10 = one,
# 11 = none, 01 = missing (none here)
bedPath <- file.path(dir, "geno")
fracPath <- file.path(dir, "frac")
openBed <- function(prefix) {
  con <- file(paste0(prefix, ".bed"), "wb")
  writeBin(as.raw(c(0x6c, 0x1b, 0x01)), con)
  con
}
packBed <- function(g) {
  v <- c(3L, 2L, 0L)[g + 1L]
  dim(v) <- dim(g)
  pad <- (-nrow(v)) %% 4L
  if (pad) v <- rbind(v, matrix(0L, pad, ncol(v)))
  q <- seq(1L, nrow(v), by = 4L)
  as.raw(v[q, , drop = FALSE] + 4L * v[q + 1L, , drop = FALSE] +
           16L * v[q + 2L, , drop = FALSE] + 64L * v[q + 3L, , drop = FALSE])
}
con <- openBed(bedPath)
fcon <- openBed(fracPath)
causalG <- matrix(0L, nSample, length(causal))
slice <- NULL
for (k in 1:22) {
  cols <- which(snpChr == as.character(k))
  for (part in split(cols, ceiling(seq_along(cols) / 20000))) {
    g <- matrix(rbinom(nSample * length(part), 2L, rep(pA1[part], each = nSample)), nSample)
    bytes <- packBed(g)
    writeBin(bytes, con)
    if (k %in% fractionChr) writeBin(bytes, fcon)
    mine <- which(causal %in% part)
    if (length(mine)) causalG[, mine] <- g[, match(causal[mine], part), drop = FALSE]
    if (is.null(slice)) slice <- list(cols = part[1:min(200L, length(part))],
                                      g = g[, 1:min(200L, length(part)), drop = FALSE])
  }
}
close(con)
close(fcon)
writeBim <- function(prefix, keep) {
  data.table::fwrite(data.table::data.table(snpChr[keep], snpId[keep], 0L, snpPos[keep],
                                            a1[keep], a2[keep]),
                     paste0(prefix, ".bim"), sep = "\t", col.names = FALSE)
  data.table::fwrite(data.table::data.table(samples, samples, 0L, 0L, 0L, -9L),
                     paste0(prefix, ".fam"), sep = " ", col.names = FALSE)
}
writeBim(bedPath, seq_len(nSnp))
inFraction <- snpChr %in% as.character(fractionChr)
writeBim(fracPath, which(inFraction))

# BEDMatrix reads the .bed back as A1 counts, the codes simulated
b <- suppressMessages(BEDMatrix(bedPath, simple_names = TRUE))
stopifnot(identical(dim(b), c(nSample, nSnp)), identical(rownames(b), samples),
          identical(colnames(b)[slice$cols], snpId[slice$cols]),
          identical(unname(b[, slice$cols]), slice$g))
fb <- suppressMessages(BEDMatrix(fracPath, simple_names = TRUE))
last <- tail(which(inFraction), 5L)
stopifnot(identical(unname(fb[, ncol(fb) - 4:0]), unname(b[, last])))
rm(b, fb)

# expression: standard normal noise plus the planted effects, in memory
expr <- matrix(rnorm(nSample * nGene), nSample, nGene,
               dimnames = list(samples, genes$response))
expr[, planted] <- expr[, planted] +
  sweep(causalG, 2L, colMeans(causalG))  %*% diag(beta, length(beta))
saveRDS(expr, file.path(dir, "expression.rds"), compress = FALSE)
saveRDS(genes, file.path(dir, "genes.rds"), compress = FALSE)
saveRDS(data.frame(gene = genes$response[planted], snp = snpId[causal], beta = beta,
                   stringsAsFactors = FALSE), file.path(dir, "planted.rds"))
say("simulated %d genes x %d SNPs x %d samples in %.0f s: .bed %.1f MB, expression %.1f MB,
    %d planted cis effects; fraction (chromosomes %s): %d SNPs, %d genes on them",
    nGene, nSnp, nSample, proc.time()[["elapsed"]] - t0, mb(file.size(paste0(bedPath, ".bed"))),
    mb(object.size(expr)), length(planted), paste(range(fractionChr), collapse = "-"),
    sum(inFraction), sum(genes$chr %in% as.character(fractionChr)))
saveRDS(list(inFraction = inFraction), file.path(dir, "meta.rds"))
rm(expr, causalG, slice)
invisible(gc())
} else {
  genes <- readRDS(file.path(dir, "genes.rds"))
  inFraction <- readRDS(file.path(dir, "meta.rds"))$inFraction
  bedPath <- file.path(dir, "geno")
  fracPath <- file.path(dir, "frac")
  say("reusing the data in %s", dir)
}

report <- function(label, r, inputs = NULL) {
  grow <- r$after[["hwm"]] - r$before[["rss"]]
  if (!is.null(r$warmed)) {
    say("%s: resident memory with the inputs loaded %.0f MB, after a two-gene warm-up scan %.0f MB (peak so far %.0f MB)",
        label, r$loaded[["rss"]], r$warmed[["rss"]], r$warmed[["hwm"]])
  }
  say(paste("%s: %.1f s, %s cis pairs, %.3g pairs/s; resident memory before the run",
            "%.0f MB, peak during the run %.0f MB (+%.0f MB = %.2f blocks of %.0f MB; sampled",
            "anonymous peak %.0f MB, file-backed pages at the end %.0f MB); load average %.1f-%.1f%s"),
      label, r$seconds, format(r$pairs, big.mark = ","), r$pairs / r$seconds, r$before[["rss"]],
      r$after[["hwm"]], grow, grow / mb(2^25), mb(2^25), r$sampledPeak[["anon"]],
      r$after[["file"]], r$load[1L], r$load[2L],
      if (is.null(r$bytes)) "" else sprintf("; %d files, %.1f MB", length(r$files), mb(r$bytes)))
}

# 1. the fraction: ordix (both file formats) and MatrixEQTL on chromosomes 20-22
if (!ordixOnly) {
fracOut <- file.path(dir, "frac-out")
dir.create(fracOut)
fTsv <- runChild("ordix", fracPath, file.path(fracOut, "cis.tsv.gz"))
report("ordix, fraction, .tsv.gz", fTsv)
fPq <- runChild("ordix", fracPath, file.path(fracOut, "cis.parquet"))
report("ordix, fraction, .parquet", fPq)
if (threads > 1L) {
  fOne <- runChild("ordix", fracPath, file.path(fracOut, "cis.tsv.gz"), threads = 1L)
  report("ordix, fraction, .tsv.gz, 1 thread", fOne)
}
meFile <- file.path(dir, "meqtl.rds")
fMe <- runChild("meqtl", fracPath, meFile)
report("MatrixEQTL, fraction, every cis pair in memory", fMe)
fMeFile <- runChild("meqtlFile", fracPath, file.path(fracOut, "meqtl-cis.txt"))
report("MatrixEQTL, fraction, every cis pair written to a text file", fMeFile)

# the cis pair sets and directions on the fraction
me <- readRDS(meFile)
ox <- do.call(rbind, lapply(fPq$files, function(f) {
  as.data.frame(nanoparquet::read_parquet(f))[c("response", "snp", "z", "p.value", "effect")]
}))
keyO <- paste(ox$response, ox$snp)
keyM <- paste(me$gene, me$snp)
at <- match(keyO, keyM)
both <- !is.na(at) & !is.na(ox$z)
strong <- both & (ox$p.value < 1e-4 | me$p[at] < 1e-4)
say(paste("fraction: %s ordix cis pairs, %s MatrixEQTL cis pairs, %s in both, %d only in",
          "ordix, %d only in MatrixEQTL; direction (sign of z against sign of beta) agrees",
          "in %.1f%% of the pairs, in %.2f%% of the %d pairs with p < 1e-4 in either;",
          "Spearman correlation of z and t %.3f"),
    format(nrow(ox), big.mark = ","), format(nrow(me), big.mark = ","),
    format(sum(!is.na(at)), big.mark = ","), sum(is.na(at)), sum(!(keyM %in% keyO)),
    100 * mean(sign(ox$z[both]) == sign(me$beta[at[both]])),
    100 * mean(sign(ox$z[strong]) == sign(me$beta[at[strong]])), sum(strong),
    cor(ox$z[both], me$statistic[at[both]], method = "spearman"))
pl <- readRDS(file.path(dir, "planted.rds"))
pl <- pl[pl$gene %in% genes$response[genes$chr %in% as.character(fractionChr)], ]
pk <- match(paste(pl$gene, pl$snp), keyO)
say("fraction: %d planted effects; their causal SNP at p < 1e-5 in ordix for %d, in MatrixEQTL for %d",
    nrow(pl), sum(ox$p.value[pk] < 1e-5, na.rm = TRUE),
    sum(me$p[match(paste(pl$gene, pl$snp), keyM)] < 1e-5, na.rm = TRUE))
rm(me, ox)
unlink(fracOut, recursive = TRUE)
invisible(gc())

}
# 2. the whole genome, ordix; MatrixEQTL extrapolated by the SNPs (its
# time grows with the SNP slices times the gene slices they overlap)
snpRatio <- nSnp / sum(inFraction)
pairRatio <- NA_real_
fullOut <- file.path(dir, "full-out")
dir.create(fullOut, showWarnings = FALSE)
if (!ordixOnly) {
expected <- fTsv$seconds * snpRatio / 60
say(paste("the whole genome, extrapolated from the fraction (x %.2f SNPs): ordix %.1f min",
          "(.tsv.gz), %.1f min (.parquet); MatrixEQTL %.1f min (in memory), %.1f min (to a file)"),
    snpRatio, expected, fPq$seconds * snpRatio / 60, fMe$seconds * snpRatio / 60,
    fMeFile$seconds * snpRatio / 60)
}
full <- list()
for (fmt in c("tsv.gz", "parquet")) {
  guess <- if (ordixOnly) 0 else (if (fmt == "parquet") fPq else fTsv)$seconds * snpRatio / 60
  if (guess > maxMinutes) {
    say("whole genome, .%s: left out (about %.0f min expected, over %g)", fmt, guess, maxMinutes)
    next
  }
  full[[fmt]] <- runChild("ordix", bedPath, file.path(fullOut, paste0("cis.", fmt)))
  report(sprintf("ordix, whole genome, .%s", fmt), full[[fmt]])
  say("  inputs: expression %.1f MB, SNP positions %.1f MB, gene positions %.1f MB in memory; .bed %.1f MB on disk",
      full[[fmt]]$inputsMB[["expression"]], full[[fmt]]$inputsMB[["snpPositions"]],
      full[[fmt]]$inputsMB[["genes"]], full[[fmt]]$inputsMB[["bed"]])
  if (!ordixOnly) pairRatio <- full[[fmt]]$pairs / fTsv$pairs
  unlink(list.files(fullOut, full.names = TRUE))
}
if (!is.na(pairRatio)) {
  say(paste("cis pairs, whole genome / fraction: %.2f (SNPs %.2f); MatrixEQTL extrapolated by",
            "pairs: %.1f min (in memory), %.1f min (to a file)"),
      pairRatio, snpRatio, fMe$seconds * pairRatio / 60, fMeFile$seconds * pairRatio / 60)
}
say("total %.0f s; load average at the end %s", proc.time()[["elapsed"]] - t0,
    paste(readLines("/proc/loadavg"), collapse = " "))
if (!nzchar(dataDir)) unlink(dir, recursive = TRUE)
