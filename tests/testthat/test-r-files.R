test_that("an atomic write leaves the earlier file whole when it fails, and no temporary", {
  dir <- tempfile("atomic")
  dir.create(dir)
  path <- file.path(dir, "out.tsv")
  writeLines("earlier", path)
  expect_error(ordix:::writeAtomically(path, function(tmp) {
    writeLines("half", tmp)
    stop("interrupted")
  }), "interrupted")
  expect_identical(readLines(path), "earlier")
  # a warning of the writer (a full disk, say) is a failure, not a success
  expect_error(ordix:::writeAtomically(path, function(tmp) {
    writeLines("half", tmp)
    warning("no space left on device")
  }), "no space left")
  expect_identical(readLines(path), "earlier")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "out.tsv")
  ordix:::writeAtomically(path, function(tmp) writeLines("new", tmp))
  expect_identical(readLines(path), "new")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "out.tsv")
})

test_that("a file stamp refuses a file changed since", {
  path <- tempfile()
  writeLines("a", path)
  stamp <- ordix:::fileStamp(path)
  expect_true(ordix:::checkFileStamp(stamp))
  writeLines(c("a", "b"), path)
  expect_error(ordix:::checkFileStamp(stamp, "the hits file"), "has changed")
  unlink(path)
  expect_error(ordix:::checkFileStamp(stamp), "no longer exists")
})

test_that("chromosome names match across naming styles, with a warning", {
  cases <- list(c("chr1", "1"), c("CHR2", "2"), c("chrX", "X"), c("x", "X"), c("chrM", "MT"),
                c("M", "MT"), c("MT", "MT"), c("chr10_random", "10_random"), c("23", "23"))
  for (cs in cases) expect_identical(ordix:::normalizeChromosome(cs[1]), cs[2])
  expect_warning(m <- ordix:::matchChromosomes(c("chr1", "chr2"), c("1", "2", "3"), "`a`", "`b`"),
                 "\"chr1\" and \"1\"")
  expect_identical(m$a, c("1", "2"))
  expect_silent(ordix:::matchChromosomes(c("1", "2"), c("1", "3"), "`a`", "`b`"))
})

# ---- result files against a hostile world ---------------------------------

hostileFixture <- function(nSnp = 300, nResp = 4, names = NULL) {
  set.seed(7)
  n <- 60
  g <- matrix(sample(0:2, n * nSnp, TRUE), n, dimnames = list(NULL, sprintf("rs%04d", 1:nSnp)))
  y <- matrix(rnorm(n * nResp), n)
  colnames(y) <- if (is.null(names)) sprintf("r%d", 1:nResp) else names
  list(y = y, g = g)
}

# every file of a folder, dot files (the temporaries) included
folderFiles <- function(dir) list.files(dir, all.files = TRUE, no.. = TRUE, recursive = TRUE)

test_that("a scan stopped while writing leaves the earlier file whole and no temporary", {
  skip_if_not_installed("callr")
  # each case stops the child at a different phase: while blocks are staged,
  # and while the final table is written
  # and while a cis table is streamed
  phases <- list(staging = quote(ordix:::stageHits), writing = quote(ordix:::appendTable),
                 cis = quote(ordix:::appendTable))
  for (phase in names(phases)) {
    dir <- tempfile("interrupt")
    dir.create(dir)
    path <- file.path(dir, "hits.tsv")
    writeLines("earlier", path)
    child <- callr::r_bg(function(path, fn, libs, cis) {
      .libPaths(libs)
      fx <- list(y = matrix(rnorm(60 * 4), 60), g = matrix(sample(0:2, 60 * 300, TRUE), 60))
      # cis: all pairs in one call, whose rows are written at once
      if (cis) options(ordix.blockBytes = 8 * 32 * 61)
      # the second call of the phase (the first of a cis scan's) waits here
      # for the interrupt
      calls <- 0
      trace(fn, exit = function() {
        calls <<- calls + 1
        if (calls == if (cis) 1 else 2) {
          file.create(file.path(dirname(path), "ready"))
          Sys.sleep(60)
        }
      }, print = FALSE, where = asNamespace("ordix"))
      if (cis) {
        snps <- data.frame(snp = paste0("snp", 1:300), chr = "1", pos = 1:300)
        genes <- data.frame(response = paste0("response", 1:4), chr = "1", start = 1:4,
                            end = 1:4)
        ordix::jtScan(fx$y, fx$g, snpPositions = snps, responsePositions = genes,
                      cisDistance = 1e9, file = path, exact = FALSE)
      } else {
        ordix::jtScan(fx$y, fx$g, threshold = 1, file = path, blockSize = 20)
      }
    }, args = list(path = path, fn = as.character(phases[[phase]])[3], libs = .libPaths(),
                   cis = phase == "cis"))
    ready <- file.path(dir, "ready")
    for (i in 1:600) if (!file.exists(ready) && child$is_alive()) Sys.sleep(0.05)
    expect_true(file.exists(ready), info = phase)
    # a temporary was being written when the interrupt came
    expect_gt(length(setdiff(folderFiles(dir), c("hits.tsv", "ready"))), 0)
    child$interrupt()
    child$wait(10000)
    expect_false(child$is_alive())
    expect_identical(readLines(path), "earlier", info = phase)
    expect_identical(sort(folderFiles(dir)), c("hits.tsv", "ready"), info = phase)
  }
})

