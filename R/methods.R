# print, summary and as.data.frame for scan results.

isTopScan <- function(x) !is.null(x$top)

# Rank of every SNP within each response by the scan's ranking: larger |J*|
# first, equal magnitudes by lower SNP index, undefined J* (NaN) after every
# number; untestable pairs (NA) get no rank.
rankWithin <- function(stat) {
  rank <- matrix(NA_integer_, nrow(stat), ncol(stat))
  for (c in seq_len(ncol(stat))) {
    v <- stat[, c]
    ok <- !is.na(v) | is.nan(v)
    o <- order(is.nan(v), ifelse(is.na(v), 0, -abs(v)), seq_along(v))
    o <- o[ok[o]]
    rank[o, c] <- seq_along(o)
  }
  rank
}

#' Scan results as a long data frame
#'
#' One row per reported (response, SNP) pair, ready for `write.csv()`,
#' data.table or dplyr: every pair of an all-pairs scan, the listed SNPs of a
#' top scan.
#'
#' @param x A [jtScan()] result.
#' @param row.names,optional Ignored; present for the generic.
#' @param ... Ignored.
#' @return For a threshold or cis scan, its hits, in the scan's order (read
#' back from the file when the scan wrote one):
#' \describe{
#'   \item{`response`, `snp`, `snpIndex`}{As below.}
#'   \item{`n`}{Samples used by the pair.}
#'   \item{`J`, `z`, `p.value`, `law`}{As below.}
#'   \item{`FDR`}{Benjamini-Hochberg adjusted p-value over every tested pair
#'     of the scan (exact wherever it is at most the threshold; see
#'     [jtScan()]).}
#'   \item{`distance`}{cis scans only: from the SNP to the response's span.}
#'   \item{`effect`, `af`, `maSamples`, `maCount`}{Threshold and cis scans
#'     (after the other columns): the concordance (2J - M) / M and the SNP's
#'     allele counts, as defined in [jtScan()]'s value; `effect` is `NA` for
#'     a pair without a test, the allele counts for a SNP not coded 0/1/2.}
#' }
#' Otherwise a data frame sorted by response and rank, with the columns
#' \describe{
#'   \item{`response`}{Response name.}
#'   \item{`snp`}{SNP name.}
#'   \item{`snpIndex`}{1-based column of the SNP in `genotype`.}
#'   \item{`rank`}{Rank of the SNP within its response: 1 is the largest
#'     |J*|; `NA` for a pair without a test.}
#'   \item{`J`}{The raw Jonckheere-Terpstra statistic (`fit$raw`); `NA`
#'     unless the scan was run with `raw = TRUE`.}
#'   \item{`z`}{The standardized statistic J* (`fit$statistic`).}
#'   \item{`p.value`}{Its p-value for the scan's `alternative` (`fit$p.value`).}
#'   \item{`law`}{The null law that gave the p-value: `"normal"`, `"exact"`,
#'     `"conditional"` or `"split"` (see [jtScan()]); `NA` for a pair without a test.}
#'   \item{`effect`, `af`, `maSamples`, `maCount`}{Top scans only (after the
#'     other columns): the listed pair's concordance (2J - M) / M and its
#'     SNP's allele counts, as for threshold scans above.}
#' }
#' @section Column names in tensorQTL and MatrixEQTL:
#' The package keeps its own column names; these are the matching columns of
#' tensorQTL's cis-nominal and trans outputs and of MatrixEQTL's tables
#' (columns marked "where present" are added by scans that compute them).
#'
#' | ordix | tensorQTL | MatrixEQTL | note |
#' |---|---|---|---|
#' | `response` | `phenotype_id` | `gene` | |
#' | `snp` | `variant_id` | `snps` | |
#' | `snpIndex`, `rank` | none | none | column in `genotype`; rank within the response |
#' | `n` | none | none | samples used by the pair |
#' | `J` | none | none | the raw Jonckheere-Terpstra count |
#' | `z` | no direct analogue | `statistic` | J* is a standardized rank statistic, not a regression t; its sign has the same meaning (positive when the response rises with the code) |
#' | `p.value` | `pval_nominal` | `pvalue` | |
#' | `FDR` | none (cis-nominal) | `FDR` | Benjamini-Hochberg over the scan's tests |
#' | `distance` | `start_distance` | none | ordix: to the response's span, 0 inside it; tensorQTL: to its start (TSS) |
#' | `effect` (where present) | `slope` | `beta` | a different scale: the concordance (2J - M)/M in \[-1, 1\], not a change of the response per allele copy; the sign agrees |
#' | `af`, `maSamples`, `maCount` (where present) | `af`, `ma_samples`, `ma_count` | none | |
#' | `snpChr`, `snpPos` (where present) | from the variant's position | from `snpspos` | |
#' | `responseChr`, `responsePos` (trans tables) | from the phenotype's position | from `genepos` | the response's chromosome and start |
#'
#' Permutation results of [jtPermutationScan()] list their own matches.
#' @examples
#' data(ordixExample)
#' fit <- jtScan(ordixExample$response, ordixExample$genotype, top = 2)
#' as.data.frame(fit)
#' @export
as.data.frame.jtScan <- function(x, row.names = NULL, optional = FALSE, ...) {
  if (isHitScan(x)) return(hitTable(x))
  nr <- length(x$responseNames)
  extra <- NULL
  if (isTopScan(x)) {
    listed <- !is.na(x$snpIndex)
    rank <- row(x$statistic)[listed]
    response <- x$responseNames[col(x$statistic)[listed]]
    snpIndex <- x$snpIndex[listed]
    z <- x$statistic[listed]
    p <- x$p.value[listed]
    law <- if (is.null(x$law)) rep(0L, length(z)) else x$law[listed]
    rawJ <- if (is.null(x$raw)) rep(NA_real_, length(z)) else x$raw[listed]
    o <- seq_along(z)
    # the listed pairs' effect sizes and allele counts, when the scan has them
    fields <- intersect(c("effect", "af", "maSamples", "maCount"), names(x))
    extra <- lapply(stats::setNames(fields, fields), function(f) x[[f]][listed])
  } else {
    ns <- length(x$snpNames)
    rank <- as.vector(rankWithin(x$statistic))
    response <- rep(x$responseNames, each = ns)
    snpIndex <- rep(seq_len(ns), nr)
    z <- as.vector(x$statistic)
    p <- as.vector(x$p.value)
    law <- if (is.null(x$law)) rep(0L, length(z)) else as.vector(x$law)
    rawJ <- if (is.null(x$raw)) rep(NA_real_, length(z)) else as.vector(x$raw)
    o <- order(rep(seq_len(nr), each = ns), is.na(rank), rank)
  }
  out <- data.frame(response = response[o], snp = x$snpNames[snpIndex[o]],
                    snpIndex = snpIndex[o], rank = as.integer(rank[o]),
                    J = rawJ[o], z = z[o], p.value = p[o],
                    law = ifelse(is.na(p[o]), NA_character_, lawOf(law[o])),
                    stringsAsFactors = FALSE)
  for (f in names(extra)) out[[f]] <- extra[[f]][o]
  out
}

