# Genotype sources read natively (integer, logical and raw matrices, PLINK
# .bed files, FBM backing files): each must give exactly the scan of the
# double matrix of its codes, in every mode, on any thread count and block
# size; files are read from what the object names, checked each time.

# 0/1/2 calls with missing ones, a SNP of one group and a SNP of many codes
sourceFixture <- function(n, snps, seed) {
  set.seed(seed)
  g <- matrix(sample(c(0:2, NA), n * snps, TRUE, prob = c(5, 4, 2, 0.5)), n)
  g[, 3] <- 1
  y <- matrix(round(rnorm(n * 3), 1), n)
  y[, 1] <- y[, 1] + g[, 2] %in% 2
  y[c(2, 5), 2] <- NA
  list(y = y, g = g)
}

scanAllModes <- function(y, g, ...) {
  list(all = jtScan(y, g, raw = TRUE, ...), top = jtScan(y, g, top = 3, ...),
       hits = jtScan(y, g, threshold = 0.2, ...))
}

# the numbers, indices and names of a scan (the call differs)
expectSameScans <- function(got, ref, info) {
  for (m in names(ref)) {
    a <- got[[m]]
    b <- ref[[m]]
    if (m == "hits") {
      expect_identical(as.data.frame(a), as.data.frame(b), info = paste(info, m))
    } else {
      for (f in c("statistic", "p.value", "raw", "snpIndex", "nTests"))
        expect_identical(unname(a[[f]]), unname(b[[f]]), info = paste(info, m, f))
    }
  }
}

test_that("every native source gives the double-matrix scan, on any threads and blocks", {
  skip_if_not_installed("bigstatsr")
  skip_if_not_installed("BEDMatrix")
  skip_if_not_installed("genio")
  # 45 samples: tiles in cache; 9000: tiles written through the lanes' ids
  for (shape in list(c(45, 70), c(9000, 35))) {
    fx <- sourceFixture(shape[1], shape[2], shape[1])
    g <- fx$g
    dimnames(g) <- list(sprintf("s%d", seq_len(nrow(g))), sprintf("snp%d", seq_len(ncol(g))))
    int <- g
    storage.mode(int) <- "integer"
    bytes <- g
    bytes[is.na(bytes)] <- 9
    storage.mode(bytes) <- "raw"
    sources <- list(
      integer = int,
      bed = plinkGenotype(g),
      code256 = code256Genotype(unname(g)),
      fbmFloat = bigstatsr::as_FBM(unname(g), type = "float"),
      fbmInteger = bigstatsr::as_FBM(unname(g), type = "integer")
    )
    ref <- scanAllModes(fx$y, g)
    for (name in names(sources)) for (threads in c(1L, 3L)) for (bs in list(NULL, 9L)) {
      info <- sprintf("%s, %d samples, %d threads, blockSize %s", name, shape[1], threads,
                      format(bs))
      expectSameScans(scanAllModes(fx$y, sources[[name]], threads = threads, blockSize = bs),
                      ref, info)
    }
    # bytes with a missing-call code of their own
    expectSameScans(scanAllModes(fx$y, bytes, missing = 9), ref, paste("raw", shape[1]))
  }
  # logical calls: FALSE, TRUE, NA are 0, 1, missing
  lg <- matrix(sample(c(TRUE, FALSE, NA), 60 * 40, TRUE, prob = c(3, 3, 1)), 60)
  y <- matrix(rnorm(120), 60)
  expectSameScans(scanAllModes(y, lg, threads = 2L), scanAllModes(y, lg + 0), "logical")
})

test_that("missing-call codes are applied in the scan's pass, which also finds likely ones", {
  fx <- sourceFixture(50, 40, 3)
  g9 <- fx$g
  g9[is.na(g9)] <- -9
  storage.mode(g9) <- "integer"
  ref <- scanAllModes(fx$y, fx$g)
  expectSameScans(scanAllModes(fx$y, g9, missing = -9L), ref, "integer -9")
  expectSameScans(scanAllModes(fx$y, g9 + 0, missing = c(-9, 7), blockSize = 7L), ref,
                  "double -9")
  # the SNPs with a missing call have -9 far below 0/1/2; the scan's own
  # pass finds the SNPs that the check in R finds
  caught <- function(expr) {
    snps <- integer(0)
    withCallingHandlers(expr, ordixMissingCode = function(w) {
      snps <<- c(snps, w$snps)
      invokeRestart("muffleWarning")
    })
    sort(snps)
  }
  want <- which(colSums(is.na(fx$g)) > 0)
  expect_identical(caught(ordix:::warnMissingCodes(g9 + 0, seq_len(ncol(g9)))), want)
  for (bs in list(NULL, 6L))
    expect_identical(caught(ordix:::blockScan(fx$y, ordix:::genotypeSource(g9), top = 2L,
                                              blockSize = bs)), want)
  w <- tryCatch(jtScan(fx$y, g9, top = 2), warning = function(w) w)
  expect_match(conditionMessage(w), sprintf("at %d SNPs: snp%d (-9), snp%d (-9)",
                                            length(want), want[1], want[2]), fixed = TRUE)
})