test_that("a full disk is an error that leaves the earlier file whole and no temporary", {
  dir <- tempfile("tinyfs")
  dir.create(dir)
  mounted <- Sys.info()[["sysname"]] == "Linux" && identical(unname(Sys.info()[["effective_user"]]), "root") &&
    suppressWarnings(system2("mount", c("-t", "tmpfs", "-o", "size=64k", "tmpfs", dir),
                             stdout = FALSE, stderr = FALSE)) == 0
  if (!mounted) skip("a 64 KB file system could not be mounted here (needs root on Linux)")
  on.exit(system2("umount", dir), add = TRUE)
  # many rows fail while staged; fewer fail while the table is written; a
  # cis table streamed to a file fails in its rows
  big <- hostileFixture(nSnp = 1500, nResp = 8)
  mid <- hostileFixture(nSnp = 300, nResp = 4)
  pos <- data.frame(snp = colnames(big$g), chr = "1", pos = seq_len(ncol(big$g)) * 10)
  genes <- data.frame(response = colnames(big$y), chr = "1", start = 1, end = 2)
  cases <- list(
    staging = function(path) jtScan(big$y, big$g, threshold = 1, file = path),
    writing = function(path) jtScan(mid$y, mid$g, threshold = 1, file = path),
    gzip = function(path) jtScan(big$y, big$g, threshold = 1, file = paste0(path, ".gz")),
    cis = function(path) jtScan(big$y, big$g, snpPositions = pos, responsePositions = genes,
                                cisDistance = 1e9, file = path))
  for (case in names(cases)) {
    path <- file.path(dir, "out.tsv")
    earlier <- c(path, paste0(path, ".gz"))
    for (f in earlier) writeLines("earlier", f)
    expect_error(cases[[case]](path), "failed", info = case)
    for (f in earlier) expect_identical(readLines(f), "earlier", info = case)
    expect_identical(sort(folderFiles(dir)), sort(basename(earlier)), info = case)
  }
})

test_that("two scans writing one path at once leave one whole table", {
  skip_if_not_installed("callr")
  dir <- tempfile("race")
  dir.create(dir)
  path <- file.path(dir, "hits.tsv")
  run <- function(seed, path, libs) {
    .libPaths(libs)
    set.seed(seed)
    y <- matrix(rnorm(60 * 6), 60)
    g <- matrix(sample(0:2, 60 * 4000, TRUE), 60)
    h <- ordix::jtScan(y, g, threshold = 1, file = path, blockSize = 100)
    h$nHits
  }
  kids <- lapply(1:2, function(s) callr::r_bg(run, list(seed = s, path = path, libs = .libPaths())))
  for (k in kids) k$wait(60000)
  counts <- vapply(kids, function(k) k$get_result(), 0)
  back <- read.delim(path, stringsAsFactors = FALSE)
  # whole: exactly the rows of one scan, its last row complete
  expect_true(nrow(back) %in% counts)
  expect_false(anyNA(back$FDR))
  expect_identical(folderFiles(dir), "hits.tsv")
})

