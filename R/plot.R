# Pictures of a scan, in base graphics.

pickResponse <- function(x, response) {
  names <- x$responseNames
  if (is.character(response) && length(response) == 1L && response %in% names) {
    return(match(response, names))
  }
  if (isWholeNumber(response) && response >= 1 && response <= length(names)) {
    return(as.integer(response))
  }
  argError("response", sprintf("a response name or a number from 1 to %d", length(names)),
           response)
}

# Where the SNPs of a scan lie: positions and chromosomes given to the plot,
# the result's `snpMap` (SNP, chromosome and position in genotype column
# order), or the `snpChr` and `snpPos` columns of its table; NULL when none
# is known (the SNPs are then drawn by index).
snpLocations <- function(x, positions, chromosome) {
  nSnps <- length(x$snpNames)
  if (is.data.frame(positions)) {
    # a map (jtReadPlink()'s `map`, the scan's `snpPositions`): matched by SNP id
    map <- recognisePositionColumns(positions, c("snp", "chr", "pos"))
    if (!all(c("snp", "chr", "pos") %in% names(map)) && ncol(map) >= 3L) {
      map <- stats::setNames(map[1:3], c("snp", "chr", "pos"))
    }
    at <- if (all(c("snp", "chr", "pos") %in% names(map))) {
      match(x$snpNames, as.character(map$snp))
    }
    if (is.null(at) || !is.numeric(map$pos)) {
      argError("positions", "a numeric vector or a map with columns snp, chr and pos (numeric)",
               positions)
    }
    if (anyNA(at)) {
      stop(sprintf(paste("`positions` has no row for the scan's SNP%s %s; give a map with one",
                         "row per SNP of the scan"), if (sum(is.na(at)) > 1L) "s" else "",
                   nameFew(x$snpNames[is.na(at)])), call. = FALSE)
    }
    if (is.null(chromosome)) chromosome <- map$chr[at]
    positions <- as.numeric(map$pos[at])
  }
  if (!is.null(positions) && (!is.numeric(positions) || length(positions) != nSnps)) {
    argError("positions", sprintf("a numeric vector with one position per SNP (%d)", nSnps),
             positions)
  }
  if (!is.null(chromosome) && length(chromosome) != nSnps) {
    argError("chromosome", sprintf("a vector with one chromosome per SNP (%d)", nSnps),
             chromosome)
  }
  if (is.null(positions) && is.null(chromosome) && !is.null(x$snpMap)) {
    map <- x$snpMap
    if (nrow(map) != nSnps) {
      stop(sprintf("the scan's `snpMap` has %d rows for %d SNPs", nrow(map), nSnps),
           call. = FALSE)
    }
    return(list(pos = as.numeric(map$pos), chr = normalizeChromosome(map$chr)))
  }
  if (is.null(positions) && is.null(chromosome) && isHitScan(x)) {
    # a table that carries its SNPs' positions places the SNPs it lists
    tab <- hitTable(x)
    if (all(c("snpChr", "snpPos") %in% names(tab))) {
      pos <- rep(NA_real_, nSnps)
      chr <- rep(NA_character_, nSnps)
      pos[tab$snpIndex] <- as.numeric(tab$snpPos)
      chr[tab$snpIndex] <- normalizeChromosome(tab$snpChr)
      return(list(pos = pos, chr = chr))
    }
  }
  if (is.null(positions) && is.null(chromosome)) return(NULL)
  list(pos = if (is.null(positions)) seq_len(nSnps) else as.numeric(positions),
       chr = if (!is.null(chromosome)) normalizeChromosome(chromosome),
       index = is.null(positions))
}

# Chromosome names in genome order: numbers by value, then X, Y, XY, MT,
# then any other names alphabetically.
chromosomeOrder <- function(chr) {
  u <- unique(chr[!is.na(chr)])
  num <- suppressWarnings(as.numeric(u))
  special <- match(u, c("X", "Y", "XY", "MT"))
  u[order(is.na(num), num, is.na(special), special, u)]
}

# Ticks of a plain numeric axis over `lim`.
numberTicks <- function(lim) {
  at <- pretty(lim)
  at[at >= lim[1L] - 1e-9 * diff(lim) & at <= lim[2L] + 1e-9 * diff(lim)]
}

