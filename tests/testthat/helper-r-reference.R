# Plain-R reference for one (response, SNP) pair, straight from the textbook
# definition: J counts, over every pair of samples in groups i < j (groups in
# ascending code order), a later-group value above the earlier one as 1 and a
# tie as 1/2; the null variance carries the usual correction for ties.
jtReference <- function(y, g) {
  keep <- !is.na(y) & !is.na(g)
  y <- y[keep]
  g <- g[keep]
  codes <- sort(unique(g))
  if (length(codes) < 2L) return(c(J = NA, z = NA))
  J <- 0
  for (a in seq_along(codes)) for (b in seq_along(codes)) {
    if (a < b) {
      for (u in y[g == codes[a]]) for (v in y[g == codes[b]]) {
        J <- J + (v > u) + 0.5 * (v == u)
      }
    }
  }
  N <- length(y)
  n <- as.numeric(table(g))
  t <- as.numeric(table(y))
  E <- (N^2 - sum(n^2)) / 4
  V <- (N * (N - 1) * (2 * N + 5) - sum(n * (n - 1) * (2 * n + 5)) -
          sum(t * (t - 1) * (2 * t + 5))) / 72 +
    sum(n * (n - 1) * (n - 2)) * sum(t * (t - 1) * (t - 2)) / (36 * N * (N - 1) * (N - 2)) +
    sum(n * (n - 1)) * sum(t * (t - 1)) / (8 * N * (N - 1))
  c(J = J, z = (J - E) / sqrt(V))
}

# Reference over all pairs: SNPs x responses matrices of J and z.
jtReferenceAll <- function(y, g) {
  y <- as.matrix(y)
  out <- list(J = matrix(NA_real_, ncol(g), ncol(y)), z = matrix(NA_real_, ncol(g), ncol(y)))
  for (s in seq_len(ncol(g))) for (c in seq_len(ncol(y))) {
    r <- jtReference(y[, c], g[, s])
    out$J[s, c] <- r[["J"]]
    out$z[s, c] <- r[["z"]]
  }
  out
}

# A small fixture with what the scan must handle: missing genotypes and
# responses, tied responses, codes other than 0/1/2, a SNP with one code only.
smallFixture <- function() {
  set.seed(11)
  n <- 30
  g <- matrix(sample(0:2, n * 6, TRUE), n, 6,
              dimnames = list(NULL, c("rs1", "rs2", "rs3", "rs4", "rs5", "rs6")))
  g[sample(length(g), 12)] <- NA
  g[, "rs4"] <- c(-1, 0.5)[g[, "rs4"] %% 2 + 1]  # two odd codes
  g[, "rs5"] <- 1                                  # one code only: untestable
  y <- cbind(up = g[, "rs1"] + rnorm(n), ties = round(rnorm(n)), down = -2 * g[, "rs2"] + rnorm(n))
  y[is.na(y)] <- 0
  y[c(3, 17), "ties"] <- NA
  list(y = y, g = g)
}
