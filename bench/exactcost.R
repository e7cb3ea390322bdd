# The default exact p-values of a threshold scan against `exact = FALSE`, the
# cost case of bench/calibration.R (untied normal responses at N = 100, 60
# responses x SNPs of MAF 0.3, threshold 1e-6) timed finely enough for scans
# of a few tens of milliseconds: many rounds, the two modes in turn in every
# round, wall time from Sys.time(); prints the best and the median of each
# and their ratios.
#   Rscript bench/exactcost.R <lib> [threads = 6] [rounds = 30] [SNPs = 50000]
args <- commandArgs(TRUE)
lib <- args[1L]
threads <- if (length(args) >= 2L) as.integer(args[2L]) else 6L
rounds <- if (length(args) >= 3L) as.integer(args[3L]) else 30L
nSnp <- if (length(args) >= 4L) as.integer(args[4L]) else 50000L
library(ordix, lib.loc = lib)

set.seed(98)
n <- 100
y <- matrix(rnorm(n * 60), n)
g <- matrix(as.double(rbinom(n * nSnp, 2, 0.3)), n)
elapsed <- function(f) {
  t0 <- Sys.time()
  f()
  as.double(Sys.time() - t0, units = "secs")
}
scan <- function(exact) function() jtScan(y, g, threshold = 1e-6, threads = threads, exact = exact)
invisible(scan(NULL)())
t <- replicate(rounds, c(elapsed(scan(NULL)), elapsed(scan(FALSE))))
ms <- function(v) sprintf("%.1f / %.1f", 1000 * min(v), 1000 * stats::median(v))
cat(sprintf("%s, %d threads, 60 x %d: default %s ms, exact = FALSE %s ms (best / median of %d); ratio %.2f (best) %.2f (median)\n",
            lib, threads, nSnp, ms(t[1, ]), ms(t[2, ]), rounds, min(t[1, ]) / min(t[2, ]),
            stats::median(t[1, ]) / stats::median(t[2, ])))
