# Scans dispatched to real future workers on this machine. The workers must
# find this installation of ordix, so they get the session's library paths.
skip_if_not_installed("parallelly")

futureFixture <- function() {
  set.seed(21)
  n <- 60
  g <- matrix(sample(c(0:2, NA), n * 400, TRUE, prob = c(5, 4, 2, 0.3)), n,
              dimnames = list(NULL, sprintf("rs%03d", 1:400)))
  g[, 201:400] <- g[, 1:200]  # equal magnitudes in different blocks
  y <- matrix(round(rnorm(n * 3), 1), n, dimnames = list(NULL, c("x", "y", "z")))
  y[, "x"] <- y[, "x"] + 0.5 * g[, 10]
  list(y = y, g = g)
}

sameScan <- function(a, b) {
  a$call <- b$call <- NULL
  expect_identical(a, b)
}

# A matrix-like genotype that counts the column reads made in this session.
countingGenotype <- function(m) {
  reads <- new.env()
  reads$n <- 0
  registerS3method("dim", "countingGenotype", function(x) dim(unclass(x)$m))
  registerS3method("dimnames", "countingGenotype", function(x) dimnames(unclass(x)$m))
  registerS3method("[", "countingGenotype", function(x, i, j, drop = TRUE) {
    r <- unclass(x)$reads
    r$n <- r$n + 1
    unclass(x)$m[, j, drop = drop]
  })
  structure(list(m = m, reads = reads), class = "countingGenotype")
}

test_that("multisession and cluster plans give the single-process result", {
  fx <- futureFixture()
  ref <- list(all = jtScan(fx$y, fx$g, raw = TRUE), top = jtScan(fx$y, fx$g, top = 6))
  # a PLINK file each worker reads its own columns from, where the packages
  # for it are installed
  onDisk <- fx$g
  if (requireNamespace("genio", quietly = TRUE) && requireNamespace("BEDMatrix", quietly = TRUE)) {
    onDisk <- plinkGenotype(fx$g)
  }
  counting <- countingGenotype(fx$g)

  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  sameScan(jtScan(fx$y, fx$g, raw = TRUE, blockSize = 50), ref$all)
  sameScan(jtScan(fx$y, onDisk, top = 6, blockSize = 50), ref$top)
  # an in-memory genotype is cut into blocks here; the workers get only those
  # (exact p-values would read the listed SNPs once more after the scan)
  sameScan(jtScan(fx$y, counting, top = 6, blockSize = 30, exact = FALSE),
           jtScan(fx$y, fx$g, top = 6, exact = FALSE))
  expect_identical(counting$reads$n, 14)

  cl <- parallelly::makeClusterPSOCK(2, rscript_libs = .libPaths(), verbose = FALSE)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  future::plan(future::cluster, workers = cl)
  sameScan(jtScan(fx$y, onDisk, raw = TRUE, blockSize = 70), ref$all)
  sameScan(jtScan(fx$y, fx$g, top = 6, blockSize = 50), ref$top)
})

