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

# x coordinates of the SNPs: their order, or their positions laid out
# chromosome after chromosome.
snpCoordinates <- function(nSnps, positions, chromosome) {
  if (is.null(positions)) positions <- seq_len(nSnps)
  if (!is.numeric(positions) || length(positions) != nSnps) {
    argError("positions", sprintf("a numeric vector with one position per SNP (%d)", nSnps),
             positions)
  }
  if (is.null(chromosome)) {
    return(list(x = positions, chr = rep(1L, nSnps), ticks = NULL))
  }
  if (length(chromosome) != nSnps) {
    argError("chromosome", sprintf("a vector with one chromosome per SNP (%d)", nSnps),
             chromosome)
  }
  chr <- factor(chromosome, levels = unique(chromosome))
  width <- tapply(positions, chr, max, na.rm = TRUE)
  gap <- 0.02 * sum(width)
  start <- c(0, cumsum(width + gap))[seq_along(width)]
  x <- positions + start[as.integer(chr)]
  ticks <- stats::setNames(start + width / 2, levels(chr))
  list(x = x, chr = as.integer(chr), ticks = ticks)
}

#' Plot a scan: -log10 p along the genome and a Q-Q plot
#'
#' For one response, draws -log10 p of every SNP against its order in
#' `genotype` (or against `positions`, chromosome by chromosome), and a Q-Q
#' plot of the p-values against the uniform distribution with the genomic
#' inflation factor lambda ([jtLambda()]) in the corner.
#'
#' @param x A [jtScan()] result.
#' @param response The response to draw: a name or a column number.
#' @param which `"manhattan"`, `"qq"` or both (the default for all-pairs
#'   scans). The Q-Q plot needs every pair, so a top-mode scan draws the
#'   listed SNPs only.
#' @param positions Optional numeric positions of the SNPs (bp, cM), one per
#'   SNP column of the scan.
#' @param chromosome Optional chromosome of each SNP; chromosomes are placed
#'   side by side in the order they first appear, in alternating colours.
#' @param threshold p-value drawn as a dashed line; by default the Bonferroni
#'   threshold 0.05 / (number of SNPs). `NULL` draws none.
#' @param col Colours of the points, recycled over chromosomes.
#' @param ... Further graphical parameters passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' data(ordixExample)
#' fit <- jtScan(ordixExample$response, ordixExample$genotype)
#' plot(fit, response = "geneA")
#' plot(fit, response = 2, which = "manhattan",
#'      positions = ordixExample$map$position,
#'      chromosome = ordixExample$map$chromosome)
#' @export
plot.jtScan <- function(x, response = 1, which = c("manhattan", "qq"),
                        positions = NULL, chromosome = NULL,
                        threshold = 0.05 / length(x$snpNames),
                        col = c("#1f4e79", "#6fa8dc"), ...) {
  r <- pickResponse(x, response)
  if (isHitScan(x)) x <- hitsAsTop(x, r)
  top <- isTopScan(x)
  if (missing(which) && top) which <- "manhattan"
  if (!is.character(which) || length(which) < 1L ||
      !all(which %in% c("manhattan", "qq"))) {
    argError("which", "\"manhattan\", \"qq\" or both", which)
  }
  if (top && "qq" %in% which) {
    stop("a Q-Q plot needs the p-values of every SNP; run jtScan() with top = NULL",
         call. = FALSE)
  }
  if (!is.null(threshold) && !(is.numeric(threshold) && length(threshold) == 1L &&
                               threshold > 0 && threshold <= 1)) {
    argError("threshold", "a single p-value in (0, 1] or NULL", threshold)
  }
  name <- x$responseNames[r]
  if (isTopScan(x) && x$top == 0L) {
    stop("the scan was run with top = 0 and lists no SNP: there is nothing to plot; run it with top >= 1 or top = NULL",
         call. = FALSE)
  }
  if (all(is.na(x$p.value[, r]))) {
    stop(sprintf("response \"%s\" has no testable SNP: there is nothing to plot", name),
         call. = FALSE)
  }
  if (length(which) == 2L) {
    old <- graphics::par(mfrow = c(1L, 2L))
    on.exit(graphics::par(old))
  }
  if ("manhattan" %in% which) {
    where <- snpCoordinates(length(x$snpNames), positions, chromosome)
    if (top) {
      snps <- x$snpIndex[, r]
      keep <- !is.na(snps) & !is.na(x$p.value[, r])
      snps <- snps[keep]
      z <- x$statistic[keep, r]
    } else {
      snps <- which(!is.na(x$p.value[, r]))
      z <- x$statistic[snps, r]
    }
    # from the log scale: finite where p underflows to 0
    lp <- minusLog10P(z, x$alternative)
    ymax <- max(c(lp, if (!is.null(threshold)) -log10(threshold), 1), na.rm = TRUE)
    graphics::plot(where$x[snps], lp, pch = 20, col = col[(where$chr[snps] - 1L) %% length(col) + 1L],
                   ylim = c(0, ymax * 1.05), xaxt = if (is.null(where$ticks)) "s" else "n",
                   xlab = if (!is.null(chromosome)) "chromosome"
                          else if (!is.null(positions)) "position" else "SNP",
                   ylab = expression(-log[10](p)),
                   main = sprintf("%s: %s", name, alternativeLabel(x$alternative)), ...)
    if (!is.null(where$ticks)) {
      graphics::axis(1, at = where$ticks, labels = names(where$ticks), tick = FALSE,
                     cex.axis = 0.8)
    }
    if (!is.null(threshold)) graphics::abline(h = -log10(threshold), lty = 2, col = "grey40")
  }
  if ("qq" %in% which) {
    keep <- !is.na(x$p.value[, r])
    p <- x$p.value[keep, r]
    observed <- sort(minusLog10P(x$statistic[keep, r], x$alternative))
    n <- length(p)
    expected <- sort(-log10(stats::ppoints(n)))
    lim <- c(0, max(c(expected, observed, 1)))
    graphics::plot(expected, observed, pch = 20, col = col[1L], xlim = lim, ylim = lim,
                   xlab = expression(expected ~ -log[10](p)),
                   ylab = expression(observed ~ -log[10](p)),
                   main = sprintf("%s: Q-Q plot", name))
    graphics::abline(0, 1, col = "grey40")
    graphics::legend("bottomright", bty = "n",
                     legend = sprintf("lambda = %.3f", jtLambda(p)))
  }
  invisible(x)
}

