# The plain-R reference of helper-brute.R under the names these tests use:
# J and z (= J*) of one pair, and SNPs x responses matrices of both.
jtReference <- function(y, g) {
  r <- jtBrute(y, g)
  c(J = r[["j"]], z = r[["jStar"]])
}

jtReferenceAll <- function(y, g) {
  r <- jtBruteAll(as.matrix(y), g)
  list(J = r$j, z = r$jStar)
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

# The value of `expr` and the row and column counts of every table file read
# while it ran (readTableFiles() traced), to check that a streamed scan is
# read one file at a time, and only the columns needed.
withTableReads <- function(expr) {
  seen <- new.env()
  seen$dims <- list()
  trace("readTableFiles", where = asNamespace("ordix"), print = FALSE,
        exit = bquote(assign("dims", c(get("dims", envir = .(seen)), list(dim(returnValue()))),
                             envir = .(seen))))
  on.exit(untrace("readTableFiles", where = asNamespace("ordix")))
  value <- expr
  list(value = value, rows = vapply(seen$dims, `[`, 0L, 1L),
       cols = vapply(seen$dims, `[`, 0L, 2L))
}
