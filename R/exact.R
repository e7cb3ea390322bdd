# Exact p-values are formed by the engine, in its threads (src/law/pairlaw.h):
# the untied law of J given the group sizes, and the law given the pair's
# ties (the permutation null), kept in one bounded cache that the threads
# share. This file holds what the R side needs of them: the `exact`
# argument, the names of the laws, and the cache's size and release.

# Checks the `exact` argument: NULL, TRUE or FALSE.
checkExact <- function(exact) {
  if (!is.null(exact) && (!is.logical(exact) || length(exact) != 1L || is.na(exact))) {
    argError("exact", "NULL (exact laws where the rule of ?jtScan says), TRUE or FALSE",
             exact)
  }
  exact
}

# The engine's code of `exact`: 0 normal everywhere, 1 the default rule, 2
# an exact law for every pair.
exactCode <- function(exact) {
  if (is.null(exact)) 1L else if (isTRUE(exact)) 2L else 0L
}

# Names of the laws, by the engine's codes 0, 1, 2.
lawNames <- c("normal", "exact", "conditional")

# The law of each p-value as names, from the engine's codes (NA stays NA).
lawOf <- function(code) lawNames[code + 1L]

# The engine's law matrix as the result keeps it: NULL when every pair has
# the normal law (or none was asked for).
keptLaw <- function(law) {
  if (is.null(law) || !any(law > 0L, na.rm = TRUE)) NULL else law
}

# Sets the law cache's size from getOption("ordix.exactCacheMB") (default
# 256 MB) before a scan; returns the cache's laws, megabytes held and limit.
exactCacheSetup <- function() {
  size <- getOption("ordix.exactCacheMB", 256)
  if (!is.numeric(size) || length(size) != 1L || is.na(size) || size < 0) {
    stop(sprintf("option `ordix.exactCacheMB` must be a single number of megabytes >= 0, not %s",
                 format(size)), call. = FALSE)
  }
  invisible(.Call(ordix_exactCache, as.double(size), FALSE))
}

# Frees every law of the cache (at the end of each scan); returns what the
# cache held before.
exactCacheFree <- function() {
  held <- .Call(ordix_exactCache, NULL, FALSE)
  .Call(ordix_exactCache, NULL, TRUE)
  invisible(stats::setNames(held, c("laws", "MB", "limitMB")))
}