# x coordinates of the SNPs and the axis to draw them on. `span` picks the
# SNPs whose chromosomes the axis covers (all SNPs for a genome-wide picture,
# the drawn ones for a cis window). One chromosome: positions in Mb (as
# given when they are small numbers such as cM); several: laid out side by
# side in genome order with a gap, ticks at their boundaries and their names
# at their middles. Returns x (NA for SNPs off the axis), the label
# positions `at` and `labels`, the chromosome `boundaries` (NULL on a plain
# numeric axis), `xlim`, an axis title and each SNP's chromosome number along
# the axis (`band`, for alternating colours).
genomeLayout <- function(loc, nSnps, span = seq_len(nSnps)) {
  plain <- function(x, xlab, band = rep(1L, nSnps)) {
    lim <- range(x[span], na.rm = TRUE)
    if (diff(lim) == 0) lim <- lim + c(-0.5, 0.5)
    at <- numberTicks(lim)
    list(x = x, at = at, labels = format(at, trim = TRUE), boundaries = NULL,
         xlim = lim, xlab = xlab, band = band)
  }
  if (is.null(loc)) return(plain(as.numeric(seq_len(nSnps)), "SNP (column of genotype)"))
  pos <- loc$pos
  unit <- if (isTRUE(loc$index)) c(1, "SNP number")
          else if (max(abs(pos[span]), na.rm = TRUE) >= 1e5) c(1e6, "Mb")
          else c(1, "position")
  scale <- as.numeric(unit[1L])
  if (is.null(loc$chr)) {
    return(plain(pos / scale, if (unit[2L] == "Mb") "position (Mb)" else unit[2L]))
  }
  chrs <- chromosomeOrder(loc$chr[span])
  k <- match(loc$chr, chrs)
  x <- rep(NA_real_, nSnps)
  on <- which(!is.na(k))
  if (length(chrs) == 1L) {
    x[on] <- pos[on] / scale
    return(plain(x, sprintf("chromosome %s (%s)", chrs, unit[2L]), band = k))
  }
  # each chromosome spans its SNPs' positions, whatever SNPs are drawn
  lo <- vapply(seq_along(chrs), function(i) min(pos[on][k[on] == i]), 0)
  hi <- vapply(seq_along(chrs), function(i) max(pos[on][k[on] == i]), 0)
  width <- pmax(hi - lo, 1)
  gap <- 0.01 * sum(width)
  start <- c(0, cumsum(width + gap))[seq_along(chrs)]
  x[on] <- pos[on] - lo[k[on]] + start[k[on]]
  end <- start[length(start)] + width[length(width)]
  list(x = x, at = start + width / 2, labels = chrs,
       boundaries = c(start - gap / 2, end + gap / 2),
       xlim = c(-gap / 2, end + gap / 2), xlab = "chromosome", band = k)
}

# The x axis of a layout: numbers as usual; chromosome names under their
# middles with ticks at the boundaries, on two rows when one would crowd.
drawGenomeAxis <- function(lay) {
  if (is.null(lay$boundaries)) {
    graphics::axis(1, at = lay$at, labels = lay$labels)
    return(invisible())
  }
  graphics::axis(1, at = lay$boundaries, labels = FALSE)
  room <- if (length(lay$at) > 1L) min(diff(lay$at)) else Inf
  need <- max(graphics::strwidth(lay$labels, cex = graphics::par("cex.axis"))) * 1.3
  rows <- if (need <= room) list(seq_along(lay$at))
          else list(seq(1L, length(lay$at), by = 2L), seq(2L, length(lay$at), by = 2L))
  for (i in seq_along(rows)) {
    at <- rows[[i]]
    graphics::axis(1, at = lay$at[at], labels = lay$labels[at], tick = FALSE,
                   gap.axis = -1, mgp = graphics::par("mgp") + c(0, 0.9 * (i - 1L), 0))
  }
  invisible()
}

