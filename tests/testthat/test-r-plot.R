# Pictures are checked through what they drew: the display list of a null
# device holds every low-level call (axis ticks, lines, points, titles).
drawnCalls <- function(expr) {
  grDevices::pdf(NULL, width = 10, height = 5)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(expr)
  lapply(grDevices::recordPlot()[[1L]], function(e) {
    list(name = e[[2L]][[1L]]$name, args = e[[2L]][-1L])
  })
}
callsNamed <- function(calls, name) Filter(function(c) identical(c$name, name), calls)
bottomAxes <- function(calls) {
  Filter(function(c) identical(c$args[[1L]], 1), callsNamed(calls, "C_axis"))
}
dashedLines <- function(calls) {
  unlist(lapply(callsNamed(calls, "C_abline"), function(c) c$args[[3L]]))
}
pointsDrawn <- function(calls) lapply(callsNamed(calls, "C_plotXY"), function(c) c$args[[1L]])

exampleFits <- function() {
  data(ordixExample, package = "ordix", envir = environment())
  ex <- ordixExample
  genes <- data.frame(response = colnames(ex$response), chr = c("1", "2", "3", "1"),
                      start = c(2e6, 2e7, 3e7, 4e7), end = c(2.1e6, 2.1e7, 3.1e7, 4.1e7))
  map <- data.frame(snp = ex$map$snp, chr = ex$map$chromosome, pos = ex$map$position)
  cis <- jtScan(ex$response, ex$genotype, snpPositions = map, responsePositions = genes,
                cisDistance = 5e6)
  # results of scans with positions keep their map
  cis$snpMap <- map
  list(ex = ex, map = map, genes = genes, cis = cis,
       all = jtScan(ex$response, ex$genotype),
       hits = jtScan(ex$response, ex$genotype, threshold = 0.05))
}

test_that("the genome layout orders chromosomes, keeps each in its own stretch and labels it", {
  loc <- list(pos = c(5e6, 1e6, 3e6, 2e6, 8e6, 4e6, 7e5),
              chr = ordix:::normalizeChromosome(c("chr10", "chr2", "chr2", "chrX", "chr1",
                                                  "chr10", "chrM")))
  lay <- ordix:::genomeLayout(loc, 7L)
  expect_identical(lay$labels, c("1", "2", "10", "X", "MT"))
  expect_length(lay$boundaries, 6L)
  expect_true(all(diff(lay$boundaries) > 0))
  band <- match(loc$chr, lay$labels)
  expect_identical(lay$band, band)
  # every SNP lies in its chromosome's stretch; positions keep their order within it
  expect_true(all(lay$x > lay$boundaries[band] & lay$x < lay$boundaries[band + 1L]))
  expect_true(lay$x[6] < lay$x[1] && lay$x[3] > lay$x[2])
  expect_true(all(lay$at > lay$boundaries[-6] & lay$at < lay$boundaries[-1]))
  expect_true(lay$xlim[1] <= min(lay$x) && lay$xlim[2] >= max(lay$x))

  # a window on one chromosome: Mb, ordinary number ticks inside the window
  one <- ordix:::genomeLayout(loc, 7L, span = c(2L, 3L))
  expect_identical(one$xlab, "chromosome 2 (Mb)")
  expect_null(one$boundaries)
  expect_equal(one$x[2:3], c(1, 3))
  expect_true(all(is.na(one$x[-(2:3)])))
  expect_true(length(one$at) >= 2L && all(one$at >= 1 & one$at <= 3))
  # no map: the SNP index
  idx <- ordix:::genomeLayout(NULL, 50L)
  expect_identical(idx$x, as.numeric(1:50))
  expect_true(length(idx$at) >= 3L)
})