test_that("a result refuses a file that has changed since it was written", {
  dir <- tempfile("stamp")
  dir.create(dir)
  path <- file.path(dir, "hits.tsv")
  a <- hostileFixture()
  b <- hostileFixture(nSnp = 50)
  first <- jtScan(a$y, a$g, threshold = 0.5, file = path)
  expect_equal(nrow(as.data.frame(first)), first$nHits)
  second <- jtScan(b$y, b$g, threshold = 0.5, file = path)
  for (fn in list(as.data.frame, summary, function(x) capture.output(print(x, n = 3)))) {
    expect_error(fn(first), "has changed since it was written")
  }
  expect_equal(nrow(as.data.frame(second)), second$nHits)
  unlink(path)
  expect_error(as.data.frame(second), "no longer exists")
})

test_that("names come back from every file format exactly as they were", {
  hostile <- c("0101", "NA", "a\"b", "1e5", " pad ", "TRUE", "a\tb", "-", "NaN", "\"q\"")
  fx <- hostileFixture(nSnp = 40, nResp = length(hostile), names = hostile)
  colnames(fx$g)[1:length(hostile)] <- rev(hostile)
  mem <- jtScan(fx$y, fx$g, threshold = 1)
  formats <- c("hits.tsv", "hits.tsv.gz", if (requireNamespace("nanoparquet", quietly = TRUE)) "hits.parquet")
  for (name in formats) {
    dir <- tempfile("names")
    dir.create(dir)
    h <- jtScan(fx$y, fx$g, threshold = 1, file = file.path(dir, name))
    back <- as.data.frame(h)
    expect_identical(back$response, mem$hits$response, info = name)
    expect_identical(back$snp, mem$hits$snp, info = name)
    # doubles exactly; an integral column (J) reads back from text as integer
    other <- setdiff(names(back), "J")
    expect_identical(back[other], mem$hits[other], info = name)
    expect_equal(back$J, mem$hits$J, info = name)
    expect_identical(summary(h)$hits, summary(mem)$hits, info = name)
  }
})

test_that("doubles come back identical from text tables, whatever reads them", {
  # values whose 15 digits (fwrite's) or shortest decimal lie near the end of
  # their rounding interval, where a long double parser errs, and the ends
  # of the range
  hard <- c(5.1693757339673415e-308, -2.3841577145172548, 0.17417359727829199,
            -0.71966653021637506, 8.97929821212592e+75, 0.1, 1 / 3, 1e-300, 5e-324,
            3 * 2^-1074, .Machine$double.xmin, .Machine$double.xmax, pnorm(-37),
            1 + 2^-52, 2^60, -0.5, 0, NA, Inf, -Inf)
  set.seed(11)
  drawn <- c(runif(300), exp(rnorm(300, 0, 150)), 10^runif(100, -323, -307), rnorm(300))
  z <- c(hard, drawn[is.finite(drawn)])
  tab <- data.frame(snp = rep_len(c("a\"b", "NA", "1e5"), length(z)), J = seq_along(z) * 1.0,
                    z = z, p.value = ifelse(is.finite(z), abs(z) / (1 + abs(z)), z),
                    stringsAsFactors = FALSE)
  plainJ <- function(path) {
    txt <- data.table::fread(path, sep = "\t", colClasses = "character", na.strings = NULL)$J
    identical(txt, as.character(seq_along(z)))
  }
  for (name in c("t.tsv", "t.tsv.gz")) {
    path <- file.path(tempfile("exact"), name)
    dir.create(dirname(path))
    w <- ordix:::openTableFile(path)
    ordix:::appendTable(w, tab[1:7, ])
    ordix:::appendTable(w, tab[-(1:7), ], flush = TRUE)
    stamp <- ordix:::closeTableFile(w)
    back <- ordix:::readTableFiles(list(stamp), character = "snp")
    # every column as written, whole-number doubles (J) as doubles too
    expect_identical(back, tab, info = name)
    viaFread <- data.table::fread(path, sep = "\t", na.strings = "", data.table = FALSE,
                                  colClasses = list(character = "snp"))
    expect_identical(viaFread$z, tab$z, info = name)
    expect_identical(viaFread$p.value, tab$p.value, info = name)
    viaDelim <- read.delim(path, na.strings = "", colClasses = c(snp = "character"))
    expect_identical(viaDelim[c("z", "p.value")], tab[c("z", "p.value")], info = name)
    # integral doubles are written by fwrite as they were
    expect_true(plainJ(path), info = name)
  }
  # chunk by chunk, the command line's way (NA as "NA", names quoted only
  # where they must be)
  path <- tempfile(fileext = ".tsv.gz")
  ordix:::fwriteExact(tab, path, sep = "\t", na = "NA", compress = "gzip", chunkRows = 9L)
  back <- read.delim(path, colClasses = c(snp = "character"), na.strings = "NA")
  expect_identical(back$z, tab$z)
  expect_identical(back$p.value, tab$p.value)
  expect_identical(data.table::fread(path, data.table = FALSE)$z, tab$z)
  # the command line's own writer
  ordix:::cliWrite(tab, path)
  back <- read.delim(gzfile(path), colClasses = c(snp = "character"), na.strings = "NA")
  expect_identical(back[c("z", "p.value")], tab[c("z", "p.value")])
})

