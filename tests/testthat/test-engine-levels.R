# The levels the scan makes of each SNP's codes: 0, 1 and 2 as they are when
# a SNP has no other codes, otherwise the rank of the code among the SNP's
# distinct codes, codes equal as doubles being one level.

rLevels <- function(x) {
  kept <- x[!is.na(x)]
  if (all(kept %in% c(0, 1, 2))) return(as.integer(x))
  match(x, sort(unique(kept))) - 1L
}

test_that("levels are the ranks of each SNP's distinct codes", {
  set.seed(128)
  n <- 3000
  # every code at least once, in random rows
  fill <- function(codes) sample(c(codes, sample(codes, n - length(codes), TRUE)))
  steps <- seq_len(126) / 3 - 20.1  # 126 codes, none of them 0
  cols <- list(
    plain = fill(c(0, 1, 2, NA)),
    plainNegativeZero = fill(c(-0.0, 0, 1, 2, NaN)),
    negativeZero = fill(c(-0.0, 0, 0.5, NA)),
    extremes = fill(c(-.Machine$double.xmax, -5e-324, 5e-324, .Machine$double.xmax, -1, -0.0,
                      1e-300, NaN)),
    infinite = fill(c(-Inf, Inf, 0, 1.5, NA)),
    # a SNP of thousands of codes (hashed, then sorted once its codes are half
    # its rows), then SNPs of few codes that reuse its table
    thousands = fill(c(round(rnorm(2500), 6), -0.0, 0, NA)),
    dosage = fill(c(seq(0, 2, by = 0.1), NA)),
    codes127 = fill(c(steps, 100)),
    # 127 codes only while -0.0 and 0 are one (else 128: int32 levels)
    codes127NegativeZero = fill(c(steps, -0.0, 0)),
    codes128 = fill(c(steps, 100, 101, NA)),
    codes128Last = c(sample(c(steps, 100), n - 1, TRUE), -1000),
    codes129 = fill(c(steps, 100, 101, -0.0, 0)),
    continuous = ifelse(runif(n) < 0.05, NA, rnorm(n)),  # sorted after 1023 codes
    fewRepeats = fill(c(-0.0, 0, rnorm(2800))),  # a code in every ~15 rows repeats
    allMissing = rep(c(NA, NaN), length.out = n),
    oneCode = fill(c(7.5, NA)),
    onlyTwo = rep(2, n)
  )
  # two tiles of 32 SNPs and part of a third, in changing orders
  g <- do.call(cbind, c(cols, rev(cols), cols[c(6, 7, 12, 1, 2)]))
  got <- .Call(ordix:::ordix_genotypeLevels, g, numeric(0))
  for (s in seq_len(ncol(g))) {
    want <- rLevels(g[, s])
    info <- paste("SNP", s, colnames(g)[s])
    expect_identical(got$levels[, s], want, info = info)
    expect_identical(got$levelCount[s], max(c(-1L, want), na.rm = TRUE) + 1L, info = info)
    expect_identical(got$present[s], sum(!is.na(want)), info = info)
  }
  expect_identical(got$levelCount[c(8, 9, 10, 12)], c(127L, 127L, 128L, 129L))
})

test_that("every source's levels are its codes' ranks in every row, whatever the sample count", {
  skip_if_not_installed("bigstatsr")
  skip_if_not_installed("BEDMatrix")
  skip_if_not_installed("genio")
  nativeLevels <- function(g) {
    src <- ordix:::genotypeSource(g)
    .Call(ordix:::ordix_genotypeLevels, ordix:::nativeGenotype(src), numeric(0))
  }
  expectLevels <- function(got, g, info) {
    want <- apply(g, 2, rLevels)
    expect_identical(got$levels, want, info = info)
    expect_identical(got$levelCount, apply(want, 2, function(l) max(c(-1L, l), na.rm = TRUE) + 1L),
                     info = info)
    expect_identical(got$present, as.integer(colSums(!is.na(want))), info = info)
  }
  # rows: fewer than a row group of 8, across blocks of rows and not a whole
  # number of .bed bytes, and more than a tile of doubles held at once
  for (n in c(13L, 2051L, 33003L)) {
    set.seed(n)
    calls <- matrix(sample(c(0:2, NA), n * 40, TRUE, prob = c(5, 4, 2, 0.5)), n)
    calls[, 3] <- 2
    calls[, 5] <- NA
    # codes other than 0/1/2 met only late in a lane, after its levels went
    # into the tile: the last row, a row in a later block, a -1 among the
    # first rows, dosages, a code 3 in a few rows
    g <- calls
    g[n, 4] <- 0.5
    g[max(1L, n - 3L), 9] <- 7
    g[min(n, 70L), 33] <- -1
    g[, 35] <- round(runif(n) * 2, 1)
    g[sample(n, min(n, 5L)), 36] <- 3
    int <- calls
    storage.mode(int) <- "integer"
    info <- paste(n, "samples")
    expectLevels(.Call(ordix:::ordix_genotypeLevels, g, numeric(0)), g, paste(info, "doubles"))
    expectLevels(.Call(ordix:::ordix_genotypeLevels, int, numeric(0)), calls, paste(info, "integers"))
    expectLevels(nativeLevels(bigstatsr::as_FBM(g)), g, paste(info, "FBM"))
    # a .bed decodes to BEDMatrix's own counts
    bed <- plinkGenotype(calls)
    expectLevels(nativeLevels(bed), unname(bed[, ]), paste(info, ".bed"))
  }
})