test_that("scans are drawn by position with chromosome ticks and their own Bonferroni line", {
  f <- exampleFits()
  map <- f$map
  centres <- function(calls) {
    ax <- bottomAxes(calls)
    labelled <- Filter(function(c) is.character(c$args[[3L]]), ax)
    list(at = unlist(lapply(labelled, function(c) c$args[[2L]])),
         labels = unlist(lapply(labelled, function(c) c$args[[3L]])),
         ticks = unlist(lapply(Filter(function(c) identical(c$args[[3L]], FALSE), ax),
                               function(c) c$args[[2L]])))
  }
  # positions and chromosomes given: ticks at the boundaries, names between
  for (alt in c("two.sided", "increasing")) {
    fit <- if (alt == "two.sided") f$all else jtScan(f$ex$response, f$ex$genotype,
                                                     alternative = alt)
    calls <- drawnCalls(plot(fit, "geneB", which = "manhattan", positions = map$pos,
                             chromosome = map$chr))
    ax <- centres(calls)
    expect_identical(ax$labels, c("1", "2", "3"))
    expect_length(ax$ticks, 4L)
    expect_true(all(ax$at > ax$ticks[-4] & ax$at < ax$ticks[-1]))
    expect_equal(dashedLines(calls), -log10(0.05 / fit$responseTests[["geneB"]]))
  }
  # positions as a map, matched by SNP id in any row order
  shuffledMap <- f$ex$map[rev(seq_len(nrow(f$ex$map))), ]
  byMap <- drawnCalls(plot(f$all, "geneB", which = "manhattan", positions = shuffledMap))
  byVectors <- drawnCalls(plot(f$all, "geneB", which = "manhattan", positions = map$pos,
                               chromosome = map$chr))
  expect_identical(centres(byMap), centres(byVectors))
  expect_identical(pointsDrawn(byMap), pointsDrawn(byVectors))
  expect_error(plot(f$all, positions = map[-5, ]),
               "`positions` has no row for the scan's SNP \"snp005\"", fixed = TRUE)
  expect_error(plot(f$all, positions = data.frame(snp = map$snp)),
               "`positions` must be a numeric vector or a map", fixed = TRUE)
  # the same from the result's map, for a threshold scan: its hits, the line at nTests
  hits <- f$hits
  hits$snpMap <- map
  calls <- drawnCalls(plot(hits, "geneB", which = "manhattan"))
  expect_identical(centres(calls)$labels, c("1", "2", "3"))
  expect_equal(dashedLines(calls), -log10(0.05 / hits$nTests))
  xy <- pointsDrawn(calls)[[1L]]
  kept <- hits$hits[hits$hits$response == "geneB", ]
  expect_equal(xy$y, -log10(kept$p.value))
  # or from the positions in its table
  hits$snpMap <- NULL
  hits$hits$snpChr <- map$chr[hits$hits$snpIndex]
  hits$hits$snpPos <- map$pos[hits$hits$snpIndex]
  calls <- drawnCalls(plot(hits, "geneB", which = "manhattan"))
  expect_identical(centres(calls)$labels, sort(unique(hits$hits$snpChr)))
  expect_equal(pointsDrawn(calls)[[1L]]$y, -log10(kept$p.value))
  # a cis scan: the response's window in Mb on its chromosome, the line at its cis tests
  tab <- as.data.frame(f$cis)
  mine <- tab[tab$response == "geneA" & !is.na(tab$p.value), ]
  calls <- drawnCalls(plot(f$cis, "geneA", which = "manhattan"))
  ax <- Filter(function(c) !is.null(c$args[[2L]]), bottomAxes(calls))
  expect_length(ax, 1L)
  at <- ax[[1L]]$args[[2L]]
  win <- range(map$pos[mine$snpIndex]) / 1e6
  expect_true(length(at) >= 2L && all(at >= win[1] & at <= win[2]))
  expect_equal(pointsDrawn(calls)[[1L]]$x, map$pos[mine$snpIndex] / 1e6)
  expect_equal(dashedLines(calls), -log10(0.05 / nrow(mine)))
  expect_true(any(vapply(callsNamed(calls, "C_title"),
                         function(c) identical(c$args[[3L]], "chromosome 1 (Mb)"), NA)))
})

