# Plain-R reference for the Jonckheere-Terpstra statistic of one pair,
# written from the textbook definition: J counts, over samples in different
# genotype groups, the pairs where the higher group has the larger response
# (equal responses count one half). Missing values are NA or NaN.
jtBrute <- function(y, g) {
  keep <- !is.na(y) & !is.na(g)
  y <- y[keep]
  g <- g[keep]
  lev <- sort(unique(g))
  k <- length(lev)
  if (k < 2) return(c(jStar = NA_real_, j = NA_real_))
  j <- 0
  for (a in seq_len(k - 1)) for (b in (a + 1):k) {
    lo <- y[g == lev[a]]
    hi <- y[g == lev[b]]
    j <- j + sum(outer(lo, hi, "<")) + 0.5 * sum(outer(lo, hi, "=="))
  }
  N <- length(y)
  n <- tabulate(match(g, lev), k)
  tt <- tabulate(match(y, unique(y)))
  e <- (N^2 - sum(n^2)) / 4
  v <- if (any(tt > 1)) {
    (N * (N - 1) * (2 * N + 5) - sum(n * (n - 1) * (2 * n + 5)) -
       sum(tt * (tt - 1) * (2 * tt + 5))) / 72 +
      sum(n * (n - 1) * (n - 2)) * sum(tt * (tt - 1) * (tt - 2)) /
        (36 * N * (N - 1) * (N - 2)) +
      sum(n * (n - 1)) * sum(tt * (tt - 1)) / (8 * N * (N - 1))
  } else {
    (N^2 * (2 * N + 3) - sum(n^2 * (2 * n + 3))) / 72
  }
  c(jStar = (j - e) / sqrt(v), j = j)
}

# All pairs of two matrices through the reference: list(jStar, j), SNPs in
# rows and responses in columns, like the routines' "J".
jtBruteAll <- function(response, genotype) {
  nr <- nrow(response)
  cells <- lapply(seq_len(ncol(response)), function(c)
    vapply(seq_len(ncol(genotype)), function(s)
      jtBrute(response[, c], genotype[seq_len(nr), s]), numeric(2)))
  pick <- function(i) matrix(vapply(cells, function(x) x[i, ], numeric(ncol(genotype))),
                             ncol(genotype), ncol(response))
  list(jStar = pick(1), j = pick(2))
}

# The two routines with R-level names, so a condition's call can be checked.
serialScan <- function(response, genotype, topOnly = FALSE, topCount = 0L, standardize = TRUE)
  .Call(ordix:::ordix_ordix, response, genotype, topOnly, topCount, standardize)
parallelScan <- function(response, genotype, topOnly = FALSE, threadCount = 1L, topCount = 0L,
                         standardize = TRUE)
  .Call(ordix:::ordix_ordixmp, response, genotype, topOnly, threadCount, topCount, standardize)

# Random inputs with the awkward features real data has: ties, NA and NaN in
# both matrices, unsorted and non-integer codes.
randomPairs <- function(nSamples, nResponses, nSnps, levels = c(0, 1, 2), ties = TRUE,
                        missing = 0.1) {
  response <- matrix(if (ties) sample(0:6, nSamples * nResponses, TRUE) / 2
                     else rnorm(nSamples * nResponses), nSamples, nResponses)
  genotype <- matrix(sample(levels, nSamples * nSnps, TRUE), nSamples, nSnps)
  response[sample(length(response), missing * length(response))] <- NA
  genotype[sample(length(genotype), missing * length(genotype))] <- NA
  if (length(response) > 3) response[sample(length(response), 1)] <- NaN
  if (length(genotype) > 3) genotype[sample(length(genotype), 1)] <- NaN
  list(response = response, genotype = genotype)
}

# AddressSanitizer keeps freed memory in quarantine, so the resident size of
# a sanitizer build says nothing about leaks; R's own counts still do.
residentSizeMeaningful <- function() !grepl("asan", Sys.getenv("LD_PRELOAD"), fixed = TRUE)