# A title that fits the figure: a one-line title too wide is wrapped at
# spaces onto two lines, then the whole is shrunk until its longest line
# fits (long gene ids have no spaces to wrap at).
fitTitle <- function(main) {
  if (is.null(main) || !nzchar(main)) return(invisible())
  cex <- graphics::par("cex.main")
  font <- graphics::par("font.main")
  # the title is centred over the plot region, not the figure
  plt <- graphics::par("plt")
  centre <- (plt[1L] + plt[2L]) / 2
  room <- 2 * min(centre, 1 - centre) * graphics::par("fin")[1L] * 0.96
  wide <- function(s) max(graphics::strwidth(s, "inches", cex = cex, font = font))
  wrap <- function(line) {
    if (wide(line) <= room) return(line)
    out <- character(0)
    for (w in strsplit(line, " ", fixed = TRUE)[[1L]]) {
      last <- length(out)
      if (last && wide(paste(out[last], w)) <= room) out[last] <- paste(out[last], w)
      else out <- c(out, w)
    }
    out
  }
  # at most two lines fit the default top margin
  lines <- strsplit(main, "\n", fixed = TRUE)[[1L]]
  if (length(lines) == 1L && wide(lines) > room) {
    # "name: what" breaks after the name first
    at <- regexpr(": ", lines, fixed = TRUE)
    lines <- if (at > 0L) {
      c(substr(lines, 1L, at), substr(lines, at + 2L, nchar(lines)))
    } else {
      wrap(lines)
    }
    if (length(lines) > 2L) lines <- c(lines[1L], paste(lines[-1L], collapse = " "))
  }
  graphics::title(main = paste(lines, collapse = "\n"),
                  cex.main = cex * min(1, room / wide(lines)))
  invisible()
}

# An axis title shrunk to the length of its side of the plot. A title that
# would shrink below 0.8 of its size and has a note in parentheses ("gene
# (residuals)") goes on two lines instead when that draws it at least a
# quarter larger: both lines at one size, in reading order (the name above
# the note under the x axis, left of it beside the y axis), outside the
# tick labels.
fitAxisTitle <- function(label, side) {
  cex <- graphics::par("cex.lab")
  room <- graphics::par("pin")[if (side == 1L) 1L else 2L]
  fit <- function(s) min(1, room / max(graphics::strwidth(s, "inches", cex = cex)))
  shrink <- fit(label)
  at <- regexpr(" (", label, fixed = TRUE)
  lines <- c(substr(label, 1L, at - 1L), substr(label, at + 1L, nchar(label)))
  if (shrink < 0.8 && at > 1L && fit(lines) >= 1.25 * shrink) {
    line <- graphics::par("mgp")[1L] + if (side == 1L) c(-0.4, 0.6) else c(0.1, -0.9)
    for (i in 1:2) {
      graphics::mtext(lines[i], side = side, line = line[i],
                      cex = graphics::par("cex") * cex * fit(lines))
    }
    return(invisible())
  }
  if (side == 1L) graphics::title(xlab = label, cex.lab = cex * shrink)
  else graphics::title(ylab = label, cex.lab = cex * shrink)
  invisible()
}

# The tested pairs of response r: SNP index, J*, p-value and (cis scans) the
# distance, from whichever layout the scan keeps.
responsePairs <- function(x, r) {
  if (isHitScan(x)) {
    # a scan on files is read one file at a time, keeping this response's rows
    name <- x$responseNames[r]
    tab <- hitRows(x, function(t) t$response == name & !is.na(t$p.value))
    return(list(snp = as.integer(tab$snpIndex), z = tab$z, p = tab$p.value,
                distance = tab$distance))
  }
  if (isTopScan(x)) {
    keep <- !is.na(x$snpIndex[, r]) & !is.na(x$p.value[, r])
    return(list(snp = as.integer(x$snpIndex[keep, r]), z = x$statistic[keep, r],
                p = x$p.value[keep, r]))
  }
  snps <- which(!is.na(x$p.value[, r]))
  list(snp = snps, z = x$statistic[snps, r], p = x$p.value[snps, r])
}

# A cis scan says so (`scope`), so that a table on files is not read to
# find out; a table in memory without one is a cis table by its distances.
isCisScan <- function(x) {
  isHitScan(x) && (identical(x$scope, "cis") ||
                     (is.null(x$scope) && "distance" %in% names(x$hits)))
}

# Tests behind a response's picture: its own count, except in a threshold
# scan of all pairs, whose kept pairs are judged against every test of the
# scan (as its FDR is).
bonferroniTests <- function(x, r) {
  if (isHitScan(x) && !isCisScan(x)) return(x$nTests)
  responseTests(x, r)
}

responseTests <- function(x, r) {
  counts <- responseTestCounts(x)
  if (is.null(counts)) x$nTests else counts[[r]]
}

# -log10 of the p-values as the scan gave them (exact ones included), from
# J* on the log scale where a p-value underflows to 0.
minusLog10Of <- function(p, z, alternative) {
  lp <- -log10(p)
  under <- which(p == 0)
  if (length(under)) lp[under] <- minusLog10P(z[under], alternative)
  lp
}