test_that("a Parquet table appended in many parts reads back whole, a row group per part", {
  skip_if_not_installed("nanoparquet")
  set.seed(3)
  part <- function(n) {
    data.frame(response = sample(c("g1", "NA", "0101"), n, TRUE), snp = sprintf("rs%d", seq_len(n)),
               n = sample.int(100L, n, TRUE), z = c(NA, rnorm(n - 1L)), stringsAsFactors = FALSE)
  }
  parts <- lapply(c(7L, 60000L, 3L, 60001L), part)
  path <- file.path(tempfile("pq"), "t.parquet")
  dir.create(dirname(path))
  w <- ordix:::openTableFile(path)
  for (p in parts) ordix:::appendTable(w, p, flush = TRUE)
  stamp <- ordix:::closeTableFile(w)
  back <- ordix:::readTableFiles(list(stamp))
  want <- do.call(rbind, parts)
  rownames(want) <- NULL
  expect_equal(back, want, ignore_attr = TRUE)
  expect_identical(back$response, want$response)
  # the earlier rows are never read back and written again
  groups <- nanoparquet::read_parquet_metadata(path)$row_groups
  expect_identical(as.numeric(groups$num_rows), c(7, 60000, 3, 60001))
})

# ---- the native text writer ------------------------------------------------

# a table of every kind of value the writer formats: names to quote (a quote,
# a tab, a line end, NA), integral doubles (fwrite's own text, exponent form
# where shorter), doubles that need all 17 digits, non-finite values, NA in
# every type, a factor
writerFixture <- function(n = 3000L) {
  set.seed(12)
  z <- c(5.1693757339673415e-308, 0.1, 1 / 3, NA, Inf, -Inf, NaN, 5e-324, -0.5,
         rnorm(n - 9L))
  data.frame(snp = rep_len(c("a\"b", "NA", "1e5", "x\ny", NA, "a\tb", ""), n),
             J = seq_len(n) * 1.0,
             big = rep_len(c(1e5, 120, 1.2e7, -3e5, 0, 10000, NA, NaN, Inf, 123456, 1e14), n),
             z = z, i = rep_len(c(1L, NA, -5L, .Machine$integer.max), n),
             l = rep_len(c(TRUE, NA, FALSE), n),
             f = factor(rep_len(c("u", "v\"", NA), n)), stringsAsFactors = FALSE)
}

writeInParts <- function(path, parts, pool = ordix:::tablePool()) {
  w <- ordix:::openTableFile(path, pool)
  for (p in parts) ordix:::appendTable(w, p$part, rows = p$rows)
  ordix:::closeTableFile(w)
}

test_that("the text writer writes what fwriteExact() writes, on any thread count", {
  tab <- writerFixture()
  dir <- tempfile("writer")
  dir.create(dir)
  # the table as the R writer makes it: every name quoted, NA as ""
  ref <- file.path(dir, "ref.tsv")
  ordix:::fwriteExact(tab, ref, sep = "\t", na = "", quote = TRUE, qmethod = "double")
  want <- readBin(ref, "raw", file.size(ref))
  # the rows cut into blocks of several sizes, some long enough for every
  # thread, one empty
  cuts <- c(0L, 7L, 7L, 9L, 2100L, 3000L)
  parts <- lapply(seq_along(cuts)[-1L], function(k) {
    list(part = tab[seq.int(cuts[k - 1L] + 1L, length.out = cuts[k] - cuts[k - 1L]), ], rows = NULL)
  })
  for (threads in c(1L, 4L)) {
    for (name in c("t.tsv", "t.tsv.gz")) {
      path <- file.path(dir, paste0(threads, name))
      stamp <- writeInParts(path, parts, ordix:::tablePool(threads))
      con <- gzfile(path, "rb")  # reads plain files too
      got <- readBin(con, "raw", 10 * length(want))
      close(con)
      expect_identical(got, want, info = paste(threads, name))
      # a name holding a line end spans two lines: the row count still holds
      back <- ordix:::readTableFiles(list(stamp), character = c("snp", "f"))
      expect_identical(back[c("snp", "J", "big", "z", "i", "l")],
                       tab[c("snp", "J", "big", "z", "i", "l")], info = paste(threads, name))
      expect_identical(back$f, as.character(tab$f), info = paste(threads, name))
    }
  }
  # a table of no rows is its header, as fwrite writes it
  empty <- file.path(dir, "empty.tsv")
  ordix:::closeTableFile(ordix:::openTableFile(empty), tab[0, ])
  ordix:::fwriteExact(tab[0, ], ref, sep = "\t", na = "", quote = TRUE, qmethod = "double")
  expect_identical(readLines(empty), readLines(ref))
})