# A threshold scan drawn as a top scan of one response's hits: the Manhattan
# plot of the pairs it kept.
hitsAsTop <- function(x, r) {
  tab <- hitTable(x)
  tab <- tab[tab$response == x$responseNames[r], , drop = FALSE]
  nr <- length(x$responseNames)
  m <- function(v, na) {
    out <- matrix(na, max(1L, nrow(tab)), nr)
    out[seq_len(nrow(tab)), r] <- v
    out
  }
  x$top <- nrow(tab)
  x$statistic <- m(tab$z, NA_real_)
  x$p.value <- m(tab$p.value, NA_real_)
  x$snpIndex <- m(tab$snpIndex, NA_integer_)
  x
}

#' Plot one response against one SNP's genotype groups
#'
#' A box plot of the response in each genotype group, ordered by code, with
#' the samples drawn as jittered points over it and the group sizes under
#' the axis. The title gives J* and its p-value.
#'
#' @param response A numeric vector, or a matrix or data frame of responses
#'   (then `column` picks one), samples in rows as for [jtScan()].
#' @param genotype Genotypes of the same samples: a vector of codes, or a
#'   matrix-like object as for [jtScan()] (then `snp` picks one column).
#' @param snp The SNP to draw when `genotype` has columns: a name or a column
#'   number.
#' @param column The response to draw when `response` has columns: a name or
#'   a column number.
#' @param alternative As in [jtScan()], for the p-value in the title.
#' @param main Title; by default names the pair and gives J* and p.
#' @param missing As in [jtScan()]: codes that mean a missing call.
#' @param ... Further graphical parameters passed to [graphics::boxplot()].
#' @return Invisibly, a list with the pair's `statistic` (J*), `raw` (J) and
#'   `p.value`.
#' @examples
#' data(ordixExample)
#' jtPairPlot(ordixExample$response, ordixExample$genotype,
#'            snp = "snp007", column = "geneA")
#' @export
jtPairPlot <- function(response, genotype, snp = 1, column = 1,
                       alternative = c("two.sided", "increasing", "decreasing"),
                       main = NULL, missing = NULL, ...) {
  force(genotype)
  missing <- checkMissingCodes(missing)
  alternative <- checkChoice(alternative, "alternative",
                             c("two.sided", "increasing", "decreasing"))
  y <- asResponseMatrix(response)
  yName <- pickColumn(colnames(y), column, "column", ncol(y))
  y <- y[, yName$index]
  if (is.null(dim(genotype))) {
    if (!(is.numeric(genotype) || is.logical(genotype))) {
      argError("genotype", "numeric genotype codes", genotype)
    }
    g <- as.double(genotype)
    g[g %in% missing] <- NA_real_
    gName <- list(index = 1L, name = "genotype")
  } else {
    d <- checkGenotype(genotype)
    gName <- pickColumn(colnames(genotype), snp, "snp", d[2L])
    g <- as.vector(withMissingCodeCheck(
      readBlock(genotypeSource(genotype, missing), gName$index),
      filledNames(colnames(genotype), "snp", d[2L])))
  }
  if (length(g) != length(y)) {
    stop(sprintf(paste("`response` and `genotype` must have the same samples:",
                       "`response` has %d, `genotype` has %d"), length(y), length(g)),
         call. = FALSE)
  }
  ym <- matrix(y, ncol = 1L)
  gm <- matrix(g, ncol = 1L)
  s <- nativeScan(ym, gm, 0L, 0L, 0, alternative, TRUE, 1L)
  z <- s$z[1L]
  j <- s$raw[1L]
  p <- s$p[1L]
  keep <- !is.na(y) & !is.na(g)
  if (!any(keep)) {
    stop("no sample has both its `response` and its `genotype` present: there is nothing to plot",
         call. = FALSE)
  }
  groups <- factor(g[keep], levels = sort(unique(g[keep])))
  if (is.null(main)) {
    main <- sprintf("%s vs %s: J* = %s, p = %s (%s)", yName$name, gName$name,
                    formatC(z, digits = 2, format = "f"), format.pval(p, digits = 2),
                    alternative)
  }
  sizes <- table(groups)
  graphics::boxplot(y[keep] ~ groups, outline = FALSE, col = "#dbe8f5", border = "#1f4e79",
                    names = levels(groups),
                    xlab = "", ylab = yName$name, main = main,
                    ylim = range(y[keep], finite = TRUE), ...)
  graphics::mtext(sprintf("n = %d", as.integer(sizes)), side = 1, line = 2,
                  at = seq_along(sizes), cex = 0.8 * graphics::par("cex"))
  graphics::mtext("genotype code", side = 1, line = 3.5,
                  cex = graphics::par("cex") * graphics::par("cex.lab"))
  graphics::points(jitter(as.integer(groups), amount = 0.15), y[keep], pch = 20,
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