test_that("in-memory calls travel to the workers as .bed codes that a PLINK reader reads back", {
  skip_if_not_installed("BEDMatrix")
  set.seed(23)
  n <- 7  # the last byte of a column is part pad
  g <- matrix(sample(c(0:2, NA), n * 5, TRUE), n)
  g[, 4] <- NA
  raw3 <- g
  raw3[is.na(raw3)] <- 3L
  minus9 <- g
  minus9[is.na(minus9)] <- -9L
  cols <- c(5L, 2L, 4L, 1L)
  cases <- list(double = list(g + 0, numeric(0), g), integer = list(g, numeric(0), g),
                logical = list(g == 1, numeric(0), (g == 1) + 0L),
                raw = list(matrix(as.raw(raw3), n), 3, g),
                minus9 = list(minus9, -9, g), minus9double = list(minus9 + 0, c(7, -9), g))
  for (k in names(cases)) {
    packed <- .Call(ordix:::ordix_packCalls, cases[[k]][[1L]], cols, as.double(cases[[k]][[2L]]))
    expect_identical(length(packed), 2L * length(cols), info = k)
    path <- tempfile(fileext = ".bed")
    writeBin(c(as.raw(c(0x6c, 0x1b, 0x01)), packed), path)
    back <- suppressMessages(BEDMatrix::BEDMatrix(path, n = n, p = length(cols)))[, ]
    want <- cases[[k]][[3L]][, cols]
    storage.mode(want) <- "integer"
    expect_identical(unname(back), want, info = k)
    unlink(path)
  }
  # cells that are no 0/1/2 call: the columns travel as they are
  noCalls <- list(dosage = g / 2, three = matrix(as.raw(raw3), n), minus9 = minus9,
                  infinite = replace(g + 0, 3, Inf), large = replace(g, 3, 300L))
  for (k in names(noCalls)) {
    expect_null(.Call(ordix:::ordix_packCalls, noCalls[[k]], cols, numeric(0)), info = k)
  }
  # raw columns of whole words of eight calls, words with a missing code, a
  # code 0 declared missing, and a part word at the end
  n <- 21
  r <- matrix(sample(0:3, n * 6, TRUE, prob = c(5, 4, 2, 0.4)), n)
  r[1:8, 2] <- 0L
  r[9:16, 3] <- 2L
  want <- replace(r, r == 3L, NA)
  for (m in list(list(3, want), list(c(3, 0), replace(want, r == 0L, NA)))) {
    packed <- .Call(ordix:::ordix_packCalls, matrix(as.raw(r), n), 6:1, m[[1L]])
    path <- tempfile(fileext = ".bed")
    writeBin(c(as.raw(c(0x6c, 0x1b, 0x01)), packed), path)
    back <- suppressMessages(BEDMatrix::BEDMatrix(path, n = n, p = 6))[, ]
    expect_identical(unname(back), m[[2L]][, 6:1], info = paste(m[[1L]], collapse = " "))
    unlink(path)
  }
  # a cell that is no call within a word of calls
  expect_null(.Call(ordix:::ordix_packCalls, matrix(as.raw(replace(r, 12, 5L)), n), 1L, 3))
  # columns not taken are not looked at
  expect_false(is.null(.Call(ordix:::ordix_packCalls, noCalls$dosage * 2, 4L, numeric(0))))
  expect_error(.Call(ordix:::ordix_packCalls, g, c(1L, 6L), numeric(0)), "not a column")
})

# A cis scan of 10 responses x 240 SNPs on two chromosomes.
cisFutureFixture <- function() {
  set.seed(41)
  n <- 90
  p <- 240
  g <- matrix(sample(0:2, n * p, TRUE, prob = c(5, 4, 2)), n,
              dimnames = list(NULL, sprintf("rs%03d", 1:p)))
  g[sample(length(g), 200)] <- NA
  y <- matrix(rnorm(n * 10), n, dimnames = list(NULL, sprintf("gene%d", 1:10)))
  y[, 3] <- y[, 3] + ifelse(is.na(g[, 7]), 0, g[, 7])
  snps <- data.frame(snp = colnames(g), chr = rep(c("1", "2"), each = p / 2),
                     pos = c(sort(sample.int(3e6, p / 2)), sort(sample.int(3e6, p / 2))))
  genes <- data.frame(response = colnames(y), chr = rep(c("2", "1"), 5),
                      start = sample.int(3e6, 10))
  genes$end <- genes$start + 1e4
  list(y = y, g = g, snps = snps, genes = genes)
}

