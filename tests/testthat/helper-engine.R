# Brute-force reference for the scan engine, in plain R. Pair counts come
# from comparing every pair of kept samples (outer()); the null mean and
# variance repeat the package's formulas in the same order of double
# operations, so the results must be identical() to the engine's, not only
# close. Missing is NA or NaN, as in the engine.
engPairCounts <- function(y, g) {
  keep <- !is.na(y) & !is.na(g)
  y <- y[keep]
  g <- g[keep]
  lev <- sort(unique(g))
  grp <- match(g, lev)
  greater <- 0
  tied <- 0
  for (a in seq_len(max(length(lev) - 1, 0))) {
    lo <- y[grp == a]
    hi <- y[grp > a]
    greater <- greater + sum(outer(lo, hi, "<"))
    tied <- tied + sum(outer(lo, hi, "=="))
  }
  list(n = tabulate(grp, length(lev)), greater = greater, tied = tied,
       ties = tabulate(match(y, unique(y))))
}

# J* and J from exact counts, operation for operation as the engine does.
engStatistic <- function(n, greater, tied, ties) {
  N <- sum(n)
  tt <- ties[ties > 1]
  t1 <- sum(tt * (tt - 1) * (2 * tt + 5))
  e <- (N * N - sum(n * n)) * 0.25
  v <- if (t1 > 0) {
    a <- (((N - 1) * N) * ((N + N) + 5) - sum(n * (n - 1) * (2 * n + 5)) - t1) / 72
    b <- (sum(n * (n - 1) * (n - 2)) * sum(tt * (tt - 1) * (tt - 2))) / (36 * N * (N - 1) * (N - 2))
    c <- (sum(n * (n - 1)) * sum(tt * (tt - 1))) / ((N - 1) * (8 * N))
    (a + b) + c
  } else {
    ((N * N) * ((N + N) + 3) - sum(n * n * (2 * n + 3))) / 72
  }
  j <- 0.5 * tied + greater
  # a variance that rounds below zero gives NaN, as in the engine
  c(jStar = (j - e) / suppressWarnings(sqrt(v)), j = j)
}

engBrutePair <- function(y, g) {
  p <- engPairCounts(y, g)
  if (sum(p$n > 0) < 2) return(c(jStar = NA_real_, j = NA_real_))
  engStatistic(p$n, p$greater, p$tied, p$ties)
}

# Every pair: list(jStar, j), SNPs in rows, responses in columns.
engBruteAll <- function(response, genotype) {
  ns <- ncol(genotype)
  nr <- ncol(response)
  jStar <- j <- matrix(0, ns, nr)
  for (c in seq_len(nr)) for (s in seq_len(ns)) {
    st <- engBrutePair(response[, c], genotype[seq_len(nrow(response)), s])
    jStar[s, c] <- st[["jStar"]]
    j[s, c] <- st[["j"]]
  }
  list(jStar = jStar, j = j)
}

# Top-only result from the all-pairs one: per column the SNPs with two or
# more groups, ranked by |J*| with NaN last and the lower index first among
# equals; rows past the list keep 0.
engBruteTop <- function(all, topCount, standardize) {
  ns <- nrow(all$jStar)
  nr <- ncol(all$jStar)
  outRows <- min(topCount, ns)
  stat <- matrix(0, outRows, nr)
  index <- matrix(0, topCount, nr)
  for (c in seq_len(nr)) {
    js <- all$jStar[, c]
    ok <- which(!is.na(all$j[, c]))
    ranked <- ok[order(is.nan(js[ok]), -abs(js[ok]), ok)]
    ranked <- head(ranked, outRows)
    if (length(ranked)) {
      stat[seq_along(ranked), c] <- if (standardize) js[ranked] else all$j[ranked, c]
      index[seq_along(ranked), c] <- ranked - 1
    }
  }
  list(J = stat, gSnipID = index)
}

engSerial <- function(response, genotype, topOnly, topCount, standardize)
  .Call(ordix:::ordix_ordix, response, genotype, topOnly, topCount, standardize)
engParallel <- function(response, genotype, topOnly, threads, topCount, standardize)
  .Call(ordix:::ordix_ordixmp, response, genotype, topOnly, threads, topCount, standardize)

# Every routine, thread count and flag against the brute force.
expectEngineMatches <- function(response, genotype, topCounts, info) {
  all <- engBruteAll(response, genotype)
  for (standardize in c(TRUE, FALSE)) {
    want <- list(J = if (standardize) all$jStar else all$j)
    expect_identical(engSerial(response, genotype, FALSE, 0L, standardize), want, info = info)
    for (th in c(2L, 5L))
      expect_identical(engParallel(response, genotype, FALSE, th, 0L, standardize), want,
                       info = paste(info, th, "threads"))
    for (top in topCounts) {
      want <- engBruteTop(all, top, standardize)
      expect_identical(engSerial(response, genotype, TRUE, top, standardize), want,
                       info = paste(info, "top", top))
      expect_identical(engParallel(response, genotype, TRUE, 3L, top, standardize), want,
                       info = paste(info, "top", top, "3 threads"))
    }
  }
}

# Pair counts from a value-by-level table instead of every pair of samples:
# the same counts as engPairCounts() in O(N), for sample counts where outer()
# is out of reach.
engTabulatedCounts <- function(y, g) {
  keep <- !is.na(y) & !is.na(g)
  y <- y[keep]
  g <- g[keep]
  v <- sort(unique(y))
  lev <- sort(unique(g))
  tab <- matrix(tabulate(match(y, v) + length(v) * (match(g, lev) - 1),
                         length(v) * length(lev)), length(v))
  greater <- 0
  tied <- 0
  below <- rep(0, length(v))  # per value: samples of the lower levels
  for (l in seq_along(lev)[-1]) {
    below <- below + tab[, l - 1]
    greater <- greater + sum(tab[, l] * (cumsum(below) - below))
    tied <- tied + sum(tab[, l] * below)
  }
  ties <- rowSums(tab)
  list(n = colSums(tab), greater = greater, tied = tied, ties = ties[ties > 0])
}

# The tile kernels' builds: each is selected in turn through an internal
# routine, and a build this processor cannot run is skipped with a message.
kernelBuilds <- c("default", "avx2", "avx512bw")
withKernelBuild <- function(build, code) {
  skip_if_not(build %in% .Call(ordix:::ordix_kernelBuild, NULL),
              paste("this processor cannot run the", build, "kernel build"))
  old <- .Call(ordix:::ordix_kernelBuild, build)
  on.exit(.Call(ordix:::ordix_kernelBuild, old))
  force(code)
}