test_that("a reused chunk is written up to its row count, and files of one pool stay apart", {
  tab <- writerFixture(5000L)
  dir <- tempfile("chunk")
  dir.create(dir)
  formats <- c(".tsv", ".tsv.gz", if (requireNamespace("nanoparquet", quietly = TRUE)) ".parquet")
  for (ext in formats) {
    pool <- ordix:::tablePool(3L)
    paths <- file.path(dir, paste0(c("a", "b"), ext))
    ws <- lapply(paths, ordix:::openTableFile, pool = pool)
    # one chunk of fixed capacity, refilled before every call: each file
    # takes its own runs of the table, interleaved, a run only the chunk's
    # first rows; long runs go out at once, short ones are held
    chunk <- tab[seq_len(4096L), ]
    runs <- list(c(1, 3), c(2, 4000), c(1, 0), c(2, 1), c(1, 4096), c(2, 600), c(1, 299))
    at <- 0L
    want <- list(integer(0), integer(0))
    for (r in runs) {
      rows <- seq.int(at + 1L, length.out = r[2L])
      for (col in names(chunk)) chunk[[col]][seq_along(rows)] <- tab[[col]][rows]
      ordix:::appendTable(ws[[r[1L]]], chunk, rows = r[2L])
      want[[r[1L]]] <- c(want[[r[1L]]], rows)
      at <- at + r[2L]
    }
    for (k in 1:2) {
      stamp <- ordix:::closeTableFile(ws[[k]])
      back <- ordix:::readTableFiles(list(stamp), character = c("snp", "f"))
      expected <- tab[want[[k]], ]
      expected$f <- as.character(expected$f)
      rownames(expected) <- NULL
      if (ext == ".parquet") {
        # Parquet keeps the factor
        back$f <- as.character(back$f)
      }
      expect_identical(back, expected, info = paste(ext, k))
    }
  }
})

test_that("a text write that fails is an error naming the file", {
  dir <- tempfile("gone")
  dir.create(dir)
  path <- file.path(dir, "t.tsv")
  w <- ordix:::openTableFile(path)
  expect_true(file.exists(w$tmp))
  # the folder taken away under the writer: the next write cannot open the file
  unlink(dir, recursive = TRUE)
  tab <- writerFixture(30000L)
  expect_error({
    ordix:::appendTable(w, tab)
    ordix:::closeTableFile(w)
  }, sprintf("writing \"%s\" failed", path), fixed = TRUE)
  ordix:::discardTableFile(w)
  expect_error(ordix:::openTableFile(path), "failed: the file could not be created")
  # a file that holds less than was written (cut under the writer, as a
  # full disk may leave it) is refused when it is closed, and left nowhere
  dir.create(dir)
  tab <- writerFixture(60000L)
  for (name in c("t.tsv", "t.tsv.gz")) {
    path <- file.path(dir, name)
    w <- ordix:::openTableFile(path)
    ordix:::appendTable(w, tab)  # long enough to be written at once
    size <- file.size(w$tmp)
    expect_gt(size, 1000)
    b <- readBin(w$tmp, "raw", size)
    writeBin(b[seq_len(size - 10)], w$tmp)
    expect_error(ordix:::closeTableFile(w), "rows were written but the file holds less",
                 info = name)
    ordix:::discardTableFile(w)
    expect_false(file.exists(path))
  }
  expect_identical(folderFiles(dir), character(0))
})
