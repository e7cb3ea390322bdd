# The minor-allele-frequency filter: SNPs whose minor allele is rarer than
# `maf` among their called samples are left out of a scan, as tensorQTL's
# maf_threshold leaves them out. A left-out SNP's pairs are not tested, so
# they are counted nowhere (test counts, FDR, permutation windows).

checkMaf <- function(maf) {
  if (is.null(maf)) return(NULL)
  if (!is.numeric(maf) || length(maf) != 1L || is.na(maf) || maf < 0 || maf >= 0.5) {
    argError("maf", "a single number in [0, 0.5) or NULL", maf)
  }
  as.double(maf)
}

# Each SNP's minor allele frequency, min(af, 1 - af) with `af` as the scans
# report it (the native pass's own allele counts of the called samples), NA
# for a SNP not coded 0/1/2. One pass of a single response over the SNPs,
# block by block, read where the genotype lies.
snpMinorFrequencies <- function(source, nSamples, nSnps, threads) {
  y <- matrix(as.double(seq_len(nSamples)))
  whole <- nativeGenotype(source)
  src <- unclass(source)
  missing <- if (length(src$missing)) src$missing else numeric(0)
  af <- numeric(nSnps)
  block <- 65536L
  for (from in seq.int(0L, nSnps - 1L, by = block)) {
    count <- min(block, nSnps - from)
    s <- if (!is.null(whole)) {
      nativeScan(y, whole, 0L, 0L, 0, "two.sided", FALSE, threads, from, count,
                 missing = missing)
    } else {
      nativeScan(y, readBlock(source, from + seq_len(count), warn = FALSE), 0L, 0L, 0,
                 "two.sided", FALSE, threads, missing = numeric(0))
    }
    af[from + seq_len(count)] <- s$af
  }
  pmin(af, 1 - af)
}

# The SNPs a scan keeps under `maf` (a logical per genotype column, TRUE
# for a SNP without a frequency), or NULL when every SNP is kept. A filter
# that keeps no SNP is refused: it has no scan to run.
mafKeep <- function(maf, source, nSamples, nSnps, threads) {
  if (is.null(maf)) return(NULL)
  freq <- snpMinorFrequencies(source, nSamples, nSnps, threads)
  keep <- is.na(freq) | freq >= maf
  if (!any(keep)) {
    stop(sprintf(paste("`maf` = %s leaves no SNP to test: the largest minor allele",
                       "frequency is %s"), format(maf), format(max(freq), digits = 3)),
         call. = FALSE)
  }
  if (all(keep)) NULL else keep
}

# Windows over a sorted SNP order (cisWindows()'s or all SNPs') with the SNPs
# not in `keep` taken out of the order and of every response's run.
dropWindowSnps <- function(win, keep) {
  if (is.null(keep)) return(win)
  inOrder <- keep[win$order]
  before <- c(0L, cumsum(inOrder))
  lo <- before[win$lo] + 1L
  hi <- before[win$hi + 1L]
  win$order <- win$order[inOrder]
  win$lo <- as.integer(lo)
  win$hi <- as.integer(hi)
  win
}

# The cis windows of a scan's positions, over the SNPs the filter keeps.
cisWindowsOf <- function(cis) {
  dropWindowSnps(cisWindows(cis$snp, cis$response, cis$distance), cis$keep)
}

# An all-pairs result with the rows of the SNPs not in `keep` made untested:
# no statistic or p-value, and out of the test counts.
dropSnpRows <- function(res, keep) {
  if (is.null(keep)) return(res)
  out <- !keep
  res$tests <- res$tests - colSums(!is.na(res$p[out, , drop = FALSE]))
  res$z[out, ] <- NA_real_
  res$p[out, ] <- NA_real_
  if (!is.null(res$raw)) res$raw[out, ] <- NA_real_
  if (!is.null(res$law)) {
    res$exactPairs <- res$exactPairs - sum(res$law[out, ] > 0L, na.rm = TRUE)
    res$law[out, ] <- 0L
  }
  res
}

# Each response's run of a sorted SNP order, as the permutation and
# independent scans take it: its cis window, or without positions every
# SNP; in both the SNPs the filter keeps.
scanWindows <- function(cis, keep, nResp, nSnps) {
  if (!is.null(cis)) {
    cis$keep <- keep
    return(cisWindowsOf(cis))
  }
  dropWindowSnps(list(order = seq_len(nSnps), lo = rep(1L, nResp),
                      hi = rep(as.integer(nSnps), nResp)), keep)
}
