# Scans with positions: the cis pairs (SNP within `cisDistance` of the
# response's span on its chromosome), the trans pairs (every other pair:
# another chromosome, farther than the window, or a chromosome not known),
# or both in one call, as MatrixEQTL splits its output into cis and trans.
# Each part has its own threshold, test count and FDR.

# A value of `threshold` or `file` for one part of a scan: in a "both" scan
# a vector named by part (c(cis = , trans = ); NA or a missing name for
# none), a single unnamed threshold for both.
scopeValue <- function(x, arg, scope, part) {
  if (scope != "both" || is.null(x)) return(x)
  if (is.null(names(x))) {
    if (arg == "file") {
      stop(paste("`file` of a scan with `scope = \"both\"` must name its parts:",
                 "file = c(cis = \"cis.tsv.gz\", trans = \"trans.tsv.gz\")"), call. = FALSE)
    }
    return(x)
  }
  if (!all(names(x) %in% c("cis", "trans")) || anyDuplicated(names(x))) {
    stop(sprintf("`%s` of a scan with `scope = \"both\"` must be named by \"cis\" and \"trans\"",
                 arg), call. = FALSE)
  }
  v <- unname(x[names(x) == part])
  if (!length(v) || is.na(v)) NULL else v
}

# The scan behind jtScan() when positions are given.
positionScan <- function(y, genotype, cis, scope, threshold, file, perChromosome, threads,
                         blockSize, alternative, exact, snpNames, responseNames, call,
                         checkpoint = NULL) {
  scope <- if (is.null(scope)) "cis" else checkChoice(scope, "scope", c("cis", "trans", "both"))
  if (!is.null(blockSize) && scope == "cis") {
    stop(paste("`blockSize` applies to scans of all pairs, top lists, thresholds and trans",
               "pairs; a cis scan cuts its work by the windows: leave it out"), call. = FALSE)
  }
  if (!is.null(checkpoint) && scope == "cis") {
    stop(paste("`checkpoint` keeps the chunks of all-pairs, top, threshold and trans scans;",
               "a cis scan runs whole: leave it out, or use scope = \"trans\""), call. = FALSE)
  }
  perChromosome <- checkFlag(perChromosome, "perChromosome")
  # the trans table's size is known before the cis part runs
  transThreshold <- if (scope != "cis") scopeValue(threshold, "threshold", scope, "trans")
  if (!is.null(transThreshold)) {
    checkHitVolume(checkThreshold(transThreshold, NULL, NULL),
                   ncol(y) * as.double(dim(genotype)[2L]),
                   checkOutFile(scopeValue(file, "file", scope, "trans"), transThreshold))
  }
  out <- list()
  if (scope %in% c("cis", "both")) {
    t <- checkThreshold(scopeValue(threshold, "threshold", scope, "cis"), NULL, NULL)
    f <- checkOutFile(scopeValue(file, "file", scope, "cis"), t)
    if (perChromosome && is.null(f)) {
      stop("`perChromosome` needs `file`: the prefix of the cis files to write", call. = FALSE)
    }
    if (!is.null(f) && tableFormat(f) == "parquet") checkParquetAvailable()
    out$cis <- cisScan(y, genotype, cis, t, threads, alternative, exact, snpNames,
                       responseNames, call, file = f, perChromosome = perChromosome)
  } else if (perChromosome) {
    stop("`perChromosome` applies to the files of a cis scan, not to a trans scan",
         call. = FALSE)
  }
  if (scope %in% c("trans", "both")) {
    t <- scopeValue(threshold, "threshold", scope, "trans")
    if (is.null(t)) {
      stop(paste("a trans scan lists the pairs below `threshold`; give one, for instance",
                 if (scope == "both") "threshold = c(cis = NA, trans = 1e-5)"
                 else "threshold = 1e-5"), call. = FALSE)
    }
    t <- checkThreshold(t, NULL, NULL)
    f <- checkOutFile(scopeValue(file, "file", scope, "trans"), t)
    if (!is.null(f) && tableFormat(f) == "parquet") checkParquetAvailable()
    cisTests <- if (!is.null(out$cis)) out$cis$responseTests
                else cisScan(y, genotype, cis, NULL, threads, alternative, exact, snpNames,
                             responseNames, call, countOnly = TRUE)
    out$trans <- hitScan(y, genotype, t, f, alternative, threads, blockSize, snpNames,
                         responseNames, call, exact,
                         pairs = transPairs(cis, unname(cisTests), snpNames, responseNames),
                         keep = cis$keep, checkpoint = checkpoint)
  }
  if (scope == "both") newJtScopes(out) else out[[1L]]
}

# What a threshold scan needs to leave the cis pairs out: which of a block's
# hits are trans, their position columns, the cis tests to take from the
# count, and the maps for the result.
transPairs <- function(cis, cisTests, snpNames, responseNames) {
  snpPos <- cis$snp
  respPos <- cis$response
  d <- cis$distance
  list(
    keep = function(part) {
      s <- part$snpIndex
      r <- part$response
      same <- !is.na(snpPos$chr[s]) & !is.na(respPos$chr[r]) & snpPos$chr[s] == respPos$chr[r]
      !same | abs(spanDistance(snpPos$a[s], respPos$a[r], respPos$b[r])) > d
    },
    columns = function(h) {
      data.frame(snpChr = snpPos$chr[h$snpIndex], snpPos = snpPos$a[h$snpIndex],
                 responseChr = respPos$chr[h$response], responsePos = respPos$a[h$response],
                 stringsAsFactors = FALSE)
    },
    tests = cisTests,
    extra = list(snpMap = positionMaps(cis, snpNames, responseNames)$snpMap,
                 responseMap = positionMaps(cis, snpNames, responseNames)$responseMap,
                 cisDistance = d, scope = "trans"))
}

# The maps a scan with positions keeps, their columns as they are.
positionMaps <- function(cis, snpNames, responseNames) {
  list(snpMap = columnFrame(list(snp = snpNames, chr = cis$snp$chr, pos = cis$snp$a)),
       responseMap = columnFrame(list(response = responseNames, chr = cis$response$chr,
                                      start = cis$response$a, end = cis$response$b)))
}