test_that("Q-Q plots of cis and threshold scans and the cis locus plot", {
  f <- exampleFits()
  tab <- as.data.frame(f$cis)
  mine <- tab[tab$response == "geneA" & !is.na(tab$p.value), ]
  calls <- drawnCalls(plot(f$cis, "geneA", which = c("locus", "qq")))
  xy <- pointsDrawn(calls)
  # locus: -log10 p against the distance in Mb, the lead SNP marked
  expect_equal(xy[[1L]]$x, mine$distance / 1e6)
  expect_equal(xy[[1L]]$y, -log10(mine$p.value))
  lead <- which.min(mine$p.value)
  expect_equal(c(xy[[2L]]$x, xy[[2L]]$y), c(mine$distance[lead] / 1e6, -log10(mine$p.value[lead])))
  expect_true(0 %in% unlist(lapply(callsNamed(calls, "C_abline"), function(c) c$args[[4L]])))
  # Q-Q: every cis pair against n uniform quantiles
  n <- nrow(mine)
  expect_equal(xy[[3L]]$x, -log10(ppoints(n)))
  expect_equal(xy[[3L]]$y, sort(-log10(mine$p.value), decreasing = TRUE))

  # a threshold scan: its k kept p-values against the smallest k of n quantiles
  calls <- drawnCalls(plot(f$hits, "geneB", which = "qq"))
  kept <- f$hits$hits$p.value[f$hits$hits$response == "geneB"]
  n <- f$hits$responseTests[["geneB"]]
  xy <- pointsDrawn(calls)[[1L]]
  expect_equal(xy$x, -log10(ppoints(n))[seq_along(kept)])
  expect_equal(xy$y, sort(-log10(kept), decreasing = TRUE))
  # the kept pairs of an all-pairs scan sit where the full Q-Q plot has them
  full <- pointsDrawn(drawnCalls(plot(f$all, "geneB", which = "qq")))[[1L]]
  expect_equal(full$x[seq_along(kept)], xy$x)
  expect_equal(full$y[seq_along(kept)], xy$y)

  # a cis scan with a threshold keeps each response's number of cis tests
  cisKept <- jtScan(f$ex$response, f$ex$genotype, snpPositions = f$map,
                    responsePositions = f$genes, cisDistance = 5e6, threshold = 0.3)
  expect_silent(plot(cisKept, "geneA", which = "qq"))
  top <- jtScan(f$ex$response, f$ex$genotype, top = 3)
  expect_error(plot(top, which = "qq"), "needs the p-values of every SNP", fixed = TRUE)
  expect_error(plot(f$all, which = "locus"), "`which = \"locus\"` needs a cis scan",
               fixed = TRUE)
  expect_error(plot(f$all, which = "volcano"), "`which` must be any of", fixed = TRUE)
  empty <- jtScan(f$ex$response, f$ex$genotype, threshold = 1e-8)
  expect_error(plot(empty, "geneD"), "has no pair with p < 1e-08", fixed = TRUE)
})

test_that("a cis scan on files is drawn as in memory, read one file at a time", {
  f <- exampleFits()
  dir <- tempfile("plotfiles")
  dir.create(dir)
  onFiles <- jtScan(f$ex$response, f$ex$genotype, snpPositions = f$map,
                    responsePositions = f$genes, cisDistance = 5e6,
                    file = file.path(dir, "cis.tsv.gz"), perChromosome = TRUE)
  expect_length(onFiles$file, 3L)
  seen <- withTableReads(drawnCalls(plot(onFiles, "geneA", which = c("manhattan", "locus", "qq"))))
  calls <- seen$value
  # one pass over the files, one file per read
  expect_length(seen$rows, 3L)
  expect_equal(sum(seen$rows), onFiles$nHits)
  want <- drawnCalls(plot(f$cis, "geneA", which = c("manhattan", "locus", "qq")))
  strip <- function(xy) lapply(xy, function(p) lapply(p[c("x", "y")], as.numeric))
  expect_equal(strip(pointsDrawn(calls)), strip(pointsDrawn(want)), tolerance = 1e-13)
  expect_equal(dashedLines(calls), dashedLines(want))
})

