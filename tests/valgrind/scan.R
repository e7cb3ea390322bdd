# A short scan of every kind, run under valgrind by CI: both routines, both
# modes, missing values and ties, and a few failing calls.
library(ordix)
set.seed(2)
y <- matrix(sample(0:8, 60 * 5, TRUE) / 2, 60, 5)
g <- matrix(sample(c(0, 1, 2, NA), 60 * 30, TRUE, prob = c(4, 4, 2, 1)), 60, 30)
y[sample(length(y), 10)] <- NA
for (top in c(FALSE, TRUE)) for (st in c(TRUE, FALSE)) {
  a <- .Call(ordix:::ordix_ordix, y, g, top, 4L, st)
  b <- .Call(ordix:::ordix_ordixmp, y, g, top, 3L, 4L, st)
  stopifnot(identical(a, b))
}
stopifnot(inherits(try(.Call(ordix:::ordix_ordix, y, g, TRUE, -1L, TRUE), silent = TRUE), "try-error"))
stopifnot(inherits(try(.Call(ordix:::ordix_ordix, 1:3, g, TRUE, 1L, TRUE), silent = TRUE), "try-error"))
stopifnot(inherits(try(.Call(ordix:::ordix_ordixmp, y, g[1:5, ], TRUE, 2L, 1L, TRUE), silent = TRUE), "try-error"))
cat("valgrind scan done\n")