#' Genomic inflation factor
#'
#' The median of the tests' 1-df chi-square statistics divided by its
#' expected value under no association, 0.455. Values near 1 mean the
#' statistics follow the null distribution in bulk; values well above 1
#' point to confounding such as population structure.
#'
#' Given a scan, the chi-square statistics are the squared normal scores
#' J*^2, as genomic control is computed in the field, whatever `alternative`
#' and `exact` gave the scan's p-values: the chi-square quantile of a
#' one-sided p-value is not J*^2, and exact p-values are discrete, so either
#' would give another lambda for the same data. Given p-values, they are
#' taken as two-sided.
#'
#' @param p A [jtScan()] result of all pairs or a cis scan of every cis pair
#'   (one lambda per response), or a numeric vector of two-sided p-values
#'   (`NA`s are dropped).
#' @return A single number, `NA` when no p-value is present; for a scan a
#'   named vector with one value per response (`NA` for a response without a
#'   test).
#' @examples
#' jtLambda(runif(1000))
#' data(ordixExample)
#' jtLambda(jtScan(ordixExample$response, ordixExample$genotype))
#' @export
jtLambda <- function(p) {
  if (inherits(p, "jtScan")) return(scanLambda(p))
  if (!is.numeric(p)) argError("p", "a jtScan() result or a numeric vector of p-values", p)
  p <- p[!is.na(p)]
  if (any(p < 0 | p > 1)) stop("`p` must hold p-values between 0 and 1", call. = FALSE)
  if (length(p) == 0L) return(NA_real_)
  stats::median(stats::qchisq(p, 1, lower.tail = FALSE)) / stats::qchisq(0.5, 1)
}