test_that("jtPairPlot checks samples, takes covariates and agrees with the scan", {
  data(ordixExample, package = "ordix", envir = environment())
  y <- ordixExample$response
  g <- ordixExample$genotype
  shuffled <- y[c(2:1, 3:nrow(y)), ]
  scanError <- tryCatch(jtScan(shuffled, g), error = conditionMessage)
  pdf(NULL)
  on.exit(dev.off())
  expect_error(jtPairPlot(shuffled, g, snp = "snp007", column = "geneA"), scanError,
               fixed = TRUE)
  v <- g[, "snp007"]
  names(v) <- rownames(g)
  expect_error(jtPairPlot(shuffled[, "geneA"], rev(v)), "name their samples differently",
               fixed = TRUE)

  sex <- data.frame(sex = rep(c("f", "m"), length.out = nrow(y)))
  adjusted <- jtScan(y, g, covariates = sex)
  pair <- jtPairPlot(y, g, snp = "snp120", column = "geneB", covariates = sex)
  expect_identical(pair$statistic, adjusted$statistic["snp120", "geneB"])
  expect_identical(pair$p.value, adjusted$p.value["snp120", "geneB"])
  # small samples: the exact p-value of the scan, not the normal one
  small <- jtScan(y[1:30, ], g[1:30, ], raw = TRUE)
  pair <- jtPairPlot(y[1:30, ], g[1:30, ], snp = "snp007", column = "geneA")
  expect_identical(pair$p.value, small$p.value["snp007", "geneA"])
  expect_identical(pair$raw, small$raw["snp007", "geneA"])
})

test_that("jtPairPlot takes a PLINK fileset as jtScan does, checking the .fam's ids", {
  skip_if_not_installed("BEDMatrix")
  skip_if_not_installed("genio")
  data(ordixExample, package = "ordix", envir = environment())
  y <- ordixExample$response
  g <- ordixExample$genotype
  prefix <- tempfile("pairplot")
  genio::write_plink(prefix, t(g), bim = genio::make_bim(data.frame(id = colnames(g), alt = "T",
                                                                    ref = "C")),
                     fam = genio::make_fam(data.frame(fam = "f", id = rownames(y))),
                     verbose = FALSE)
  geno <- jtReadPlink(prefix)
  # the .fam names the samples: another order of the responses is refused
  # with the scan's own message, whether the reader's result or the prefix
  # is given
  shuffled <- y[c(2:1, 3:nrow(y)), ]
  scanError <- tryCatch(jtScan(shuffled, geno, top = 1), error = conditionMessage)
  expect_match(scanError, "name their samples differently", fixed = TRUE)
  pdf(NULL)
  on.exit(dev.off())
  expect_error(jtPairPlot(shuffled, geno, snp = "snp120", column = "geneB"), scanError,
               fixed = TRUE)
  expect_error(jtPairPlot(shuffled, prefix, snp = "snp120", column = "geneB"),
               "name their samples differently", fixed = TRUE)
  # in order: the numbers of the matrix, the SNP picked by its .bim id
  want <- jtPairPlot(y, g, snp = "snp120", column = "geneB")
  expect_identical(jtPairPlot(y, geno, snp = "snp120", column = "geneB"), want)
  expect_identical(jtPairPlot(y, prefix, snp = 120, column = "geneB"), want)
  # the axis says which allele the codes count (the .bim's A1)
  calls <- drawnCalls(jtPairPlot(y, geno, snp = "snp120", column = "geneB"))
  texts <- unlist(lapply(callsNamed(calls, "C_mtext"), function(c) c$args[[1L]]))
  expect_true("genotype code (copies of T)" %in% texts)
  calls <- drawnCalls(jtPairPlot(y, g, snp = "snp120", column = "geneB"))
  texts <- unlist(lapply(callsNamed(calls, "C_mtext"), function(c) c$args[[1L]]))
  expect_true("genotype code" %in% texts)
})

