# Threshold scans: the long table must be the all-pairs scan filtered by p,
# with the Benjamini-Hochberg FDR of the whole scan, whatever the blocks,
# threads or file.

scratchDir <- function() {
  d <- tempfile("hits")
  dir.create(d)
  d
}

hitFixture <- function() {
  set.seed(11)
  n <- 80
  g <- matrix(sample(c(0:2, NA), n * 150, TRUE, prob = c(5, 4, 2, 1)), n)
  y <- matrix(rnorm(n * 3), n, dimnames = list(NULL, c("a", "b", "c")))
  y[, "a"] <- y[, "a"] + 0.8 * g[, 3]        # a few strong trends, up and down
  y[, "b"] <- y[, "b"] - 0.9 * g[, 40]
  y[, "c"][1:5] <- NA
  g[, 70] <- NA                                 # untestable everywhere
  colnames(g) <- sprintf("rs%03d", seq_len(ncol(g)))
  list(y = y, g = g)
}

# The all-pairs scan filtered by p, in the table's order (SNP, then
# response), with FDR from p.adjust over every pair with a p-value.
filtered <- function(all, t) {
  p <- all$p.value
  fdr <- p
  fdr[!is.na(p)] <- p.adjust(p[!is.na(p)], "BH")
  keep <- which(!is.na(p) & p < t, arr.ind = TRUE)
  keep <- keep[order(keep[, 1], keep[, 2]), , drop = FALSE]
  data.frame(response = colnames(p)[keep[, 2]], snp = rownames(p)[keep[, 1]],
             snpIndex = unname(keep[, 1]), J = all$raw[keep], z = all$statistic[keep],
             p.value = p[keep], FDR = fdr[keep], stringsAsFactors = FALSE)
}

test_that("a threshold scan is the all-pairs scan filtered by p, with its FDR", {
  fx <- hitFixture()
  for (alt in c("two.sided", "increasing", "decreasing")) {
    all <- jtScan(fx$y, fx$g, alternative = alt, raw = TRUE)
    for (t in c(1e-4, 0.05, 1)) {
      info <- sprintf("%s, threshold %g", alt, t)
      h <- jtScan(fx$y, fx$g, threshold = t, alternative = alt)
      want <- filtered(all, t)
      got <- h$hits
      expect_identical(names(got), c("response", "snp", "snpIndex", "n", "J", "z",
                                     "p.value", "law", "FDR", "effect", "af", "maSamples",
                                     "maCount"), info = info)
      expect_identical(got[c("response", "snp", "snpIndex", "J", "z", "p.value")],
                       want[c("response", "snp", "snpIndex", "J", "z", "p.value")],
                       info = info)
      expect_equal(h$nTests, sum(!is.na(all$p.value)), info = info)
      # exact BH wherever it is at most the threshold; above it, a bound
      exact <- got$FDR <= t
      expect_identical(got$FDR[exact], want$FDR[exact], info = info)
      expect_true(all(got$FDR >= want$FDR), info = info)
      if (t == 1) expect_identical(got$FDR, want$FDR, info = info)
    }
  }
  # n is the samples with both values present, counted here by hand
  h <- jtScan(fx$y, fx$g, threshold = 0.05)
  kept <- mapply(function(r, s) sum(!is.na(fx$y[, r]) & !is.na(fx$g[, s])),
                 h$hits$response, h$hits$snpIndex)
  expect_identical(h$hits$n, unname(kept))
  expect_true(all(c(3L, 40L) %in% h$hits$snpIndex))
})

test_that("blocks, threads and future plans give the identical table", {
  fx <- hitFixture()
  ref <- jtScan(fx$y, fx$g, threshold = 0.05)$hits
  for (bs in c(1L, 7L, 64L)) for (th in c(1L, 2L, 3L)) {
    got <- jtScan(fx$y, fx$g, threshold = 0.05, blockSize = bs, threads = th)$hits
    expect_identical(got, ref, info = sprintf("blockSize %d, threads %d", bs, th))
  }
  one <- jtScan(fx$y[, 1], fx$g, threshold = 0.05)
  expect_identical(jtScan(fx$y[, 1], fx$g, threshold = 0.05, threads = 4)$hits, one$hits)
  skip_on_cran()
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  expect_identical(jtScan(fx$y, fx$g, threshold = 0.05, blockSize = 20)$hits, ref)
})