lambdaFromZ <- function(z) {
  z <- z[!is.na(z)]
  if (length(z) == 0L) return(NA_real_)
  stats::median(z^2) / stats::qchisq(0.5, 1)
}

# lambda per response from J*; the median needs every test, which top and
# threshold scans do not keep.
scanLambda <- function(x) {
  if (isTopScan(x) || (isHitScan(x) && !is.null(x$threshold))) {
    stop(paste("lambda needs the statistic of every tested pair; a top or threshold scan",
               "keeps only part of them: run jtScan() without `top` and `threshold`"),
         call. = FALSE)
  }
  if (isHitScan(x)) {
    tab <- hitColumns(x, c("response", "z"))
    z <- split(tab$z, factor(tab$response, levels = x$responseNames))
    return(vapply(z, lambdaFromZ, numeric(1)))
  }
  stats::setNames(apply(x$statistic, 2L, lambdaFromZ), x$responseNames)
}

formatHits <- function(df) {
  df$z <- formatC(df$z, digits = 3, format = "f")
  if (!is.null(df$effect)) df$effect <- formatC(df$effect, digits = 3, format = "f")
  if (!is.null(df$af)) df$af <- formatC(df$af, digits = 3, format = "f")
  df$p.value <- format.pval(df$p.value, digits = 3)
  if (all(is.na(df$J))) df$J <- NULL
  rownames(df) <- NULL
  df
}

#' Print a scan
#'
#' Shows what was scanned (samples, responses, SNPs, mode, how many pairs
#' could be tested) and the `n` pairs with the smallest p-values, with their
#' J* (`z`), p-value and, when the scan kept it, the raw J; top, threshold
#' and cis scans also show each pair's `effect` and its SNP's allele counts.
#'
#' @param x A [jtScan()] result.
#' @param n Number of pairs to show; 0 shows only the description.
#' @param ... Ignored.
#' @return `x`, invisibly.
#' @examples
#' data(ordixExample)
#' fit <- jtScan(ordixExample$response, ordixExample$genotype, raw = TRUE)
#' print(fit, n = 10)
#' @export
print.jtScan <- function(x, n = 5, ...) {
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 0) {
    argError("n", "a single number >= 0", n)
  }
  if (isHitScan(x)) return(printHits(x, n))
  nr <- length(x$responseNames)
  ns <- length(x$snpNames)
  cat(sprintf("Jonckheere-Terpstra trend scan (%s)\n", x$alternative))
  cat(sprintf("  %d samples; %d response%s x %d SNP%s\n", x$nSamples, nr,
              if (nr == 1L) "" else "s", ns, if (ns == 1L) "" else "s"))
  if (isTopScan(x)) {
    cat(sprintf("  top mode: the %d SNP%s with the largest |J*| per response\n",
                x$top, if (x$top == 1L) "" else "s"))
  } else {
    tested <- sum(!is.na(x$statistic) & !is.nan(x$statistic))
    cat(sprintf("  all pairs: %d of %d testable\n", tested, length(x$statistic)))
  }
  df <- as.data.frame(x)
  df <- df[!is.na(df$p.value), , drop = FALSE]
  if (isTopScan(x) && x$top == 0L) {
    cat("No SNP listed: the scan was run with top = 0.\n")
  } else if (nrow(df) == 0L) {
    cat("No testable pair.\n")
  } else if (n > 0) {
    df <- df[order(df$p.value, df$rank), , drop = FALSE][seq_len(min(n, nrow(df))), ]
    cat("Strongest trends:\n")
    print(formatHits(df), row.names = FALSE)
    printColumnNotes(df)
  }
  invisible(x)
}