test_that("cis scans on future workers give the session's table for every kind of genotype", {
  skip_on_cran()
  fx <- cisFutureFixture()
  g <- fx$g
  raw3 <- g
  raw3[is.na(raw3)] <- 3L
  minus9 <- g
  minus9[is.na(minus9)] <- -9L
  # each source with its `missing` codes; dosages and a -9 left as a code
  # are no 0/1/2 calls and travel as columns
  sources <- list(integer = list(g), double = list(g + 0), logical = list(g == 1),
                  raw = list(matrix(as.raw(raw3), nrow(g), dimnames = dimnames(g)), 3),
                  minus9 = list(minus9, -9), dosage = list(g / 2),
                  frame = list(as.data.frame(g)))
  if (requireNamespace("genio", quietly = TRUE) && requireNamespace("BEDMatrix", quietly = TRUE)) {
    sources$bed <- list(plinkGenotype(g))
  }
  scan <- function(src, ...) {
    jtScan(fx$y, src[[1L]], missing = if (length(src) > 1L) src[[2L]], snpPositions = fx$snps,
           responsePositions = fx$genes, cisDistance = 8e5, ...)
  }
  modes <- list(all = list(exact = FALSE), threshold = list(threshold = 0.2, exact = FALSE),
                exact = list())
  ref <- lapply(sources, function(src) lapply(modes, function(m) do.call(scan, c(list(src), m))))
  expect_gt(nrow(ref$integer$all$hits), 200L)
  expect_true(any(ref$integer$exact$hits$law != "normal", na.rm = TRUE))
  # a genotype whose -9 codes are not declared missing warns, from a worker too
  expect_warning(warned <- scan(list(minus9 + 0), exact = FALSE), "rs")

  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  old <- options(ordix.cisFutureWork = 0)
  on.exit(options(old), add = TRUE)
  same <- function(a, b, info) {
    expect_identical(a$hits, b$hits, info = info)
    expect_identical(a$nTests, b$nTests, info = info)
    expect_identical(a$responseTests, b$responseTests, info = info)
  }
  for (k in names(sources)) for (m in names(modes)) {
    same(do.call(scan, c(list(sources[[k]]), modes[[m]])), ref[[k]][[m]], paste(k, m))
  }
  expect_warning(w <- scan(list(minus9 + 0), exact = FALSE), "rs")
  same(w, warned, "warning")
  # a scan too small for the futures runs in the session, on the cores of
  # the plan's workers (of this machine)
  options(ordix.cisFutureWork = 1e15)
  expect_identical(ordix:::cisSessionThreads(1L), min(2L, ordix:::coreCount()))
  same(do.call(scan, c(list(sources$integer), modes$all)), ref$integer$all, "in the session")
  options(ordix.cisFutureWork = 0)
  # all pairs in more tasks than workers: the later tasks go out as the first
  # ones' parts are taken, and the table keeps its order
  ns <- asNamespace("ordix")
  was <- get("cisFuturePairs", ns)
  on.exit(assignInNamespace("cisFuturePairs", was, "ordix"), add = TRUE)
  assignInNamespace("cisFuturePairs", 100, "ordix")
  for (k in c("integer", "dosage", "bed")) {
    if (!is.null(sources[[k]])) same(scan(sources[[k]], exact = FALSE), ref[[k]]$all, paste(k, "tasks"))
  }
  # threshold scans in many tasks of decreasing size, taken as the workers
  # are free and kept in the table's order, their responses and .bed codes
  # handed over in files of a directory that goes with the scan
  files <- tempfile("taskfiles")
  dir.create(files)
  used <- 0L
  wasTask <- get("cisFutureTask", ns)
  wasDir <- get("taskFileDir", ns)
  on.exit(assignInNamespace("cisFutureTask", wasTask, "ordix"), add = TRUE)
  on.exit(assignInNamespace("taskFileDir", wasDir, "ordix"), add = TRUE)
  assignInNamespace("cisFutureTask", 1, "ordix")
  assignInNamespace("taskFileDir", function() {
    used <<- used + 1L
    files
  }, "ordix")
  seen <- new.env()
  trace("cisJob", bquote(if (!is.null(stem)) {
    assign("dirModes", c(get0("dirModes", .(seen), inherits = FALSE),
                         format(file.info(dirname(stem))$mode)), .(seen))
  }), print = FALSE, where = ns)
  on.exit(untrace("cisJob", where = ns), add = TRUE)
  for (k in c("integer", "raw", "dosage", "bed")) {
    if (!is.null(sources[[k]])) {
      same(do.call(scan, c(list(sources[[k]]), modes$threshold)), ref[[k]]$threshold,
           paste(k, "small tasks"))
    }
  }
  expect_identical(used, if (is.null(sources$bed)) 3L else 4L)
  # the task files hold the samples' data: their folder is the user's alone
  expect_true(length(seen$dirModes) > 0L && all(seen$dirModes == "700"))
  expect_identical(list.files(files, all.files = TRUE, recursive = TRUE, include.dirs = TRUE,
                              no.. = TRUE), character(0))
  # streamed to a file, against the file written in the session
  path <- tempfile(fileext = c(".tsv", ".tsv"))
  fit <- scan(sources$integer, exact = FALSE, file = path[1L])
  future::plan(future::sequential)
  inSession <- scan(sources$integer, exact = FALSE, file = path[2L])
  expect_identical(as.data.frame(fit), as.data.frame(inSession))
  expect_identical(nrow(as.data.frame(fit)), nrow(ref$integer$all$hits))
})