#' Plot a scan: -log10 p along the genome, a Q-Q plot and a cis locus plot
#'
#' For one response, draws -log10 p of its tested SNPs along the genome, a
#' Q-Q plot of its p-values against the uniform distribution, and for a cis
#' scan -log10 p against the distance to the response.
#'
#' **Positions.** SNPs are placed by genomic position when the result keeps
#' a `snpMap` (as scans with positions do), when its table has `snpChr` and
#' `snpPos` columns, or when `positions` (and `chromosome`) or a map of
#' them (`positions = geno$map`) are given; chromosomes are laid out side by side in genome
#' order (1, 2, ..., 22, X, Y, MT) with ticks at their boundaries and their
#' names under their middles. A genome-wide picture (all-pairs, top and
#' threshold scans) spans every chromosome of the scan; a cis scan spans
#' the response's window, in Mb on its chromosome. Without positions the
#' SNPs are drawn by their column in `genotype`.
#'
#' **Dashed line.** By default the Bonferroni threshold at the scan's own
#' number of tests: 0.05 over the response's tested SNPs in an all-pairs or
#' top scan, over the response's cis tests in a cis scan, and over every
#' test of a threshold scan (`nTests`), which is what its FDR counts too. A
#' cis scan with `threshold` that does not keep its per-response counts
#' (`responseTests`) falls back to all its cis tests (`nTests`), which is
#' stricter.
#'
#' **Q-Q plot.** The observed -log10 p against the expected quantiles of as
#' many uniform p-values as the response had tests. A threshold scan (or a
#' cis scan with `threshold`) keeps only the k smallest p-values of the
#' response's n tests; they are drawn against the smallest k of n uniform
#' quantiles, where they belong if the other tests are null. The legend
#' gives lambda from J*^2 ([jtLambda()]) where every test is present. A top
#' scan keeps too few pairs for a Q-Q plot and is refused, as is a cis scan
#' with `threshold` that does not keep its per-response test counts.
#'
#' @param x A [jtScan()] result.
#' @param response The response to draw: a name or a column number.
#' @param which Any of `"manhattan"`, `"qq"` and `"locus"` (cis scans only:
#'   -log10 p against the signed distance from the SNP to the response's
#'   span, 0 inside it, the lead SNP marked). By default
#'   `c("manhattan", "qq")`, and `"manhattan"` alone for a top scan; several
#'   are drawn side by side.
#' @param positions Optional numeric positions of the SNPs (bp, cM), one per
#'   SNP column of the scan, or a map of them: a data frame with columns
#'   `snp`, `chr` and `pos` (or its first three columns) such as
#'   [jtReadPlink()]'s `map`, matched to the scan's SNPs by id, whose
#'   chromosomes are used unless `chromosome` is given. They take the place
#'   of the result's `snpMap`.
#' @param chromosome Optional chromosome of each SNP, one per SNP column.
#' @param threshold p-value drawn as a dashed line; by default the
#'   Bonferroni threshold described above. `NULL` draws none.
#' @param col Colours of the points, alternating over chromosomes.
#' @param main Title of every panel; by default the response and what the
#'   panel shows.
#' @param ... Further graphical parameters passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' data(ordixExample)
#' fit <- jtScan(ordixExample$response, ordixExample$genotype)
#' plot(fit, response = "geneA")
#' plot(fit, response = 2, which = "manhattan",
#'      positions = ordixExample$map$position,
#'      chromosome = ordixExample$map$chromosome)
#'
#' # a cis scan: the response's window, the locus and the Q-Q plot
#' genes <- data.frame(response = colnames(ordixExample$response),
#'                     chr = c("1", "2", "3", "1"),
#'                     start = c(2e6, 2e7, 3e7, 4e7), end = c(2.1e6, 2.1e7, 3.1e7, 4.1e7))
#' cis <- jtScan(ordixExample$response, ordixExample$genotype,
#'               snpPositions = ordixExample$map, responsePositions = genes,
#'               cisDistance = 5e6)
#' plot(cis, response = "geneA", which = c("locus", "qq"),
#'      positions = ordixExample$map$position,
#'      chromosome = ordixExample$map$chromosome)
#'
#' # a threshold scan: its kept pairs along the genome and in a Q-Q plot
#' hits <- jtScan(ordixExample$response, ordixExample$genotype, threshold = 0.05)
#' plot(hits, response = "geneB", positions = ordixExample$map$position,
#'      chromosome = ordixExample$map$chromosome)
#' @export
plot.jtScan <- function(x, response = 1, which = c("manhattan", "qq"),
                        positions = NULL, chromosome = NULL,
                        threshold = 0.05 / max(1, bonferroniTests(x, r)),
                        col = c("#1f4e79", "#6fa8dc"), main = NULL, ...) {
  r <- pickResponse(x, response)
  top <- isTopScan(x)
  cis <- isCisScan(x)
  if (missing(which) && top) which <- "manhattan"
  if (!is.character(which) || length(which) < 1L || anyNA(which) ||
      !all(which %in% c("manhattan", "qq", "locus"))) {
    argError("which", "any of \"manhattan\", \"qq\" and \"locus\"", which)
  }
  which <- unique(which)
  if (top && "qq" %in% which) {
    stop(paste("a Q-Q plot needs the p-values of every SNP, or the smallest of them;",
               "run jtScan() with top = NULL, or with `threshold`"), call. = FALSE)
  }
  if ("qq" %in% which && cis && !is.null(x$threshold) && is.null(responseTestCounts(x))) {
    stop(paste("a Q-Q plot of a cis scan with `threshold` needs each response's number",
               "of cis tests, which this result does not keep; run the cis scan without",
               "`threshold`"), call. = FALSE)
  }
  if ("locus" %in% which && !cis) {
    stop(paste("`which = \"locus\"` needs a cis scan: run jtScan() with `snpPositions`",
               "and `responsePositions`"), call. = FALSE)
  }
  if (!is.null(threshold) && !(is.numeric(threshold) && length(threshold) == 1L &&
                               !is.na(threshold) && threshold > 0 && threshold <= 1)) {
    argError("threshold", "a single p-value in (0, 1] or NULL", threshold)
  }
  if (!is.null(main) && !(is.character(main) && length(main) == 1L && !is.na(main))) {
    argError("main", "a single string or NULL", main)
  }
  name <- x$responseNames[r]
  if (top && x$top == 0L) {
    stop("the scan was run with top = 0 and lists no SNP: there is nothing to plot; run it with top >= 1 or top = NULL",
         call. = FALSE)
  }
  loc <- snpLocations(x, positions, chromosome)
  pairs <- responsePairs(x, r)
  if (length(pairs$p) == 0L) {
    what <- if (isHitScan(x) && !is.null(x$threshold)) {
      sprintf("pair with p < %s", format(x$threshold, digits = 3))
    } else {
      "testable SNP"
    }
    stop(sprintf("response \"%s\" has no %s: there is nothing to plot", name, what),
         call. = FALSE)
  }
  lp <- minusLog10Of(pairs$p, pairs$z, x$alternative)
  lead <- which.max(lp)
  ylim <- c(0, 1.05 * max(c(lp, if (!is.null(threshold)) -log10(threshold), 1)))
  if (length(which) > 1L) {
    old <- graphics::par(mfrow = c(1L, length(which)))
    on.exit(graphics::par(old))
  }
  ylab <- expression(-log[10](p))
  line <- function() {
    if (!is.null(threshold)) graphics::abline(h = -log10(threshold), lty = 2, col = "grey40")
  }
  for (w in which) {
    if (w == "manhattan") {
      lay <- genomeLayout(loc, length(x$snpNames),
                          span = if (cis) pairs$snp else seq_along(x$snpNames))
      graphics::plot(lay$x[pairs$snp], lp, pch = 20, xaxt = "n", xlim = lay$xlim, ylim = ylim,
                     col = col[(lay$band[pairs$snp] - 1L) %% length(col) + 1L],
                     xlab = lay$xlab, ylab = ylab, ...)
      drawGenomeAxis(lay)
      line()
      fitTitle(if (!is.null(main)) main
               else sprintf("%s: %s", name, alternativeLabel(x$alternative)))
    } else if (w == "locus") {
      d <- pairs$distance
      unit <- if (max(abs(d)) >= 5e5) c(1e6, "Mb") else c(1e3, "kb")
      dx <- d / as.numeric(unit[1L])
      graphics::plot(dx, lp, pch = 20, col = col[1L], ylim = ylim, xlab = "", ylab = ylab, ...)
      fitAxisTitle(sprintf("distance to %s (%s)", name, unit[2L]), 1L)
      graphics::abline(v = 0, col = "grey60")
      line()
      graphics::points(dx[lead], lp[lead], pch = 23, col = "#c0392b", bg = "#c0392b")
      graphics::text(dx[lead], lp[lead], x$snpNames[pairs$snp[lead]], pos = 4, cex = 0.8,
                     xpd = TRUE)
      fitTitle(if (!is.null(main)) main else sprintf("%s: cis locus", name))
    } else {
      k <- length(lp)
      n <- max(responseTests(x, r), k)
      observed <- sort(lp, decreasing = TRUE)
      expected <- -log10(stats::ppoints(n))[seq_len(k)]
      lim <- c(0, max(c(expected, observed, 1)))
      graphics::plot(expected, observed, pch = 20, col = col[1L], xlim = lim, ylim = lim,
                     xlab = expression(expected ~ -log[10](p)),
                     ylab = expression(observed ~ -log[10](p)))
      graphics::abline(0, 1, col = "grey40")
      graphics::legend("bottomright", bty = "n",
                       legend = if (k == n) sprintf("lambda = %.3f", lambdaFromZ(pairs$z))
                                else c(sprintf("the %d smallest", k),
                                       sprintf("of %.0f p-values", n)))
      fitTitle(if (!is.null(main)) main else sprintf("%s: Q-Q plot", name))
    }
  }
  invisible(x)
}