#' Summarise a scan: hits below common thresholds
#'
#' @param object A [jtScan()] result.
#' @param thresholds p-value thresholds to count hits below. The default
#'   adds the scan-wide Bonferroni threshold 0.05 / (number of tested pairs).
#' @param ... Ignored.
#' @return An object of class `"summary.jtScan"`: a list with `hits`, a
#'   matrix of hit counts (responses x thresholds, with a total row);
#'   `significant`, per response and in total, the pairs significant at 5%
#'   by Bonferroni and by Benjamini-Hochberg FDR, each once over the whole
#'   scan (every tested pair of every response) and once within the
#'   response alone; `lambda` (the genomic inflation factor of each
#'   response from J*^2 whatever `alternative` and `exact` gave the p-values,
#'   for all-pairs scans and cis scans of every cis pair, see [jtLambda()])
#'   and a few facts about the scan.
#'   Top and threshold scans count the pairs they report, with the scan's
#'   numbers of tested pairs in the corrections. `minP` holds each
#'   response's smallest p-value, by which the print method orders them.
#'
#'   Printing shows the totals and the `responses` responses with the
#'   smallest p-values (10 by default), so that a scan of thousands of genes
#'   prints a screenful; `print(s, responses = Inf)` shows every response,
#'   and the object itself always holds them all.
#' @examples
#' data(ordixExample)
#' s <- summary(jtScan(ordixExample$response, ordixExample$genotype))
#' s
#' print(s, responses = 2)
#' @export
summary.jtScan <- function(object, thresholds = NULL, ...) {
  ns <- length(object$snpNames)
  nr <- length(object$responseNames)
  nTests <- object$nTests
  perResponse <- responseTestCounts(object)
  if (is.null(perResponse)) perResponse <- rep(nTests, nr)
  if (is.null(thresholds)) {
    thresholds <- sort(unique(c(0.05, 1e-3, 1e-5, 5e-8, 0.05 / max(1, nTests))),
                       decreasing = TRUE)
  }
  if (!is.numeric(thresholds) || length(thresholds) == 0L || anyNA(thresholds) ||
      any(thresholds <= 0 | thresholds > 1)) {
    argError("thresholds", "a vector of p-value thresholds in (0, 1]", thresholds)
  }
  # the reported pairs as (response number, p-value, two-sided p-value)
  if (isHitScan(object)) {
    tab <- hitColumns(object, c("response", "p.value"))
    resp <- match(tab$response, object$responseNames)
    p <- tab$p.value
  } else {
    keep <- !is.na(object$p.value)
    resp <- col(object$p.value)[keep]
    p <- object$p.value[keep]
  }
  counts <- function(hit) tabulate(resp[hit], nr)
  hits <- vapply(thresholds, function(t) counts(p < t), numeric(nr))
  hits <- matrix(hits, ncol = length(thresholds))
  hits <- rbind(hits, colSums(hits))
  dimnames(hits) <- list(c(object$responseNames, "total"),
                         paste0("p<", vapply(thresholds, format, "", digits = 3)))
  storage.mode(hits) <- "integer"

  scanFdr <- stats::p.adjust(p, "BH", n = max(nTests, length(p)))
  respFdr <- numeric(length(p))
  # each response's pairs found once (not one pass over every pair per
  # response), in their order
  byResponse <- split(seq_along(p), factor(resp, levels = seq_len(nr)))
  for (r in seq_len(nr)) {
    at <- byResponse[[r]]
    respFdr[at] <- stats::p.adjust(p[at], "BH", n = max(perResponse[r], length(at)))
  }
  significant <- cbind(counts(p < 0.05 / nTests), counts(p < 0.05 / perResponse[resp]),
                       counts(scanFdr < 0.05), counts(respFdr < 0.05))
  significant <- rbind(significant, colSums(significant))
  dimnames(significant) <- list(c(object$responseNames, "total"),
                                c("Bonferroni, scan", "Bonferroni, response",
                                  "FDR, scan", "FDR, response"))
  storage.mode(significant) <- "integer"

  # from J*^2, whatever `alternative` and `exact` gave the p-values
  lambda <- if (!isTopScan(object) && (!isHitScan(object) || is.null(object$threshold))) {
    scanLambda(object)
  }
  # responses by their smallest p-value, for printing the strongest first
  best <- rep(NA_real_, nr)
  if (length(p)) {
    lowest <- tapply(p, resp, min)
    best[as.integer(names(lowest))] <- lowest
  }
  structure(list(hits = hits, significant = significant, lambda = lambda,
                 minP = stats::setNames(best, object$responseNames),
                 thresholds = thresholds, bonferroni = 0.05 / nTests, nTests = nTests,
                 top = object$top, threshold = object$threshold,
                 alternative = object$alternative, nSamples = object$nSamples,
                 nSnps = ns, nResponses = nr),
            class = "summary.jtScan")
}

