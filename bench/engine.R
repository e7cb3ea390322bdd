# The pair kernels near the machine's limit: serial pairs/s and sample
# updates/s of the engine in one library against another, per kernel build,
# for 0/1/2 codes at N = 500 and 50,000, 21-level dosages, 200 distinct codes
# and long top lists. Ratios are taken within one run; the two libraries
# alternate in fresh processes, and each figure is the median of the rounds.
#   taskset -c 3 Rscript bench/engine.R <new-lib> <baseline-lib> [rounds]
# baseline-lib: the engine before this work (git archive b2fd170 | tar -x,
# then R CMD INSTALL -l <baseline-lib>).
# Run it pinned to one core (taskset): every scan here is serial.
args <- commandArgs(TRUE)
newLib <- args[1]
baseLib <- args[2]
rounds <- if (length(args) >= 3) as.integer(args[3]) else 3L

dataDir <- file.path(tempdir(), "ordix-engine-bench")
dir.create(dataDir, showWarnings = FALSE)
genotypes <- function(n, ns, codes = NULL) {
  g <- if (is.null(codes)) {
    rbinom(n * ns, 2, rep(runif(ns, 0.05, 0.5), each = n))
  } else if (codes == 21) {
    g <- rbinom(n * ns, 2, rep(runif(ns, 0.05, 0.5), each = n))
    round(pmin(2, pmax(0, g + rnorm(n * ns, 0, 0.25))) * 10) / 10
  } else sample(codes, n * ns, TRUE)
  g <- matrix(as.double(g), n, ns)
  g[sample(length(g), 0.01 * length(g))] <- NA
  g
}
workloads <- list(
  list(name = "N=500, 0/1/2", n = 500, nr = 64, ns = 20000),
  list(name = "N=50000, 0/1/2", n = 50000, nr = 32, ns = 1000),
  list(name = "N=500, dosage 21 levels", n = 500, nr = 64, ns = 2000, codes = 21),
  list(name = "N=500, 200 codes", n = 500, nr = 64, ns = 1000, codes = 200),
  list(name = "N=500, 0/1/2, top 10", n = 500, nr = 64, ns = 20000, top = 10L),
  list(name = "N=500, 0/1/2, top 1000", n = 500, nr = 64, ns = 20000, top = 1000L),
  list(name = "N=500, 0/1/2, top 5000", n = 500, nr = 64, ns = 20000, top = 5000L),
  list(name = "N=500, 0/1/2, top 20000 (every SNP)", n = 500, nr = 64, ns = 20000, top = 20000L)
)
set.seed(12)
for (i in seq_along(workloads)) {
  w <- workloads[[i]]
  workloads[[i]]$file <- file.path(dataDir, paste0("w", i, ".rds"))
  if (!is.null(w$top)) {  # same data as the first workload
    workloads[[i]]$file <- workloads[[1]]$file
    next
  }
  saveRDS(list(y = matrix(rnorm(w$n * w$nr), w$n, w$nr), g = genotypes(w$n, w$ns, w$codes)),
          workloads[[i]]$file, compress = FALSE)
}

# one round in a fresh process: every workload, and every build the
# processor runs when the library can select one; best of 2 per figure
oneRound <- function(lib, workloads) {
  callr::r(function(lib, workloads) {
    library(ordix, lib.loc = lib)
    builds <- tryCatch(.Call(ordix:::ordix_kernelBuild, NULL), error = function(e) NA)
    out <- list()
    for (w in workloads) {
      d <- readRDS(w$file)
      top <- if (is.null(w$top)) 0L else w$top
      for (b in if (anyNA(builds)) NA else sort(builds)) {
        if (!is.na(b)) .Call(ordix:::ordix_kernelBuild, b)
        t <- Inf
        for (r in 1:2) {
          t0 <- proc.time()[["elapsed"]]
          invisible(.Call(ordix:::ordix_ordix, d$y, d$g, top > 0L, top, TRUE))
          t <- min(t, proc.time()[["elapsed"]] - t0)
        }
        out[[length(out) + 1]] <- data.frame(workload = w$name, build = b, s = t,
                                             pairs = ncol(d$y) * ncol(d$g), n = nrow(d$y))
      }
    }
    do.call(rbind, out)
  }, args = list(lib, workloads))
}
res <- list()
for (r in seq_len(rounds)) {
  res[[length(res) + 1]] <- cbind(engine = "baseline", oneRound(baseLib, workloads))
  res[[length(res) + 1]] <- cbind(engine = "new", oneRound(newLib, workloads))
}
res <- do.call(rbind, res)
res$build[is.na(res$build)] <- "(load-time)"
tab <- aggregate(s ~ engine + build + workload + pairs + n, res, median)
tab$pairsPerSec <- tab$pairs / tab$s
tab$updatesPerSec <- tab$pairs * tab$n / tab$s
tab <- tab[order(match(tab$workload, sapply(workloads, `[[`, "name")), tab$engine, tab$build), ]
fmt <- function(x) formatC(x, digits = 3, format = "g")
cat("| workload | engine | build | s | pairs/s | updates/s |\n|---|---|---|---|---|---|\n")
for (i in seq_len(nrow(tab)))
  cat(sprintf("| %s | %s | %s | %.3f | %s | %s |\n", tab$workload[i], tab$engine[i], tab$build[i],
              tab$s[i], fmt(tab$pairsPerSec[i]), fmt(tab$updatesPerSec[i])))

# the ratios the targets are stated in, within this run
rate <- function(engine, workload, build, what = "pairsPerSec") {
  x <- tab[tab$engine == engine & tab$workload == workload & tab$build == build, what]
  if (length(x)) x else NA
}
best <- function(engine) if (engine == "new") "avx512bw" else "(load-time)"
cat("\nratios (median of", rounds, "rounds):\n")
for (e in c("baseline", "new")) {
  b <- best(e)
  if (e == "new" && !b %in% tab$build) b <- sort(unique(tab$build[tab$engine == "new"]))[1]
  u <- function(w) rate(e, w, b, "updatesPerSec")
  p <- function(w) rate(e, w, b)
  cat(sprintf("%s (%s): N=50000 / N=500 updates %.3f; 21 levels / 0/1/2 %.3f; 200 codes / 0/1/2 %.3f\n",
              e, b, u("N=50000, 0/1/2") / u("N=500, 0/1/2"),
              p("N=500, dosage 21 levels") / p("N=500, 0/1/2"),
              p("N=500, 200 codes") / p("N=500, 0/1/2")))
  for (k in c(10, 1000, 5000, 20000)) {
    w <- grep(paste0("top ", k, "( |$)"), tab$workload, value = TRUE)[1]
    cat(sprintf("  top %d time / all pairs time %.3f\n", k, rate(e, w, b, "s") / rate(e, "N=500, 0/1/2", b, "s")))
  }
}
cat(sprintf("new (avx512bw) / baseline pairs/s at N=500, 0/1/2: %.3f\n",
            rate("new", "N=500, 0/1/2", "avx512bw") / rate("baseline", "N=500, 0/1/2", "(load-time)")))