test_that("a .bed is read from the file at its path, checked every time", {
  skip_if_not_installed("BEDMatrix")
  skip_if_not_installed("genio")
  a <- sourceFixture(30, 12, 11)
  b <- sourceFixture(30, 12, 12)
  bed <- plinkGenotype(a$g)
  path <- bed@path
  expect_identical(unname(jtScan(a$y, bed)$statistic), unname(jtScan(a$y, a$g)$statistic))

  # replaced at the same path, as PLINK writes its output (by rename): the
  # next scan reads the new file, whatever the object's own map holds
  other <- plinkGenotype(b$g)
  expect_true(file.rename(other@path, path))
  expect_identical(unname(jtScan(a$y, bed)$statistic), unname(jtScan(a$y, b$g)$statistic))

  # replaced while a scan holds it: refused, naming the file
  src <- ordix:::genotypeSource(bed)
  again <- plinkGenotype(a$g)
  expect_true(file.rename(again@path, path))
  expect_error(ordix:::blockScan(a$y, src, top = 2L), "changed during the scan", fixed = TRUE)
  expect_error(ordix:::readBlock(src, 1:2), "changed during the scan", fixed = TRUE)

  # truncated: an error naming the file, never a fault
  bytes <- readBin(path, "raw", file.size(path))
  writeBin(bytes[seq_len(length(bytes) - 5L)], path)
  expect_error(jtScan(a$y, bed), sprintf("genotype file '%s' has %d bytes, but its dimensions need %d",
                                         normalizePath(path), length(bytes) - 5L, length(bytes)),
               fixed = TRUE)
  writeBin(c(as.raw(c(1, 2, 3)), bytes[-(1:3)]), path)
  expect_error(jtScan(a$y, bed), "is not a SNP-major PLINK .bed", fixed = TRUE)
})

test_that("threshold scans keep exactly the pairs with p below it; p-values are stats::pnorm's", {
  set.seed(9)
  n <- 40
  g <- matrix(sample(0:2, n * 300, TRUE), n)
  y <- matrix(rnorm(n * 4), n)
  y[, 1] <- y[, 1] + g[, 5]
  for (alt in c("two.sided", "increasing", "decreasing")) {
    all <- jtScan(y, g, alternative = alt, exact = FALSE)
    z <- all$statistic
    want <- switch(alt, two.sided = 2 * pnorm(-abs(z)), increasing = pnorm(z, lower.tail = FALSE),
                   decreasing = pnorm(z))
    expect_identical(all$p.value, want, info = alt)
    p <- sort(unique(c(all$p.value)))
    # thresholds at a pair's p (not kept: p < threshold fails) and one ulp
    # above it (kept)
    for (thr in c(p[c(3, 50, 400)], p[c(3, 50, 400)] * (1 + 2^-52), 1e-300, 1)) {
      hits <- jtScan(y, g, threshold = thr, alternative = alt, exact = FALSE)$hits
      keep <- which(all$p.value < thr, arr.ind = TRUE)
      keep <- keep[order(keep[, 1], keep[, 2]), , drop = FALSE]
      expect_identical(hits$snpIndex, unname(keep[, 1]), info = paste(alt, thr))
      expect_identical(hits$p.value, all$p.value[keep], info = paste(alt, thr))
    }
  }
})