test_that("the file holds the table, plain and gzip-compressed", {
  fx <- hitFixture()
  mem <- jtScan(fx$y, fx$g, threshold = 0.05)
  for (name in c("hits.tsv", "hits.tsv.gz")) {
    path <- file.path(scratchDir(), name)
    h <- jtScan(fx$y, fx$g, threshold = 0.05, file = path, blockSize = 9, threads = 2)
    expect_null(h$hits)
    expect_equal(c(h$nHits, h$nTests), c(nrow(mem$hits), mem$nTests))
    expect_identical(h$file, path)
    back <- read.delim(path, stringsAsFactors = FALSE)
    expect_equal(back, mem$hits, tolerance = 1e-14, info = name)
    expect_identical(as.data.frame(h), mem$hits, info = name)
    if (grepl("gz$", name)) {
      expect_identical(readBin(path, "raw", 2L), as.raw(c(0x1f, 0x8b)))
    }
    # neither the staging folder nor the file's temporary is left (both are
    # dot files, which list.files() shows only with all.files)
    expect_length(list.files(dirname(path), pattern = "^\\.(ordix-hits-|hits\\.tsv)",
                             all.files = TRUE, include.dirs = TRUE), 0L)
  }
  # no hits at all: a header only
  path <- file.path(scratchDir(), "none.tsv")
  h <- jtScan(fx$y, fx$g, threshold = 1e-300, file = path)
  expect_identical(h$nHits, 0L)
  expect_identical(names(read.delim(path)), names(mem$hits))
})

test_that("bad thresholds and unwritable files are refused before any work", {
  fx <- hitFixture()
  cases <- list(
    list(args = list(threshold = 0), msg = "`threshold` must be a single p-value in (0, 1] or NULL, not 0"),
    list(args = list(threshold = c(0.1, 0.2)), msg = "`threshold` must be a single p-value"),
    list(args = list(threshold = NA_real_), msg = "`threshold` must be a single p-value"),
    list(args = list(threshold = "0.05"), msg = "`threshold` must be a single p-value"),
    list(args = list(threshold = 0.1, top = 2), msg = "`top` and `threshold` cannot be combined"),
    list(args = list(file = "x.tsv"), msg = "`file` needs `threshold`"),
    list(args = list(threshold = 0.1, file = 3), msg = "`file` must be a single file path or NULL, not 3"),
    list(args = list(threshold = 0.1, file = "/no/such/dir/hits.tsv"),
         msg = "`file` cannot be written: \"/no/such/dir/hits.tsv\""),
    list(args = list(threshold = 0.1, file = tempdir()), msg = "`file` cannot be written"))
  for (cs in cases) {
    expect_error(do.call(jtScan, c(list(fx$y, fx$g), cs$args)), cs$msg, fixed = TRUE,
                 info = cs$msg)
  }
  # refused before reading any genotype block
  touched <- FALSE
  g <- structure(list(g = fx$g), class = "countingGenotype")
  registerS3method("dim", "countingGenotype", function(x) dim(unclass(x)$g))
  registerS3method("[", "countingGenotype", function(x, i, j, drop = TRUE) {
    touched <<- TRUE
    unclass(x)$g[i, j, drop = drop]
  })
  expect_error(jtScan(fx$y, g, threshold = 0.1, file = "/no/such/dir/h.tsv"), "cannot be written")
  expect_false(touched)
})

test_that("methods work on threshold scans and on p-values that underflow", {
  fx <- hitFixture()
  # two groups of 1500 completely separated: J* about 47, p underflows to 0
  n <- 3000
  y <- c(rep(1:2, each = n / 2)) + rnorm(n, sd = 1e-3)
  g <- cbind(strong = rep(0:1, each = n / 2), other = sample(0:2, n, TRUE))
  all <- jtScan(y, g)
  expect_gt(all$statistic[1, 1], 40)
  expect_identical(unname(all$p.value[1, 1]), 0)
  expect_equal(ordix:::minusLog10P(all$statistic[1, 1], "two.sided"),
               -(pnorm(-all$statistic[1, 1], log.p = TRUE) + log(2)) / log(10))
  h <- jtScan(y, g, threshold = 0.5)
  pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_invisible(plot(all))
  expect_invisible(plot(h))
  expect_invisible(plot(h, which = "qq"))   # its kept pairs among nTests
  out <- capture.output(print(h))
  expect_match(out[3], "threshold mode: [0-9]+ of 2 tested pairs with p < 0.5")
  # the printed effect and allele columns say what they count
  header <- unlist(strsplit(trimws(out[-(1:4)]), " +"))
  expect_true(all(c("effect", "af", "maSamples") %in% header))
  expect_identical(out[length(out) - 2:0],
                   c("effect: concordance (2J - M)/M in [-1, 1], with the sign of z",
                     "af: frequency of the allele the genotype codes count (A1 of a .bed)",
                     "maSamples, maCount: samples carrying the minor allele, and its copies"))
  s <- summary(jtScan(fx$y, fx$g, threshold = 0.05))
  expect_identical(colnames(s$significant),
                   c("Bonferroni, scan", "Bonferroni, response", "FDR, scan", "FDR, response"))
  expect_output(print(s), "\"scan\" corrects over all")
})
