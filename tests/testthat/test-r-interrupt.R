# A long block-wise scan must stop soon after SIGINT, hand control back to R
# with nothing left behind, and the session must scan correctly afterwards.

# A fresh R session for interrupting, or a skip where signals cannot be sent.
interruptSession <- function() {
  skip_on_cran()
  skip_on_os(c("windows", "solaris"))
  skip_if_not_installed("callr")
  callr::r_session$new(callr::r_session_options(libpath = .libPaths()), wait = TRUE)
}

test_that("SIGINT stops a block-wise scan promptly; the next scan is exact", {
  rs <- interruptSession()
  on.exit(rs$close(), add = TRUE)
  rs$run(function() {
    library(ordix)
    set.seed(1)
    # a matrix-like genotype of 800000 SNPs that cycles through 1000 stored
    # columns: in blocks of 5 SNPs the scan would run for half a minute
    pool <- matrix(sample(0:2, 200 * 1000, TRUE), 200, 1000)
    registerS3method("dim", "cyclingGenotype", function(x) c(nrow(unclass(x)$pool), 8e5))
    registerS3method("[", "cyclingGenotype", function(x, i, j, drop = TRUE) {
      pool <- unclass(x)$pool
      pool[, (j - 1) %% ncol(pool) + 1, drop = drop]
    })
    assign("g", structure(list(pool = pool), class = "cyclingGenotype"), globalenv())
    assign("y", matrix(rnorm(200 * 20), 200, 20), globalenv())
    assign("usedMB", function() sum(gc(full = TRUE)[, 2]), globalenv())
    # the scan names the SNPs snp1, snp2, ...; making those strings now grows
    # R's string table once, before memory is measured
    assign("keepNames", paste0("snp", seq_len(8e5)), globalenv())
    invisible(jtScan(y, pool[, 1:50], blockSize = 5, threads = 2))  # warm-up
    NULL
  })
  before <- rs$run(function() usedMB())

  latency <- numeric(0)
  for (threads in c(1L, 2L)) {
    rs$call(function(threads) {
      jtScan(y, g, blockSize = 5, threads = threads)
      "finished"
    }, args = list(threads = threads))
    Sys.sleep(1)                      # well inside the scan
    expect_identical(rs$get_state(), "busy")
    sent <- Sys.time()
    rs$interrupt()
    ready <- rs$poll_process(30000)
    latency[[threads]] <- as.numeric(difftime(Sys.time(), sent, units = "secs"))
    expect_identical(ready, "ready")
    res <- rs$read()
    expect_null(res$result)
    expect_match(conditionMessage(res$error), "interrupt")
    # generous: about two seconds is the aim, one block is milliseconds
    expect_lt(latency[[threads]], 10)
  }

  # the same session: R's memory as before the interrupted scans, and a scan
  # identical to this session's and to the plain-R count
  set.seed(6)
  d <- randomPairs(25, 4, 15)
  after <- rs$run(function(y, g) {
    fit <- jtScan(y, g, top = 4, threads = 2, blockSize = 2, raw = TRUE)
    all <- jtScan(y, g, raw = TRUE)
    list(used = usedMB(), fit = fit, all = all)
  }, args = list(y = d$response, g = d$genotype))
  expect_lt(after$used - before, 5)
  if (nzchar(Sys.getenv("ORDIX_REPORT_FIGURES"))) {
    message(sprintf("interrupt latency: %.3f s (1 thread), %.3f s (2 threads); R memory %+.2f MB",
                    latency[1], latency[2], after$used - before))
  }
  here <- jtScan(d$response, d$genotype, top = 4, raw = TRUE)
  for (part in c("statistic", "raw", "snpIndex", "p.value"))
    expect_identical(after$fit[[part]], here[[part]], info = part)
  ref <- jtBruteAll(d$response, d$genotype)
  expect_identical(unname(after$all$raw), ref$j)
  expect_equal(unname(after$all$statistic), ref$jStar, tolerance = 1e-12)
})