test_that("threshold hits carry the effect size and the SNP's allele counts from the scan's pass", {
  set.seed(13)
  n <- 60
  g <- matrix(sample(c(0:2, NA), n * 30, TRUE, prob = c(2, 4, 5, 0.5)), n)
  g[, 4] <- sample(c(0, 1.5, 3), n, TRUE)  # not 0/1/2: no allele counts
  y <- matrix(round(rnorm(n * 3), 1), n)
  y[3, 2] <- NA
  y[, 1] <- y[, 1] + g[, 2] %in% 2
  h <- jtScan(y, g, threshold = 1, exact = FALSE)$hits
  expect_identical(as.numeric(nrow(h)), sum(jtScan(y, g, exact = FALSE)$responseTests))
  # by hand: M the sample pairs in different groups, af and the minor allele
  # over every called sample of the SNP
  for (i in seq_len(nrow(h))) {
    gi <- g[, h$snpIndex[i]]
    keep <- !is.na(gi) & !is.na(y[, h$response[i] == c("response1", "response2", "response3")])
    sizes <- table(gi[keep])
    m <- (sum(keep)^2 - sum(sizes^2)) / 2
    expect_identical(h$effect[i], (2 * h$J[i] - m) / m)
    called <- gi[!is.na(gi)]
    if (all(called %in% 0:2)) {
      af <- sum(called) / (2 * length(called))
      expect_identical(h$af[i], af)
      expect_identical(h$maSamples[i], if (af <= 0.5) sum(called > 0) else sum(called < 2))
      expect_identical(h$maCount[i], as.integer(if (af <= 0.5) sum(called) else sum(2 - called)))
    } else {
      expect_true(is.na(h$af[i]) && is.na(h$maSamples[i]) && is.na(h$maCount[i]))
    }
  }
  # the concordance: +1 when the response rises strictly with the code
  up <- jtScan(matrix(g[, 5] + 0, n), g[, 5, drop = FALSE] + 0, threshold = 1, exact = FALSE)
  expect_identical(up$hits$effect, 1)
})

test_that("a column list reads the listed source columns from every source", {
  skip_if_not_installed("bigstatsr")
  skip_if_not_installed("BEDMatrix")
  skip_if_not_installed("genio")
  for (shape in list(c(45, 70), c(9000, 35))) {
    fx <- sourceFixture(shape[1], shape[2], shape[1] + 1)
    g <- fx$g
    int <- g
    storage.mode(int) <- "integer"
    bytes <- g
    bytes[is.na(bytes)] <- 9
    storage.mode(bytes) <- "raw"
    lg <- g == 1
    sources <- list(
      double = list(g), integer = list(int), logical = list(lg), raw = list(bytes, 9),
      bed = list(plinkGenotype(g)), code256 = list(code256Genotype(g)),
      fbmDouble = list(bigstatsr::as_FBM(g)),
      fbmFloat = list(bigstatsr::as_FBM(g, type = "float")),
      fbmInteger = list(bigstatsr::as_FBM(g, type = "integer"))
    )
    p <- ncol(g)
    # runs of consecutive columns (read together from a file), repeats, a
    # run backwards, and the first and last columns
    cols <- c(p, 4:9, 2L, 2L, 30:20, 1L, 11:12, p - 1L)
    for (name in names(sources)) {
      src <- ordix:::genotypeSource(sources[[name]][[1]], sources[[name]][2][[1]])
      native <- ordix:::nativeGenotype(src)
      missing <- if (length(unclass(src)$missing)) unclass(src)$missing else numeric(0)
      for (from in c(0L, 3L)) for (threads in c(1L, 3L)) for (mode in 0:2) {
        count <- length(cols) - from - 2L
        block <- ordix:::readBlock(src, cols[from + seq_len(count)], warn = FALSE)
        args <- list(mode = mode, top = if (mode == 1L) 4L else 0L,
                     threshold = if (mode == 2L) 0.3 else 0, alternative = "two.sided",
                     raw = mode == 0L, threads = threads, exact = 1L, effect = mode == 0L)
        ref <- do.call(ordix:::nativeScan, c(list(fx$y, block), args))
        got <- do.call(ordix:::nativeScan, c(list(fx$y, native, from = from, count = count,
                                                  missing = missing, cols = cols), args))
        expect_identical(got, ref, info = sprintf("%s, %d samples, from %d, %d threads, mode %d",
                                                  name, shape[1], from, threads, mode))
      }
    }
  }
  y <- matrix(rnorm(20), 10)
  g <- matrix(rep(0:2, length.out = 40), 10)
  expect_error(ordix:::nativeScan(y, g, 0L, 0L, 0, "two.sided", FALSE, 1L, cols = c(1L, 5L)),
               "cols[2] is not a column of genotypeMat (1 to 4)", fixed = TRUE)
  expect_error(ordix:::nativeScan(y, g, 0L, 0L, 0, "two.sided", FALSE, 1L, from = 1L, count = 2L,
                                  cols = 1:2),
               "the SNP range lies outside genotypeMat", fixed = TRUE)
})
