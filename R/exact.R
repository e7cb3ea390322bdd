# Exact null distribution of the Jonckheere-Terpstra statistic for untied
# responses. Under the null every ordering of the responses is equally
# likely, so the distribution of J depends only on the multiset of group
# sizes: J is the sum, over the groups in any fixed order, of the
# Mann-Whitney count of each group against the groups before it, and those
# counts are independent (the generating function is the q-multinomial
# coefficient, the product of q-binomials). Counts are kept in doubles: every
# step adds non-negative numbers, so the tails keep their relative accuracy
# (for N = 100 the total is about 5e47, far below the double range).

exactCache <- new.env(parent = emptyenv())

# Number of arrangements of two untied samples of sizes m and n giving each
# value u = 0..m*n of U = #{(a, b): a from the first, b from the second,
# a < b}. The largest of the m + n values either belongs to the second sample
# (it beats all m of the first) or to the first (it beats none):
# f(u; m, n) = f(u - m; m, n - 1) + f(u; m - 1, n). U and mn - U have one
# law, so f(m, n) = f(n, m). For m + n <= 100 the whole table is built once
# (about 2,500 vector additions, 16 MB) and every pair of sizes is read from
# it; larger sizes (exact = TRUE) run the recursion for their own sizes.
mannWhitneyCounts <- function(m, n) {
  if (m > n) return(mannWhitneyCounts(n, m))
  key <- paste0("mw", m, ",", n)
  hit <- exactCache[[key]]
  if (!is.null(hit)) return(hit)
  if (m + n <= 100L) {
    mannWhitneyTable(100L)
    return(exactCache[[key]])
  }
  prev <- rep(list(1), n + 1L)  # m = 0: U = 0 in one way, for every n
  for (i in seq_len(m)) {
    cur <- vector("list", n + 1L)
    cur[[1L]] <- 1
    for (j in seq_len(n)) cur[[j + 1L]] <- mannWhitneyStep(cur[[j]], prev[[j + 1L]], i, j)
    prev <- cur
  }
  exactCache[[key]] <- prev[[n + 1L]]
}

# f(i, j) from f(i, j - 1) and f(i - 1, j).
mannWhitneyStep <- function(left, below, i, j) {
  len <- i * j + 1L
  c(numeric(i), left) + c(below, numeric(len - length(below)))
}

# Every f(i, j) with i <= j and i + j <= total, in the cache.
mannWhitneyTable <- function(total) {
  get <- function(i, j) exactCache[[if (i <= j) paste0("mw", i, ",", j) else paste0("mw", j, ",", i)]]
  for (j in 0:total) exactCache[[paste0("mw0,", j)]] <- 1
  for (i in seq_len(total %/% 2L)) {
    for (j in i:(total - i)) {
      exactCache[[paste0("mw", i, ",", j)]] <- mannWhitneyStep(get(i, j - 1L), get(i - 1L, j), i, j)
    }
  }
}

# Convolution of two count vectors by direct sums (stats::filter's C loop),
# exact in the same way as the recursion: no FFT, whose rounding would swamp
# the tails.
convolveCounts <- function(a, b) {
  if (length(a) < length(b)) { t <- a; a <- b; b <- t }
  if (length(b) == 1L) return(a * b)
  pad <- numeric(length(b) - 1L)
  out <- stats::filter(c(pad, a, pad), b, method = "convolution", sides = 1L)
  as.vector(out)[length(b):(length(a) + 2L * length(b) - 2L)]
}

# Lower and upper tails, P(J <= j) and P(J >= j) for j = 0..max, of the null
# distribution for the group sizes `sizes`, cached by the sorted sizes.
jtNullTails <- function(sizes) {
  sizes <- sort(as.integer(sizes[sizes > 0]))
  key <- paste(sizes, collapse = ",")
  hit <- exactCache[[key]]
  if (!is.null(hit)) return(hit)
  counts <- 1
  before <- sizes[1L]
  for (k in sizes[-1L]) {
    counts <- convolveCounts(counts, mannWhitneyCounts(before, k))
    before <- before + k
  }
  p <- counts / sum(counts)
  tails <- list(lower = pmin(1, cumsum(p)), upper = pmin(1, rev(cumsum(rev(p)))))
  exactCache[[key]] <- tails
}

# Exact p-value of the raw statistic J (a whole number) for group sizes
# `sizes` and the alternative, with the convention of
# clinfun::jonckheere.test: "increasing" is P(J >= j), "decreasing" is
# P(J <= j), two-sided is twice the smaller one, at most 1.
jtExactPValue <- function(j, sizes, alternative) {
  tails <- jtNullTails(sizes)
  at <- round(j) + 1
  lower <- tails$lower[at]
  upper <- tails$upper[at]
  switch(alternative,
         increasing = upper,
         decreasing = lower,
         two.sided = pmin(1, 2 * pmin(lower, upper)))
}

# Checks the `exact` argument: NULL, TRUE or FALSE.
checkExact <- function(exact) {
  if (!is.null(exact) && (!is.logical(exact) || length(exact) != 1L || is.na(exact))) {
    argError("exact", "NULL (exact where a pair has at most 100 untied samples), TRUE or FALSE",
             exact)
  }
  exact
}