test_that("SIGINT is honoured soon at the default block size, whatever the levels", {
  # the default call size is set for optimized code: an instrumented build
  # runs each call many times slower, which says nothing of the latency
  skip_if(!residentSizeMeaningful(), "latency is not measured on a sanitizer build")
  rs <- interruptSession()
  on.exit(rs$close(), add = TRUE)
  rs$run(function() {
    library(ordix)
    registerS3method("dim", "cyclingGenotype", function(x) c(nrow(unclass(x)$pool), 4e6))
    # names made once here: making 4e6 of them in the scan would be the
    # slowest uninterruptible step
    snps <- paste0("rs", seq_len(4e6))
    registerS3method("dimnames", "cyclingGenotype", function(x) list(NULL, snps))
    registerS3method("[", "cyclingGenotype", function(x, i, j, drop = TRUE) {
      pool <- unclass(x)$pool
      pool[, (j - 1) %% ncol(pool) + 1, drop = drop]
    })
    set.seed(2)
    assign("y", matrix(rnorm(1000 * 10), 1000, 10), globalenv())
    NULL
  })
  latency <- c()
  for (levels in c(3L, 64L, 65L, 201L)) {
    rs$run(function(levels) {
      pool <- matrix(sample(0:(levels - 1L), 1000 * 200, TRUE), 1000, 200)
      assign("g", structure(list(pool = pool), class = "cyclingGenotype"), globalenv())
      NULL
    }, args = list(levels = levels))
    # the time the scan gave way is taken in the session: sending the
    # interrupted call's frames back costs time that is not the scan's
    rs$call(function() {
      tryCatch({
        jtScan(y, g, top = 5)
        "finished"
      }, interrupt = function(e) as.numeric(Sys.time()))
    })
    Sys.sleep(2)
    expect_identical(rs$get_state(), "busy")
    sent <- as.numeric(Sys.time())
    rs$interrupt()
    expect_identical(rs$poll_process(30000), "ready")
    res <- rs$read()
    expect_type(res$result, "double")
    latency[as.character(levels)] <- res$result - sent
  }
  if (nzchar(Sys.getenv("ORDIX_REPORT_FIGURES"))) {
    message("interrupt latency by levels: ",
            paste(sprintf("%s: %.2f s", names(latency), latency), collapse = ", "))
  }
  # about half a second is the aim; generous for slow and instrumented builds
  expect_true(all(latency < 5), info = paste(round(latency, 2), collapse = " "))
})

test_that("SIGINT stops a long permutation scan promptly; the next one is exact", {
  rs <- interruptSession()
  on.exit(rs$close(), add = TRUE)
  rs$run(function() {
    library(ordix)
    set.seed(2)
    assign("g", matrix(sample(0:2, 300 * 4000, TRUE), 300), globalenv())
    assign("y", matrix(rnorm(300 * 2), 300), globalenv())
    NULL
  })
  # one response (on one thread or over two) or two on two threads: minutes
  # of shuffles
  for (case in list(list(1, 1L), list(1, 2L), list(1:2, 2L))) {
    rs$call(function(cols, threads) {
      jtPermutationScan(y[, cols, drop = FALSE], g, permutations = 1e5, threads = threads)
      "finished"
    }, args = list(cols = case[[1]], threads = case[[2]]))
    Sys.sleep(1)
    expect_identical(rs$get_state(), "busy")
    sent <- Sys.time()
    rs$interrupt()
    ready <- rs$poll_process(30000)
    expect_identical(ready, "ready")
    res <- rs$read()
    expect_null(res$result)
    expect_match(conditionMessage(res$error), "interrupt")
    expect_lt(as.numeric(difftime(Sys.time(), sent, units = "secs")), 10)
  }
  run <- function(y, g) {
    set.seed(3)
    ordix::jtPermutationScan(y, g, permutations = 50, threads = 2)
  }
  inputs <- rs$run(function() list(y = y, g = g[, 1:30]))
  after <- rs$run(run, args = inputs)
  expect_identical(after, run(inputs$y, inputs$g))
})