#' Plot one response against one SNP's genotype groups
#'
#' A box plot of the response in each genotype group, ordered by code, with
#' the samples drawn as jittered points over it and the group sizes under
#' the axis. The title gives J* and its p-value, computed as [jtScan()]
#' computes them for the pair (same covariates, same exact or normal law),
#' and is wrapped or shrunk to fit the figure.
#'
#' @param response A numeric vector, or a matrix or data frame of responses
#'   (then `column` picks one), samples in rows as for [jtScan()].
#' @param genotype Genotypes of the same samples: a vector of codes, or any
#'   genotype [jtScan()] takes (a matrix-like object, a [jtReadPlink()] or
#'   [jtReadPgen()] result, a PLINK prefix; then `snp` picks one column).
#'   Sample names are checked as [jtScan()] checks them: when both inputs
#'   have them (for a reader's result, the ids of its `.fam` or `.psam`)
#'   they must be the same names in the same order. For a reader's result
#'   the axis names the allele the codes count (`allele1` of its map).
#' @param snp The SNP to draw when `genotype` has columns: a name or a column
#'   number.
#' @param column The response to draw when `response` has columns: a name or
#'   a column number.
#' @param alternative As in [jtScan()], for the p-value in the title.
#' @param main Title; by default names the pair and gives J* and p.
#' @param missing As in [jtScan()]: codes that mean a missing call.
#' @param covariates As in [jtScan()]: the response is replaced by its
#'   residuals on the covariates (by the same function the scan uses), and
#'   the residuals are drawn and tested.
#' @param covariateScale As in [jtScan()]: `"rank"` (the default) draws the
#'   residuals of the response's normal scores, `"raw"` those of the
#'   response.
#' @param exact As in [jtScan()].
#' @param ... Further graphical parameters passed to [graphics::boxplot()].
#' @return Invisibly, a list with the pair's `statistic` (J*), `raw` (J) and
#'   `p.value`.
#' @examples
#' data(ordixExample)
#' jtPairPlot(ordixExample$response, ordixExample$genotype,
#'            snp = "snp007", column = "geneA")
#' sex <- rep(c("f", "m"), length.out = nrow(ordixExample$response))
#' jtPairPlot(ordixExample$response, ordixExample$genotype,
#'            snp = "snp120", column = "geneB", covariates = data.frame(sex = sex))
#' @export
jtPairPlot <- function(response, genotype, snp = 1, column = 1,
                       alternative = c("two.sided", "increasing", "decreasing"),
                       main = NULL, missing = NULL, covariates = NULL, exact = NULL,
                       covariateScale = c("rank", "raw"), ...) {
  # a PLINK prefix or a reader's result, as jtScan() takes them: its matrix,
  # named by its map and sample ids
  named <- genotypeInput(genotype)
  genotype <- named$genotype
  missing <- checkMissingCodes(missing)
  alternative <- checkChoice(alternative, "alternative",
                             c("two.sided", "increasing", "decreasing"))
  exact <- checkExact(exact)
  covariateScale <- checkCovariateScale(covariateScale)
  y <- asResponseMatrix(response)
  yName <- pickColumn(colnames(y), column, "column", ncol(y))
  if (is.null(dim(genotype))) {
    if (!(is.numeric(genotype) || is.logical(genotype)) || is.factor(genotype)) {
      argError("genotype", "numeric genotype codes", genotype)
    }
    g <- as.double(genotype)
    g[g %in% missing] <- NA_real_
    gName <- list(index = 1L, name = "genotype")
    if (length(g) != nrow(y)) {
      stop(sprintf(paste("`response` and `genotype` must have the same samples:",
                         "`response` has %d, `genotype` has %d"), nrow(y), length(g)),
           call. = FALSE)
    }
    checkSampleNames(rownames(y), names(genotype))
  } else {
    d <- checkGenotype(genotype)
    checkSamples(y, genotype, d)
    if (!is.null(named$samples)) checkSampleNames(rownames(y), named$samples)
    snpNames <- if (!is.null(named$snpNames)) named$snpNames
                else tryCatch(colnames(genotype), error = function(e) NULL)
    gName <- pickColumn(snpNames, snp, "snp", d[2L])
    # a suspected missing-call code is reported once, by the scan below
    g <- as.vector(withCallingHandlers(
      readBlock(genotypeSource(genotype, missing), gName$index),
      ordixMissingCode = function(w) invokeRestart("muffleWarning")))
  }
  y <- y[, yName$index, drop = FALSE]
  if (!is.null(covariates)) y <- residualizeResponses(y, covariates, covariateScale)
  keep <- !is.na(y[, 1L]) & !is.na(g)
  if (!any(keep)) {
    stop("no sample has both its `response` and its `genotype` present: there is nothing to plot",
         call. = FALSE)
  }
  # the pair through the scan itself, so that its numbers are the scan's
  fit <- jtScan(unname(y), matrix(g, ncol = 1L, dimnames = list(NULL, gName$name)),
                alternative = alternative, raw = TRUE, exact = exact)
  z <- fit$statistic[1L]
  j <- fit$raw[1L]
  p <- fit$p.value[1L]
  yv <- y[keep, 1L]
  groups <- factor(g[keep], levels = sort(unique(g[keep])))
  if (is.null(main)) {
    main <- sprintf("%s vs %s\nJ* = %s, p = %s (%s)", yName$name, gName$name,
                    formatC(z, digits = 2, format = "f"), format.pval(p, digits = 2),
                    alternative)
  }
  sizes <- table(groups)
  graphics::boxplot(yv ~ groups, outline = FALSE, col = "#dbe8f5", border = "#1f4e79",
                    names = levels(groups), xlab = "", ylab = "",
                    ylim = range(yv, finite = TRUE), ...)
  fitTitle(main)
  fitAxisTitle(if (is.null(covariates)) yName$name
               else sprintf(if (covariateScale == "rank") "%s (normal scores' residuals on covariates)"
                            else "%s (residuals on covariates)", yName$name), 2L)
  graphics::mtext(sprintf("n = %d", as.integer(sizes)), side = 1, line = 2,
                  at = seq_along(sizes), cex = 0.8 * graphics::par("cex"))
  counted <- if (!is.null(named$counted)) named$counted[gName$index]
  graphics::mtext(if (is.null(counted) || is.na(counted)) "genotype code"
                  else sprintf("genotype code (copies of %s)", counted), side = 1, line = 3.5,
                  cex = graphics::par("cex") * graphics::par("cex.lab"))
  graphics::points(jitter(as.integer(groups), amount = 0.15), yv, pch = 20,
                   col = grDevices::adjustcolor("#1f4e79", alpha.f = 0.5))
  invisible(list(statistic = z, raw = j, p.value = p))
}

alternativeLabel <- function(alternative) {
  switch(alternative, two.sided = "two-sided trend test",
         increasing = "increasing trend", decreasing = "decreasing trend")
}

pickColumn <- function(names, which, arg, n) {
  if (is.character(which) && length(which) == 1L && !is.null(names) && which %in% names) {
    return(list(index = match(which, names), name = which))
  }
  if (isWholeNumber(which) && which >= 1 && which <= n) {
    i <- as.integer(which)
    return(list(index = i, name = if (is.null(names)) paste0(arg, i) else names[i]))
  }
  argError(arg, sprintf("a column name or a number from 1 to %d", n), which)
}