test_that("long titles are wrapped or shrunk to the figure", {
  titles <- function(calls) {
    Filter(function(c) is.character(c$args[[1L]]) && nzchar(c$args[[1L]]),
           callsNamed(calls, "C_title"))
  }
  long <- paste(rep("ENSG00000123456.12", 6), collapse = "_")
  y <- cbind(c(1:20 / 3, 20:1), rep(1:2, 20))
  colnames(y) <- c(long, "short")
  g <- cbind(rep(0:2, length.out = 40))
  t1 <- titles(drawnCalls(jtPairPlot(y, g, column = long)))[[1L]]
  expect_match(t1$args[[1L]], paste0("^", long, " vs snp1\nJ\\* = "))
  expect_lt(t1$args$cex.main, 1.2)   # par("cex.main") by default
  fit <- jtScan(y, g)
  t2 <- titles(drawnCalls(plot(fit, response = long, which = "manhattan")))[[1L]]
  expect_identical(t2$args[[1L]], paste0(long, ":\ntwo-sided trend test"))
  # a long response name with its note on the residuals: two lines beside
  # the axis, the name outside, neither wider than the plot
  medium <- "ENSG00000123456.12_transcript"
  ym <- `colnames<-`(y, c(medium, "short"))
  calls <- drawnCalls(jtPairPlot(ym, g, column = medium, covariates = rep(0:1, 20),
                                 covariateScale = "raw"))
  beside <- Filter(function(c) isTRUE(c$args[[2L]] == 2), callsNamed(calls, "C_mtext"))
  expect_identical(vapply(beside, function(c) c$args[[1L]], ""),
                   c(medium, "(residuals on covariates)"))
  lines <- vapply(beside, function(c) c$args[[3L]], 0)
  expect_gt(lines[1], lines[2])
  sizes <- vapply(beside, function(c) c$args[[8L]], 0)
  expect_identical(sizes[1], sizes[2])
  # two lines only where they are larger: "distance to <long name>" is
  # hardly shorter than the whole, which stays one shrunk line
  fit <- jtScan(y, g, snpPositions = data.frame(snp = "snp1", chr = "1", pos = 1e6),
                responsePositions = data.frame(response = colnames(y), chr = "1",
                                               start = 1.2e6, end = 1.2e6),
                cisDistance = 1e6)
  calls <- drawnCalls(plot(fit, response = long, which = "locus"))
  expect_length(Filter(function(c) isTRUE(c$args[[2L]] == 1), callsNamed(calls, "C_mtext")), 0L)
  xlab <- Filter(function(c) identical(c$args[[3L]], paste("distance to", long, "(kb)")),
                 callsNamed(calls, "C_title"))
  expect_length(xlab, 1L)
  expect_lt(xlab[[1L]]$args$cex.lab, 0.8)
  short <- drawnCalls(jtPairPlot(y, g, column = "short", covariates = rep(0:1, 20),
                                covariateScale = "raw"))
  expect_true(any(vapply(callsNamed(short, "C_title"), function(c)
    identical(c$args[[4L]], "short (residuals on covariates)"), NA)))
})

test_that("a scan of cis and trans pairs prints, summarises and plots part by part", {
  f <- exampleFits()
  both <- jtScan(f$ex$response, f$ex$genotype, snpPositions = f$map,
                 responsePositions = f$genes, cisDistance = 5e6, scope = "both",
                 threshold = c(cis = NA, trans = 0.05))
  # still a list of the two results
  expect_identical(names(both), c("cis", "trans"))
  expect_identical(as.data.frame(both$cis), as.data.frame(f$cis))
  # printed and summarised as the parts are, each under its name
  expect_identical(capture.output(print(both)),
                   c("cis pairs:", capture.output(print(both$cis)),
                     "trans pairs:", capture.output(print(both$trans))))
  s <- summary(both)
  expect_identical(unclass(s), list(cis = summary(both$cis), trans = summary(both$trans)))
  expect_identical(capture.output(print(s))[1L], "cis pairs:")
  expect_identical(capture.output(print(both, part = "trans")),
                   c("trans pairs:", capture.output(print(both$trans))))
  # one panel per part, the points of each part's own plot, titled by part
  drawn <- drawnCalls(plot(both, "geneA"))
  alone <- c(pointsDrawn(drawnCalls(plot(both$cis, "geneA", which = "manhattan"))),
             pointsDrawn(drawnCalls(plot(both$trans, "geneA", which = "manhattan"))))
  expect_identical(pointsDrawn(drawn), alone)
  titles <- unlist(lapply(callsNamed(drawn, "C_title"), function(c) c$args[[1L]]))
  expect_identical(titles, c("geneA: cis pairs", "geneA: trans pairs"))
  expect_identical(pointsDrawn(drawnCalls(plot(both, "geneA", part = "trans", which = "qq"))),
                   pointsDrawn(drawnCalls(plot(both$trans, "geneA", which = "qq"))))
  expect_error(plot(both, part = "cs"), "`part` must be any of \"cis\", \"trans\"", fixed = TRUE)
  expect_error(plot(both, which = c("manhattan", "qq")), "`which` must be one of", fixed = TRUE)
  expect_error(plot(both$cis, main = 1), "`main` must be a single string or NULL", fixed = TRUE)
})