#' @rdname summary.jtScan
#' @param x A `"summary.jtScan"` object.
#' @param responses Number of responses to show in the tables, those with
#'   the smallest p-values first; `Inf` shows every response. The `total`
#'   rows always count every response.
#' @export
print.summary.jtScan <- function(x, responses = 10, ...) {
  if (!is.numeric(responses) || length(responses) != 1L || is.na(responses) ||
      responses < 0) {
    argError("responses", "a single number >= 0 (Inf for every response)", responses)
  }
  cat(sprintf("Jonckheere-Terpstra trend scan (%s): %d samples, %d response%s x %d SNPs\n",
              x$alternative, x$nSamples, x$nResponses, if (x$nResponses == 1L) "" else "s",
              x$nSnps))
  if (!is.null(x$top)) {
    cat(sprintf("Top mode (%d per response): counts cover the listed SNPs only.\n", x$top))
  }
  if (!is.null(x$threshold)) {
    cat(sprintf("Threshold mode: counts cover the pairs with p < %s only.\n",
                format(x$threshold, digits = 3)))
  }
  nr <- x$nResponses
  shown <- seq_len(nr)
  if (responses < nr) {
    minP <- if (is.null(x$minP)) rep(NA_real_, nr) else x$minP
    shown <- utils::head(order(minP, seq_len(nr)), responses)
    cat(sprintf(paste("Showing the %d of %d responses with the smallest p-values and the",
                      "totals; print(x, responses = Inf) shows all.\n"),
                length(shown), nr))
  }
  rows <- c(shown, nr + 1L)
  cat(sprintf("Hits below each p-value threshold (scan-wide Bonferroni 0.05/%.0f = %s):\n",
              x$nTests, format(x$bonferroni, digits = 3)))
  print(x$hits[rows, , drop = FALSE])
  cat(paste("Pairs significant at 5%: \"scan\" corrects over all", format(x$nTests),
            "tested pairs, \"response\" over that response's pairs only:\n"))
  print(x$significant[rows, , drop = FALSE])
  if (!is.null(x$lambda)) {
    cat("Genomic inflation factor lambda per response (from J*^2):\n")
    print(round(x$lambda[shown], 3))
    if (length(shown) < nr && any(!is.na(x$lambda))) {
      q <- stats::quantile(x$lambda, c(0, 0.5, 1), na.rm = TRUE, names = FALSE)
      cat(sprintf("lambda over all %d responses: median %.3f, range %.3f to %.3f\n",
                  nr, q[2L], q[1L], q[3L]))
    }
  }
  invisible(x)
}

# Tests per response: the scan's own counts, or for a cis scan that lists
# every cis pair the testable pairs of each response; NULL when unknown.
responseTestCounts <- function(x) {
  if (!is.null(x$responseTests)) return(x$responseTests)
  if (isHitScan(x) && is.null(x$threshold)) {
    tab <- hitColumns(x, c("response", "z"))
    return(stats::setNames(tabulate(match(tab$response[!is.na(tab$z)], x$responseNames),
                                    length(x$responseNames)), x$responseNames))
  }
  NULL
}
