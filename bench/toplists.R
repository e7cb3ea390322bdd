# What does keeping only each response's top K SNPs cost against scanning
# all pairs? 64 responses x 20,000 SNPs, N = 500, 0/1/2 codes with 1%
# missing: the serial registered routine (ordix_ordix) with topOnly for
# K = 10, 1,000, 5,000 and 20,000 (every SNP) over its all-pairs time, and
# jtScan(top = K) over jtScan()'s all-pairs time on 1 and `threads` threads;
# then one response x 100,000 SNPs (raw codes) on `threads` threads, where
# the threads share the response's SNPs and its list passes through several
# batches. Every figure is the median over `rounds` fresh processes of the
# best of 3 calls.
#   Rscript bench/toplists.R <lib> [rounds = 3] [threads = 4]
args <- commandArgs(TRUE)
lib <- args[1L]
rounds <- if (length(args) >= 2L) as.integer(args[2L]) else 3L
threads <- if (length(args) >= 3L) as.integer(args[3L]) else 4L
set.seed(12)
n <- 500; nr <- 64; ns <- 20000
g <- matrix(as.double(rbinom(n * ns, 2, rep(runif(ns, 0.05, 0.5), each = n))), n, ns)
g[sample(length(g), 0.01 * length(g))] <- NA
y <- matrix(rnorm(n * nr), n, nr)
g1 <- matrix(as.raw(rbinom(n * 1e5, 2, rep(runif(1e5, 0.05, 0.5), each = n))), n)
f <- tempfile(fileext = ".rds")
saveRDS(list(y = y, g = g, g1 = g1), f, compress = FALSE)

# K = 0 is the all-pairs scan
cases <- rbind(
  data.frame(call = "ordix_ordix", shape = "64 x 20,000", th = 1L, k = c(0L, 10L, 1000L, 5000L, 20000L)),
  data.frame(call = "jtScan()", shape = "64 x 20,000", th = 1L, k = c(0L, 10L, 1000L, 5000L)),
  data.frame(call = "jtScan()", shape = "64 x 20,000", th = threads, k = c(0L, 10L, 1000L, 5000L)),
  data.frame(call = "jtScan()", shape = "1 x 100,000", th = threads, k = c(0L, 10L, 1000L, 5000L)))

oneRound <- function() callr::r(function(lib, f, cases) {
  library(ordix, lib.loc = lib)
  d <- readRDS(f)
  vapply(seq_len(nrow(cases)), function(i) {
    k <- cases$k[i]
    run <- if (cases$call[i] == "ordix_ordix") {
      function() .Call(ordix:::ordix_ordix, d$y, d$g, k > 0L, k, TRUE)
    } else {
      yy <- if (cases$shape[i] == "1 x 100,000") d$y[, 1L, drop = FALSE] else d$y
      gg <- if (cases$shape[i] == "1 x 100,000") d$g1 else d$g
      if (k > 0L) function() jtScan(yy, gg, top = k, threads = cases$th[i])
      else function() jtScan(yy, gg, threads = cases$th[i])
    }
    t <- Inf
    for (r in 1:3) {
      invisible(gc())
      t0 <- proc.time()[["elapsed"]]
      invisible(run())
      t <- min(t, proc.time()[["elapsed"]] - t0)
    }
    t
  }, numeric(1))
}, args = list(lib, f, cases))

res <- do.call(rbind, lapply(seq_len(rounds), function(r) oneRound()))
cases$s <- apply(res, 2, median)
allPairs <- ave(cases$s, cases$call, cases$shape, cases$th, FUN = function(s) s[1L])
cases$ratio <- cases$s / allPairs
cat(sprintf("load average at the end %s\n",
            paste(strsplit(readLines("/proc/loadavg"), " ")[[1L]][1:3], collapse = " ")))
cat("| call | shape | threads | K | s | over all pairs |\n|---|---|---|---|---|---|\n")
cat(sprintf("| %s | %s | %d | %s | %.3f | %s |\n", cases$call, cases$shape, cases$th,
            ifelse(cases$k == 0L, "all pairs", format(cases$k, big.mark = ",", trim = TRUE)),
            cases$s, ifelse(cases$k == 0L, "", sprintf("%.2f", cases$ratio))), sep = "")