test_that("a task file that cannot be written where asked goes to the temporary directory", {
  x <- matrix(c(1.5, NA, -Inf, NaN, 2, 0), 2, dimnames = list(NULL, c("a", "b", "c")))
  f <- ordix:::columnsFile(x, file.path(tempfile("gone"), "t.y"))
  expect_identical(dirname(f$path), tempdir())
  expect_identical(ordix:::columnsOf(f), x)
  unlink(f$path)
  # a write that falls short (a full file system) is made again elsewhere
  tries <- 0
  path <- tempfile("short")
  got <- ordix:::taskFile(path, 10, function(to) {
    tries <<- tries + 1
    writeBin(as.raw(seq_len(if (tries == 1) 4 else 10)), to)
  })
  expect_false(file.exists(path))
  expect_identical(readBin(got, "raw", 100), as.raw(1:10))
  unlink(got)
})

test_that("a parallel cis scan's tasks cover its calls in order, the largest first", {
  set.seed(9)
  pairs <- sample(0:400, 300, TRUE)
  resp <- sample(which(pairs > 0))
  calls <- unname(split(resp, cumsum(seq_along(resp) %% 37L == 1L)))
  owner <- rep(seq_along(calls), lengths(calls))
  total <- sum(pairs)
  for (case in list(c(workers = 4, n = 1e9), c(workers = 8, n = 2e7), c(workers = 3, n = 10))) {
    w <- case[["workers"]]
    n <- case[["n"]]
    tasks <- ordix:::cisTasks(calls, pairs, n, w, FALSE)
    info <- paste(w, "workers,", n, "samples")
    expect_identical(unlist(tasks), unlist(calls), info = info)
    # each call of a task lies within one call of the scan
    expect_true(all(vapply(unlist(tasks, recursive = FALSE),
                           function(cl) length(unique(owner[match(cl, resp)])) == 1L, NA)),
                info = info)
    work <- vapply(tasks, function(t) sum(pairs[unlist(t)]), 0)
    # no task ends more than a response past its share, and the shares do
    # not grow: half the remaining work of a worker, at least a quarter of
    # a worker's share and 1e10 sample updates, at most a worker's share
    least <- min(total / w, max(total / (4 * w), 1e10 / n))
    share <- pmax((total - c(0, cumsum(utils::head(work, -1L)))) / (2 * w), least)
    expect_true(all(work[-length(work)] >= share[-length(work)]), info = info)
    expect_true(all(work < share + max(pairs)), info = info)
  }
  # small scans: one task per worker; large ones: more, the first largest
  expect_length(ordix:::cisTasks(calls, pairs, 10, 3, FALSE), 3L)
  many <- ordix:::cisTasks(calls, pairs, 1e9, 4, FALSE)
  expect_gt(length(many), 8L)
  # all pairs: whole calls, a task per worker
  whole <- ordix:::cisTasks(calls, pairs, 100, 4, TRUE)
  expect_identical(unlist(whole, recursive = FALSE), calls)
  expect_length(whole, 4L)
})

test_that("a cis scan goes to the workers by its pair updates and the genotype cells it reads", {
  set.seed(8)
  lo <- sample.int(300, 40, TRUE)
  hi <- lo + sample(-3:40, 40, TRUE)
  win <- list(lo = lo, hi = hi)
  pairs <- pmax(0, hi - lo + 1)
  # by hand: every SNP of some window, once
  snps <- length(unique(unlist(Map(seq, lo[pairs > 0], hi[pairs > 0]))))
  work <- (sum(pairs) + 20 * snps) * 50
  for (at in c(work, work + 1)) {
    old <- options(ordix.cisFutureWork = at)
    expect_identical(ordix:::cisWorkersPay(win, pairs, 50), at == work)
    options(old)
  }
})