# Whether a scan of the responses `y` may have pairs that get an exact
# p-value, so that it needs the raw J from the engine: with `exact = NULL`,
# when some response has at most 100 values present. (A pair of a response
# with more values can still fall to 100 samples through missing genotype
# calls; finding those would cost a second pass over every pair, so they keep
# the normal approximation outside cis scans, which count samples per pair.)
wantsExact <- function(exact, y) {
  isTRUE(exact) || (is.null(exact) && min(colSums(!is.na(y))) <= 100L)
}

# Exact p-values for the (SNP, response) pairs given by the 1-based vectors
# `snp` and `resp`, whose raw statistics are `J`. Returns the p-values, NA
# for the pairs that keep the normal approximation: those with ties in their
# responses, fewer than two groups, or (unless `exact` is TRUE) more than 100
# samples. With `exact = TRUE`, tied pairs are named in a warning.
#
# Group sizes depend on the SNP and on which samples have a response, so they
# are found once per SNP for each pattern of missing responses; ties are
# looked up per pair only for responses that have ties at all.
exactPairPValues <- function(y, genotype, snp, resp, J, alternative, exact,
                             snpNames = NULL, responseNames = NULL, chunk = 2000L) {
  p <- rep(NA_real_, length(snp))
  if (length(snp) == 0L) return(p)
  missingY <- is.na(y)
  pattern <- apply(missingY, 2L, function(m) paste(which(m), collapse = ","))
  patternId <- match(pattern, unique(pattern))
  tiedResp <- vapply(seq_len(ncol(y)), function(c) anyDuplicated(y[!missingY[, c], c]) > 0L, NA)
  tiedPairs <- logical(length(snp))
  limit <- if (isTRUE(exact)) Inf else 100L

  snps <- sort(unique(snp))
  for (first in seq.int(1L, length(snps), by = chunk)) {
    cols <- snps[first:min(first + chunk - 1L, length(snps))]
    g <- readBlock(genotype, cols)
    inChunk <- which(snp %in% cols)
    at <- match(snp[inChunk], cols)
    key <- character(length(inChunk))
    n <- groups <- integer(length(inChunk))
    for (pid in unique(patternId[resp[inChunk]])) {
      mine <- patternId[resp[inChunk]] == pid
      keep <- !missingY[, which(patternId == pid)[1L]]
      gk <- g[keep, , drop = FALSE]
      sizes <- lapply(seq_len(ncol(gk)), function(s) {
        v <- gk[!is.na(gk[, s]), s]
        sort(tabulate(match(v, unique(v))))
      })
      key[mine] <- vapply(sizes, paste, "", collapse = ",")[at[mine]]
      groups[mine] <- lengths(sizes)[at[mine]]
      n[mine] <- colSums(!is.na(gk))[at[mine]]
    }
    # a tied response has a tie in a pair when two samples of one tie group
    # both have a genotype call
    untied <- rep(TRUE, length(inChunk))
    for (c in unique(resp[inChunk][tiedResp[resp[inChunk]]])) {
      mine <- which(resp[inChunk] == c)
      v <- y[, c]
      grp <- match(v, v[duplicated(v) & !is.na(v)])
      inTie <- which(!is.na(grp))
      calls <- rowsum((!is.na(g[inTie, at[mine], drop = FALSE])) * 1, grp[inTie])
      untied[mine] <- apply(calls, 2L, max) <= 1
    }
    ok <- untied & groups >= 2L & n <= limit & !is.na(J[inChunk])
    tiedPairs[inChunk] <- !untied & groups >= 2L
    bySizes <- split(which(ok), key[ok])
    for (k in names(bySizes)) {
      sel <- inChunk[bySizes[[k]]]
      p[sel] <- jtExactPValue(J[sel], as.integer(strsplit(k, ",", fixed = TRUE)[[1L]]),
                              alternative)
    }
  }
  if (isTRUE(exact) && any(tiedPairs)) {
    bad <- which(tiedPairs)
    shown <- utils::head(bad, 3L)
    label <- sprintf("%s/%s",
                     if (is.null(responseNames)) resp[shown] else responseNames[resp[shown]],
                     if (is.null(snpNames)) snp[shown] else snpNames[snp[shown]])
    warning(sprintf(paste("`exact = TRUE`: %d pair%s with tied responses (%s%s) have no exact",
                          "null distribution here and keep the normal approximation"),
                    length(bad), if (length(bad) > 1L) "s" else "",
                    paste(label, collapse = ", "), if (length(bad) > 3L) ", ..." else ""),
            call. = FALSE)
  }
  p
}

# Exact p-values, where they apply, in place of the normal ones of an
# all-pairs or top-mode scan result; `fit$raw` must hold the raw J.
applyExact <- function(fit, y, genotype, exact) {
  if (!wantsExact(exact, y)) return(fit)
  if (is.null(fit$top)) {
    snp <- as.vector(row(fit$statistic))
    resp <- as.vector(col(fit$statistic))
  } else {
    listed <- which(!is.na(fit$snpIndex))
    snp <- fit$snpIndex[listed]
    resp <- col(fit$snpIndex)[listed]
  }
  cells <- if (is.null(fit$top)) seq_along(fit$p.value) else listed
  pe <- exactPairPValues(y, genotype, snp, resp, fit$raw[cells], fit$alternative, exact,
                         fit$snpNames, fit$responseNames)
  fit$p.value[cells[!is.na(pe)]] <- pe[!is.na(pe)]
  fit
}
