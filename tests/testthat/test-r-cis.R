# cis scans: the pair set against a plain window check, the statistics
# against the all-pairs scan, and refusals of bad positions.

cisFixture <- function() {
  set.seed(31)
  n <- 120
  nSnp <- 200
  snps <- data.frame(snp = sprintf("rs%03d", 1:nSnp), chr = rep(c("1", "2", "X"), length.out = nSnp),
                     pos = round(runif(nSnp, 0, 5e6)), stringsAsFactors = FALSE)
  snps$pos[2] <- snps$pos[5]  # equal positions
  snps$pos[4] <- 1.3e6        # inside the span of gene2, which it drives
  genes <- data.frame(response = paste0("gene", 1:9), chr = c("1", "1", "2", "X", "2", "1", "3", "X", "1"),
                      start = c(1e6, 1.2e6, 3e6, 0, 4.9e6, 2e6, 1e6, 2.5e6, 4e6), stringsAsFactors = FALSE)
  genes$end <- genes$start + c(1e4, 5e5, 0, 2e5, 1e5, 0, 1e3, 1e4, 2e6)
  g <- matrix(sample(0:2, n * nSnp, TRUE), n, nSnp, dimnames = list(NULL, snps$snp))
  g[sample(length(g), 300)] <- NA
  y <- matrix(rnorm(n * 9), n, 9, dimnames = list(NULL, genes$response))
  y[sample(length(y), 40)] <- NA
  y[, 2] <- y[, 2] + g[, "rs004"]
  # rows shuffled: ids are matched, not taken in order
  list(y = y, g = g, snps = snps[sample(nSnp), ], genes = genes[9:1, ])
}

test_that("cis pairs are the SNPs within the distance, with the all-pairs statistics", {
  fx <- cisFixture()
  d <- 5e5
  fit <- jtScan(fx$y, fx$g, snpPositions = fx$snps, responsePositions = fx$genes,
                cisDistance = d, exact = FALSE)
  hits <- as.data.frame(fit)
  # plain window check over every pair
  sp <- fx$snps[match(colnames(fx$g), fx$snps$snp), ]
  gp <- fx$genes[match(colnames(fx$y), fx$genes$response), ]
  want <- do.call(rbind, lapply(seq_len(nrow(gp)), function(r) {
    dist <- ifelse(sp$pos < gp$start[r], sp$pos - gp$start[r],
                   ifelse(sp$pos > gp$end[r], sp$pos - gp$end[r], 0))
    s <- which(sp$chr == gp$chr[r] & abs(dist) <= d)
    if (length(s)) data.frame(response = gp$response[r], snp = sp$snp[s], distance = dist[s])
  }))
  key <- function(h) paste(h$response, h$snp)
  expect_setequal(key(hits), key(want))
  expect_equal(hits$distance, want$distance[match(key(hits), key(want))])
  all <- jtScan(fx$y, fx$g, raw = TRUE, exact = FALSE)
  at <- cbind(hits$snpIndex, match(hits$response, colnames(fx$y)))
  expect_identical(hits$snp, colnames(fx$g)[hits$snpIndex])
  expect_equal(hits$z, all$statistic[at])
  expect_equal(hits$J, all$raw[at])
  expect_equal(hits$p.value, all$p.value[at])
  expect_equal(hits$n, vapply(seq_len(nrow(at)), function(i)
    sum(!is.na(fx$g[, at[i, 1]]) & !is.na(fx$y[, at[i, 2]])), 0L))
  expect_equal(fit$nTests, sum(!is.na(hits$z)))
  expect_equal(unname(fit$responseTests), tabulate(match(hits$response[!is.na(hits$z)], colnames(fx$y)), 9))
  expect_equal(hits$FDR, p.adjust(hits$p.value, "BH"))
  expect_identical(fit$mode, "hits")
  expect_output(print(fit, n = 2),
                sprintf("cis scan (window 500,000 bp): %d testable pairs", fit$nTests), fixed = TRUE)
  # ordered by the responses' windows (chromosome, then start), then SNP position
  o <- order(gp$chr, gp$start, method = "radix")
  expect_identical(unique(hits$response), intersect(gp$response[o], hits$response))
  expect_false(is.unsorted(hits$snpPos[hits$response == "gene9"]))
  expect_identical(hits$snpChr, sp$chr[hits$snpIndex])
  # a threshold keeps the FDR of the whole cis scan
  sig <- as.data.frame(jtScan(fx$y, fx$g, snpPositions = fx$snps, responsePositions = fx$genes,
                              cisDistance = d, exact = FALSE, threshold = 0.05))
  expect_identical(sig, `rownames<-`(hits[hits$p.value <= 0.05, ], NULL))
  expect_identical(sig$distance[sig$response == "gene2" & sig$snp == "rs004"], 0)
})

test_that("cis p-values are exact for small untied samples as in an all-pairs scan", {
  fx <- cisFixture()
  y <- fx$y[1:50, ]
  g <- fx$g[1:50, ]
  fit <- as.data.frame(jtScan(y, g, snpPositions = fx$snps, responsePositions = fx$genes))
  all <- jtScan(y, g)
  expect_equal(fit$p.value, all$p.value[cbind(fit$snpIndex, match(fit$response, colnames(y)))])
})

test_that("bad positions are refused naming the argument", {
  fx <- cisFixture()
  run <- function(snps = fx$snps, genes = fx$genes, d = 1e6)
    jtScan(fx$y, fx$g, snpPositions = snps, responsePositions = genes, cisDistance = d)
  badPos <- fx$snps
  badPos$pos <- as.character(badPos$pos)
  naPos <- fx$snps
  naPos$pos[3] <- NA
  dup <- rbind(fx$snps, fx$snps[1, ])
  extra <- rbind(fx$genes, data.frame(response = "nope", chr = "1", start = 1, end = 2))
  backwards <- fx$genes
  backwards$end[1] <- backwards$start[1] - 1
  cases <- list(
    list(quote(run(snps = fx$snps[-(1:4), ])), "`snpPositions` has no row for SNP columns of `genotype`"),
    list(quote(run(genes = extra)), "`responsePositions` has ids that are not columns of `response`: \"nope\""),
    list(quote(run(snps = dup)), sprintf("`snpPositions` lists \"%s\" more than once", fx$snps$snp[1])),
    list(quote(run(snps = badPos)), "`snpPositions` column 3 (pos) must hold finite numeric positions, not character"),
    list(quote(run(snps = naPos)), "`snpPositions` column 3 (pos) must hold finite numeric positions, without NA"),
    list(quote(run(d = -1)), "`cisDistance` must be a single number >= 0 (base pairs), not -1"),
    list(quote(run(genes = backwards)), "`responsePositions` has an end before its start"),
    list(quote(run(genes = fx$genes[1:3])), "`responsePositions` must be a data frame with columns"),
    list(quote(jtScan(fx$y, fx$g, snpPositions = fx$snps)), "a cis scan needs both"),
    list(quote(jtScan(fx$y, fx$g, top = 2, snpPositions = fx$snps, responsePositions = fx$genes)),
         "`top` does not apply to a cis scan"))
  for (k in cases) {
    expect_error(eval(k[[1]]), k[[2]], fixed = TRUE)
  }
})

test_that("position ids are refused as anyDuplicated() and anyNA() find them, in any encoding", {
  u <- "caf\u00e9"
  latin <- iconv(u, "UTF-8", "latin1")
  native <- `Encoding<-`(u, "unknown")
  bytes <- `Encoding<-`(u, "bytes")
  ascii <- sprintf("rs%d", 1:5000)
  # the same text in two encodings is one id; "bytes" only equals "bytes"
  cases <- list(ascii, c(ascii, "rs17"), c(u, ascii, latin), c(latin, u), c(u, native),
                c(native, "rs1", latin), c(latin, "rs1"), c(u, bytes), c(bytes, "rs1", bytes),
                c(bytes, "rs1", u, latin), character(0), "rs1", c("rs1", u, "x", latin, "rs1"),
                as.character(c(1:3000, 17L)))
  for (k in seq_along(cases)) {
    expect_identical(ordix:::anyDuplicatedIds(cases[[k]]), anyDuplicated(cases[[k]]), info = k)
  }
  # matched as match() matches them, NA (absent or missing) included
  pairs <- list(list(c("rs2", latin, NA, "rs9"), c("rs9", NA, u, "rs2")), list(c(native, "x"), c("x", u)),
                list(c(bytes, "x"), c("x", bytes, u)), list(c(u, "x"), c("x", bytes)),
                list(character(0), "a"), list("a", character(0)), list(c("a", "a"), c("b", "a", "a")),
                list(ascii, rev(ascii)), list(as.character(1:3000), as.character(3000:1)))
  for (k in seq_along(pairs)) {
    expect_identical(ordix:::matchIds(pairs[[k]][[1]], pairs[[k]][[2]]),
                     match(pairs[[k]][[1]], pairs[[k]][[2]]), info = k)
  }
  # long enough to be hashed on threads: the same places on any count
  set.seed(8)
  long <- sprintf("id%d", sample(3e5))
  twice <- replace(long, c(2e5, 2.5e5, 2.9e5), long[c(7e4, 10, 1)])
  table <- c(long[1:2e5], rev(long))
  x <- c(sample(long, 1e5), "absent", NA, u)
  for (threads in c(1L, 2L, 7L)) {
    expect_identical(ordix:::anyDuplicatedIds(long, threads), 0L, info = threads)
    expect_identical(ordix:::anyDuplicatedIds(twice, threads), anyDuplicated(twice), info = threads)
    expect_identical(ordix:::anyDuplicatedIds(c(twice, latin), threads), 200000L, info = threads)
    expect_identical(ordix:::matchIds(x, table, threads), match(x, table), info = threads)
    expect_identical(ordix:::matchIds(c(x, u), c(table, latin), threads),
                     match(c(x, u), c(table, latin)), info = threads)
  }
  # a table in another order is put in the names' order as `[.data.frame` puts it
  tab <- ordix:::positionTable(data.frame(snp = c(u, "rs1", "rs7"), chr = c("1", "2", "1"),
                                          pos = c(5L, 1L, 3L)), "snpPositions", c("snp", "chr", "pos"))
  for (names in list(c("rs7", latin, "rs1"), c(u, "rs1", "rs7"), c("rs1", "rs7", u))) {
    expect_identical(ordix:::matchPositions(tab, names, "snpPositions", "SNPs"),
                     tab[match(names, tab$id), , drop = FALSE])
  }
  # and the scan's messages name the ids
  fx <- cisFixture()
  run <- function(snps = fx$snps, genes = fx$genes)
    jtScan(fx$y, fx$g, snpPositions = snps, responsePositions = genes, cisDistance = 1e6)
  withIds <- function(tab, at, ids) {
    tab[[1L]][at] <- ids
    tab
  }
  four <- withIds(fx$snps, 1:8, rep(fx$snps$snp[1:4], 2))
  errors <- list(
    list(withIds(fx$snps, 1:2, c(u, latin)), NULL,
         sprintf("`snpPositions` lists \"%s\" more than once; give each id one row", u)),
    list(four, NULL, sprintf("`snpPositions` lists %s and 1 more more than once",
                             paste0("\"", fx$snps$snp[1:3], "\"", collapse = ", "))),
    list(withIds(fx$snps, 5, NA), NULL, "`snpPositions` has missing ids in its first column"),
    list(withIds(fx$snps, c(4, 9), NA), withIds(fx$genes, 2, fx$genes$response[1]),
         "`snpPositions` has missing ids in its first column"),
    list(NULL, withIds(fx$genes, 2, fx$genes$response[1]),
         sprintf("`responsePositions` lists \"%s\" more than once", fx$genes$response[1])),
    list(NULL, withIds(fx$genes, 3, NA), "`responsePositions` has missing ids in its first column"))
  for (k in seq_along(errors)) {
    e <- errors[[k]]
    expect_error(run(snps = if (!is.null(e[[1]])) e[[1]] else fx$snps,
                     genes = if (!is.null(e[[2]])) e[[2]] else fx$genes), e[[3]], fixed = TRUE,
                 info = k)
  }
})

test_that("blank names are told from the others however the empty string was made", {
  empty <- list("", enc2utf8(""), substr("abc", 1, 0), rawToChar(raw(0)),
                iconv("", "UTF-8", "latin1"), `Encoding<-`("", "bytes"), sub("a", "", "a"),
                sprintf("%s", ""), strtrim("abc", 0))
  x <- c("a", unlist(empty), NA, " ", "caf\u00e9", "NA", "b")[c(1, 2, 13, 3:12, 14:15, 4)]
  expect_identical(.Call(ordix:::ordix_blankNames, x), which(is.na(x) | !nzchar(x)))
  expect_identical(ordix:::filledNames(x, "snp", length(x)),
                   ifelse(is.na(x) | !nzchar(x), paste0("snp", seq_along(x)), x))
})

test_that("cis files read back as the in-memory table, whole or per chromosome", {
  fx <- cisFixture()
  args <- list(fx$y, fx$g, snpPositions = fx$snps, responsePositions = fx$genes,
               cisDistance = 2e6, exact = FALSE)
  mem <- do.call(jtScan, args)$hits
  # a streamed table has no FDR: it would need every p-value of the scan
  want <- mem[names(mem) != "FDR"]
  formats <- c("cis.tsv", "cis.tsv.gz", if (requireNamespace("nanoparquet", quietly = TRUE)) "cis.parquet")
  # one SNP tile per genotype block: long runs are read block by block
  old <- options(ordix.blockBytes = 8 * 32 * (nrow(fx$y) + 1))
  on.exit(options(old), add = TRUE)
  expect_identical(do.call(jtScan, args)$hits, mem)
  for (name in formats) for (perChr in c(FALSE, TRUE)) {
    info <- sprintf("%s, perChromosome %s", name, perChr)
    dir <- tempfile("cisfiles")
    dir.create(dir)
    fit <- do.call(jtScan, c(args, list(file = file.path(dir, name), perChromosome = perChr,
                                        threads = 2)))
    ext <- sub("^cis", "", name)
    files <- if (perChr) file.path(dir, paste0("cis.", c("1", "2", "X"), ext)) else file.path(dir, name)
    expect_identical(fit$file, files, info = info)
    expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)), sort(basename(files)),
                     info = info)
    expect_equal(fit$nHits, nrow(mem), info = info)
    expect_equal(fit$responseTests, do.call(jtScan, args)$responseTests, info = info)
    # read back exactly: the same doubles, integers and names
    expect_identical(as.data.frame(fit), want, info = info)
    if (perChr) {
      one <- ordix:::readTableFiles(list(ordix:::fileStamp(files[2])))
      expect_identical(unique(one$snpChr), "2", info = info)
    }
  }
  # a threshold keeps the cis pairs below it in the files too
  dir <- tempfile("cisfiles")
  dir.create(dir)
  sig <- do.call(jtScan, c(args, list(threshold = 0.2, file = file.path(dir, "sig.tsv"))))
  below <- want[!is.na(want$p.value) & want$p.value < 0.2, ]
  rownames(below) <- NULL
  expect_identical(as.data.frame(sig), below)
})

test_that("a trans scan tests exactly the pairs outside the cis windows", {
  fx <- cisFixture()
  d <- 5e5
  all <- jtScan(fx$y, fx$g, raw = TRUE, exact = FALSE)
  sp <- fx$snps[match(colnames(fx$g), fx$snps$snp), ]
  gp <- fx$genes[match(colnames(fx$y), fx$genes$response), ]
  # brute force: every pair, its window checked in plain R
  cisPair <- outer(seq_len(nrow(sp)), seq_len(nrow(gp)), function(s, r) {
    dist <- ifelse(sp$pos[s] < gp$start[r], sp$pos[s] - gp$start[r],
                   ifelse(sp$pos[s] > gp$end[r], sp$pos[s] - gp$end[r], 0))
    sp$chr[s] == gp$chr[r] & abs(dist) <= d
  })
  t <- 0.3
  testable <- !is.na(all$p.value)
  keep <- which(!cisPair & testable & all$p.value < t, arr.ind = TRUE)
  keep <- keep[order(keep[, 1], keep[, 2]), , drop = FALSE]
  nTrans <- sum(!cisPair & testable)
  both <- jtScan(fx$y, fx$g, snpPositions = fx$snps, responsePositions = fx$genes,
                 cisDistance = d, exact = FALSE, scope = "both", threshold = c(trans = t))
  trans <- jtScan(fx$y, fx$g, snpPositions = fx$snps, responsePositions = fx$genes,
                  cisDistance = d, exact = FALSE, scope = "trans", threshold = t)
  expect_identical(both$trans$hits, trans$hits)
  h <- trans$hits
  expect_identical(cbind(h$snpIndex, match(h$response, colnames(fx$y))), unname(keep))
  expect_identical(h$z, unname(all$statistic[keep]))
  expect_equal(trans$nTests, nTrans)
  expect_equal(unname(trans$responseTests), unname(colSums(!cisPair & testable)))
  # BH over the trans tests alone: exact wherever it is at most the threshold
  fdr <- all$p.value
  fdr[] <- NA
  fdr[!cisPair & testable] <- p.adjust(all$p.value[!cisPair & testable], "BH")
  exactFdr <- h$FDR <= t
  expect_gt(sum(exactFdr), 0)
  expect_equal(h$FDR[exactFdr], unname(fdr[keep])[exactFdr])
  expect_identical(h$snpChr, sp$chr[h$snpIndex])
  expect_identical(h$responsePos, gp$start[match(h$response, gp$response)])
  expect_identical(names(h)[10:13], c("snpChr", "snpPos", "responseChr", "responsePos"))
  # the cis part of the same call is the cis scan, with its own tests
  expect_identical(both$cis$hits, jtScan(fx$y, fx$g, snpPositions = fx$snps,
                                         responsePositions = fx$genes, cisDistance = d,
                                         exact = FALSE)$hits)
  expect_equal(both$cis$nTests + trans$nTests, sum(testable))
  expect_identical(trans$snpMap$chr, sp$chr)
  # a trans table to a file reads back the same
  path <- file.path(tempfile("trans"), "trans.tsv.gz")
  dir.create(dirname(path))
  onFile <- jtScan(fx$y, fx$g, snpPositions = fx$snps, responsePositions = fx$genes,
                   cisDistance = d, exact = FALSE, scope = "trans", threshold = t, file = path)
  expect_identical(as.data.frame(onFile), h)
  cases <- list(
    list(quote(jtScan(fx$y, fx$g, snpPositions = fx$snps, responsePositions = fx$genes,
                      scope = "trans")), "a trans scan lists the pairs below `threshold`"),
    list(quote(jtScan(fx$y, fx$g, snpPositions = fx$snps, responsePositions = fx$genes,
                      scope = "both", threshold = 0.1, file = "x.tsv")), "must name its parts"),
    list(quote(jtScan(fx$y, fx$g, scope = "trans")), "`scope` needs `snpPositions`"),
    list(quote(jtScan(fx$y, fx$g, snpPositions = fx$snps, responsePositions = fx$genes,
                      perChromosome = TRUE)), "`perChromosome` needs `file`"))
  for (k in cases) expect_error(eval(k[[1]]), k[[2]], fixed = TRUE)
})

test_that("cis edge cases: naming styles, no shared chromosome, missing chromosomes, counts", {
  fx <- cisFixture()
  run <- function(snps = fx$snps, genes = fx$genes, ...)
    jtScan(fx$y, fx$g, snpPositions = snps, responsePositions = genes, cisDistance = 5e5,
           exact = FALSE, ...)
  ref <- run()
  ucsc <- fx$snps
  ucsc$chr <- paste0("chr", ucsc$chr)
  expect_warning(styled <- run(snps = ucsc), "\"chr1\" and \"1\"")
  expect_identical(styled$hits, ref$hits)
  # no chromosome in common: an empty table of the usual columns, and why
  other <- fx$genes
  other$chr <- paste0("scaffold", seq_len(nrow(other)))
  expect_warning(none <- run(genes = other),
                 "share no chromosome (SNPs on \"1\", \"2\", \"X\"; responses on \"scaffold1\"",
                 fixed = TRUE)
  expect_identical(names(none$hits), names(ref$hits))
  expect_identical(nrow(none$hits), 0L)
  expect_equal(none$nTests, 0)
  for (name in c("a.tsv", "a.tsv.gz")) for (perChr in c(FALSE, TRUE)) {
    path <- file.path(tempfile("empty"), name)
    dir.create(dirname(path))
    expect_warning(empty <- run(genes = other, file = path, perChromosome = perChr),
                   "share no chromosome")
    expect_identical(length(list.files(dirname(path))), if (perChr) 0L else 1L)
    expect_identical(nrow(as.data.frame(empty)), 0L)
    expect_identical(names(as.data.frame(empty)), setdiff(names(ref$hits), "FDR"))
  }
  # a missing chromosome is paired with nothing, not with other missing ones
  snpsNA <- fx$snps
  snpsNA$chr[snpsNA$snp %in% c("rs001", "rs004")] <- NA
  genesNA <- fx$genes
  genesNA$chr[genesNA$response == "gene2"] <- NA
  na <- run(snps = snpsNA, genes = genesNA)$hits
  expect_false("gene2" %in% na$response)
  expect_false(any(c("rs001", "rs004") %in% na$snp))
  left <- ref$hits[ref$hits$response != "gene2" & !ref$hits$snp %in% c("rs001", "rs004"), ]
  rownames(left) <- NULL
  expect_identical(na[names(na) != "FDR"], left[names(left) != "FDR"])
  # summary counts per response against that response's own cis tests
  s <- summary(ref)
  perResp <- tapply(!is.na(ref$hits$p.value), factor(ref$hits$response, colnames(fx$y)), sum)
  bonf <- tapply(ref$hits$p.value < 0.05 / perResp[ref$hits$response],
                 factor(ref$hits$response, colnames(fx$y)), sum, na.rm = TRUE)
  bonf[is.na(bonf)] <- 0
  expect_identical(s$significant[colnames(fx$y), "Bonferroni, response"],
                   stats::setNames(as.integer(bonf), colnames(fx$y)))
  expect_gt(s$significant["gene2", "Bonferroni, response"], 0L)
})

test_that("cis scans under a future plan give the single-process table", {
  skip_on_cran()
  skip_if_not_installed("parallelly")
  fx <- cisFixture()
  args <- list(fx$y, snpPositions = fx$snps, responsePositions = fx$genes, cisDistance = 2e6,
               exact = FALSE)
  ref <- do.call(jtScan, c(list(genotype = fx$g), args))$hits
  sources <- list(matrix = fx$g)
  if (requireNamespace("genio", quietly = TRUE) && requireNamespace("BEDMatrix", quietly = TRUE)) {
    sources$bed <- plinkGenotype(fx$g)
  }
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  # a scan this small would run in the session
  old <- options(ordix.cisFutureWork = 0)
  on.exit(options(old), add = TRUE)
  for (k in names(sources)) {
    expect_identical(do.call(jtScan, c(list(genotype = sources[[k]]), args))$hits, ref, info = k)
  }
  # the workers send back only the pairs below the threshold, and the counts
  sig <- do.call(jtScan, c(list(genotype = fx$g, threshold = 0.1), args))
  future::plan(oplan)
  expect_identical(sig$hits, do.call(jtScan, c(list(genotype = fx$g, threshold = 0.1), args))$hits)
  expect_equal(sig$nTests, sum(!is.na(ref$z)))
})

test_that("cis tables carry the effect size and allele counts of the threshold hits", {
  fx <- cisFixture()
  g <- fx$g
  g[, "rs004"] <- g[, "rs004"] * 1.5  # codes 0/1.5/3: no allele counts
  args <- list(fx$y, g, snpPositions = fx$snps, responsePositions = fx$genes,
               cisDistance = 1e6, exact = FALSE)
  fit <- do.call(jtScan, c(args, threads = 1L))
  tab <- as.data.frame(fit)
  expect_identical(as.data.frame(do.call(jtScan, c(args, threads = 3L))), tab)
  # the engine's effect sizes and counts, the same on any thread count
  engine <- function(threads) {
    ordix:::nativeScan(fx$y, g, 0L, 0L, 0, "two.sided", TRUE, threads, effect = TRUE)
  }
  expect_identical(engine(3L)[c("effect", "af", "maSamples", "maCount")],
                   engine(1L)[c("effect", "af", "maSamples", "maCount")])
  expect_identical(utils::tail(names(tab), 4L), c("effect", "af", "maSamples", "maCount"))
  # by hand: M the sample pairs in different genotype groups among the
  # samples with both values; af over the SNP's called samples
  want <- t(mapply(function(r, s) {
    x <- g[, s]
    ok <- !is.na(x) & !is.na(fx$y[, r])
    m <- (sum(ok)^2 - sum(table(x[ok])^2)) / 2
    called <- x[!is.na(x)]
    af <- if (all(called %in% 0:2)) sum(called) / (2 * length(called)) else NA
    minor <- if (is.na(af)) NA else if (af <= 0.5) 2 else 0
    c(m, af, sum(called == 1) + sum(called == minor),
      if (is.na(af)) NA else if (af <= 0.5) sum(called) else 2 * length(called) - sum(called))
  }, tab$response, tab$snp))
  testable <- !is.na(tab$z)
  expect_equal(tab$effect[testable], unname((2 * tab$J - want[, 1]) / want[, 1])[testable])
  expect_true(all(is.na(tab$effect[!testable])))
  expect_identical(tab$af, unname(want[, 2]))
  expect_identical(tab$maSamples, as.integer(want[, 3]))
  expect_identical(tab$maCount, as.integer(want[, 4]))
  expect_true(all(is.na(tab$af[tab$snp == "rs004"])) && any(tab$snp == "rs004"))
  # the same values as the threshold scan's hits of the same pairs
  thr <- as.data.frame(jtScan(fx$y, g, threshold = 1, exact = FALSE))
  at <- match(paste(tab$response, tab$snp), paste(thr$response, thr$snp))
  expect_identical(tab$effect[testable], thr$effect[at[testable]])
  for (a in c("af", "maSamples", "maCount")) expect_identical(tab[[a]][testable], thr[[a]][at[testable]])
})

test_that("the native cis driver gives each window the all-pairs scan of its SNPs", {
  set.seed(41)
  n <- 50
  p <- 400
  g <- matrix(sample(c(0:2, NA), n * p, TRUE, prob = c(5, 4, 2, 0.4)), n, p)
  g[, 3] <- 1                                   # one genotype group: no test
  g[, 8] <- sample(c(0, 1, 2, 4, 7), n, TRUE)   # more levels, no allele counts
  y <- matrix(round(rnorm(n * 30), 1), n, 30)
  y[sample(length(y), 30)] <- NA
  y[, 4] <- 2                                    # responses all equal: no test
  # the SNP list as a cis scan makes it (a reordering of the columns) and
  # windows of every kind: empty, one SNP, within a tile, across chunks,
  # the whole list, and several responses on one column
  cols <- sample(p)
  resp <- c(1:30, 5L, 5L)
  lo <- sample(p, length(resp), TRUE)
  hi <- pmin(p, lo + sample(c(0, 3, 40, 150), length(resp), TRUE))
  lo[2] <- 10L; hi[2] <- 9L
  lo[3] <- 1L; hi[3] <- p
  ref <- function(k, g) {
    s <- if (hi[k] >= lo[k]) lo[k]:hi[k] else integer(0)
    block <- g[, cols[s], drop = FALSE] + 0
    r <- ordix:::nativeScan(y[, resp[k], drop = FALSE], block, 0L, 0L, 0, "two.sided", TRUE, 1L,
                            exact = 1L, effect = TRUE)
    has <- !is.na(r$z[, 1])
    na <- function(v) ifelse(has, v, NA)
    list(response = rep(resp[k], length(s)), snp = s,
         n = as.integer(colSums(!is.na(block) & !is.na(y[, resp[k]]))),
         J = na(r$raw[, 1]), z = na(r$z[, 1]), p = na(r$p[, 1]), law = na(r$law[, 1]),
         effect = na(r$effect[, 1]), af = r$af, maSamples = r$maSamples, maCount = r$maCount,
         tests = sum(has))
  }
  sources <- list(integer = `storage.mode<-`(g, "integer"), double = g)
  # a .bed holds 0/1/2 calls only
  gb <- g
  gb[, 8] <- pmin(gb[, 8], 2)
  if (requireNamespace("genio", quietly = TRUE) && requireNamespace("BEDMatrix", quietly = TRUE))
    sources$bed <- ordix:::nativeGenotype(ordix:::genotypeSource(plinkGenotype(gb)))
  for (name in names(sources)) for (threads in c(1L, 4L)) for (chunk in c(32L, 1000L)) {
    want <- do.call(Map, c(list(c), lapply(seq_along(resp), ref, if (name == "bed") gb else g)))
    info <- sprintf("%s, %d threads, chunks of %d SNPs", name, threads, chunk)
    call <- function(mode, threshold = NULL) {
      ordix:::nativeCis(y, sources[[name]], cols, resp, lo, hi, mode, threshold, "two.sided",
                        threads, 1L, chunkSnps = chunk)
    }
    all <- call(0L)
    at <- all$snp - all$firstSnp + 1L
    expect_identical(all[c("response", "snp", "n", "J", "z", "p", "law", "effect")],
                     stats::setNames(want[c("response", "snp", "n", "J", "z", "p", "law", "effect")],
                                     c("response", "snp", "n", "J", "z", "p", "law", "effect")),
                     info = info)
    expect_identical(list(all$af[at], all$maSamples[at], all$maCount[at]),
                     list(want$af, want$maSamples, want$maCount), info = info)
    expect_identical(all$tests, as.numeric(want$tests), info = info)
    # the same pairs written in place, in their final form, into rows of a
    # table from base[k] on for window k: bases out of window order, gaps
    # between them left to other calls (R's thread writes the names while
    # the pairs are scanned on more than one thread)
    len <- pmax(0L, hi - lo + 1L)
    base <- numeric(length(len))
    o <- rev(seq_along(len))
    base[o] <- cumsum(c(3, len[o] + 2))[seq_along(o)]
    responseNames <- sprintf("r%02d", 1:30)
    snpNames <- sprintf("s%03d", 1:p)
    snpChr <- rep(c("1", "X", NA), length.out = p)
    into <- list(table = .Call(ordix:::ordix_cisTable, sum(len) + 2 * length(len) + 3,
                               responseNames, snpNames, snpChr, ordix:::lawNames),
                 base = base, snpOf = cols, snpPos = round(runif(p, 0, 1e6)),
                 start = round(runif(30, 0, 9e5)), end = 0)
    into$end <- into$start + c(0, 5e4)
    put <- ordix:::nativeCis(y, sources[[name]], cols, resp, lo, hi, 0L, NULL, "two.sided",
                             threads, 1L, chunkSnps = chunk, into = into)
    expect_length(put$z, 0L)
    expect_identical(put$tests, all$tests, info = info)
    s <- cols[all$snp]
    r <- all$response
    pos <- into$snpPos[s]
    rows <- unlist(lapply(seq_along(len), function(k) base[k] + seq_len(len[k])))
    expect_identical(lapply(into$table, `[`, rows),
                     list(response = responseNames[r], snp = snpNames[s],
                          snpIndex = s, n = all$n, J = all$J, z = all$z, p.value = all$p,
                          law = ifelse(is.na(all$p), NA_character_, ordix:::lawNames[all$law + 1L]),
                          distance = pmin(pos - into$start[r], 0) + pmax(pos - into$end[r], 0),
                          snpChr = snpChr[s], snpPos = pos, effect = all$effect,
                          af = all$af[at], maSamples = all$maSamples[at],
                          maCount = all$maCount[at]), info = info)
    expect_true(any(into$table$law[rows] %in% c("exact", "conditional")), info = info)
    # threshold: exactly the pairs below it; counts only: the same counts
    hits <- call(2L, 0.2)
    keep <- which(!is.na(want$p) & want$p < 0.2)
    expect_identical(hits[c("response", "snp", "z", "p", "law", "effect")],
                     lapply(want[c("response", "snp", "z", "p", "law", "effect")], `[`, keep),
                     info = info)
    expect_identical(hits$tests, all$tests, info = info)
    counts <- call(3L)
    expect_identical(counts$tests, all$tests, info = info)
    expect_length(counts$z, 0L)
  }
  expect_error(ordix:::nativeCis(y, g, cols, 1L, 1L, p + 1L, 0L, NULL, "two.sided", 1L, 0L),
               "a window lies outside the SNP list", fixed = TRUE)
  small <- list(table = .Call(ordix:::ordix_cisTable, 5, "r", as.character(1:p), rep("1", p),
                              ordix:::lawNames),
                base = 1, snpOf = cols, snpPos = as.double(1:p), start = 1, end = 1)
  expect_error(ordix:::nativeCis(y[, 1, drop = FALSE], g, cols, 1L, 1L, 5L, 0L, NULL,
                                 "two.sided", 1L, 0L, into = small),
               "a window's rows lie outside the table", fixed = TRUE)
})

test_that("all-pairs cis tables are the same from any container, on any threads, in memory or files", {
  fx <- cisFixture()
  fx$y[, "gene3"] <- 1  # no spread: its pairs have no test, and no law
  args <- list(fx$y, snpPositions = fx$snps, responsePositions = fx$genes, cisDistance = 2e6,
               exact = TRUE)
  ref <- do.call(jtScan, c(list(genotype = fx$g, threads = 1L), args))$hits
  expect_true(any(is.na(ref$law)) && any(ref$law %in% c("exact", "conditional")))
  # a data frame is read in blocks (one SNP tile each), a call's windows
  # spread over many of them
  old <- options(ordix.blockBytes = 8 * 32 * (nrow(fx$y) + 1))
  on.exit(options(old), add = TRUE)
  frame <- as.data.frame(fx$g)
  for (threads in c(1L, 3L)) for (g in list(fx$g, frame)) {
    info <- sprintf("%s, %d threads", class(g)[1], threads)
    expect_identical(do.call(jtScan, c(list(genotype = g, threads = threads), args))$hits, ref,
                     info = info)
    # one file per chromosome: a call per chromosome, one chunk table
    # reused by calls of other sizes
    dir <- tempfile("cisfiles")
    dir.create(dir)
    fit <- do.call(jtScan, c(list(genotype = g, threads = threads,
                                  file = file.path(dir, "cis.tsv"), perChromosome = TRUE), args))
    expect_identical(as.data.frame(fit), ref[names(ref) != "FDR"], info = info)
  }
})

test_that("a streamed window longer than a call is cut into calls that hold one chunk each", {
  set.seed(12)
  n <- 12
  p <- 70000  # more than a call's 2^15 pairs, in one response's window
  g <- matrix(sample(0:2, n * p, TRUE), n, p, dimnames = list(NULL, paste0("s", 1:p)))
  y <- matrix(rnorm(n * 3), n, 3, dimnames = list(NULL, c("long", "short", "none")))
  snps <- data.frame(snp = colnames(g), chr = "1", pos = 1:p)
  genes <- data.frame(response = colnames(y), chr = c("1", "1", "2"), start = c(35000, 10, 1),
                      end = c(35000, 10, 1))
  args <- list(y, g, snpPositions = snps, responsePositions = genes, exact = FALSE)
  seen <- new.env()
  trace(ordix:::cisTableInto,
        exit = bquote(assign("chunk", length(returnValue()$table$p.value), envir = .(seen))),
        print = FALSE, where = asNamespace("ordix"))
  on.exit(untrace(ordix:::cisTableInto, where = asNamespace("ordix")), add = TRUE)
  for (d in c(1e9, 40000)) {
    mem <- do.call(jtScan, c(args, list(cisDistance = d)))
    dir <- tempfile("cislong")
    dir.create(dir)
    fit <- do.call(jtScan, c(args, list(cisDistance = d, file = file.path(dir, "cis.tsv"))))
    expect_lte(seen$chunk, 2^15)
    expect_identical(as.data.frame(fit), mem$hits[names(mem$hits) != "FDR"], info = d)
    expect_identical(fit$responseTests, mem$responseTests, info = d)
    expect_equal(fit$nHits, nrow(mem$hits), info = d)
  }
  # the long window holds every SNP, the short one 1 .. 40,010
  expect_identical(nrow(mem$hits), 70000L + 40010L)
  # a call of too many pairs is packed again into runs of consecutive
  # responses of at most perCall pairs, not cut into one call per response
  win <- list(lo = c(1, 4, 7, 10, 30), hi = c(3, 6, 9, 29, 31))
  pairs <- win$hi - win$lo + 1
  cut <- ordix:::cutCalls(list(1:5), win, pairs, perCall = 7)
  expect_identical(lapply(cut, as.vector), list(1:2, 3L, 4L, 4L, 4L, 5L))
  expect_identical(lapply(cut[3:5], attr, "piece"), list(c(10, 16, 0), c(17, 23, 0), c(24, 29, 1)))
  expect_identical(ordix:::cutCalls(list(1:2, 3L), win, pairs, perCall = 6), list(1:2, 3L))
})

test_that("cis FDR is stats::p.adjust's BH to the bit", {
  set.seed(5)
  p <- runif(500)
  tied <- round(p, 2)
  withNA <- replace(p, c(3, 40, 41), NA)
  withNaN <- replace(p, 7, NaN)
  cases <- list(
    list(p = p), list(p = tied), list(p = c(tied, 0, 0, 1, 1, 5e-324)),
    list(p = withNA), list(p = withNaN), list(p = p, n = 2000), list(p = tied, n = 501),
    list(p = 0.3), list(p = 0.3, n = 1), list(p = c(0.3, 0.01)), list(p = numeric(0)),
    list(p = withNA, use = rep(c(TRUE, FALSE), 250)),
    list(p = withNaN, use = seq_along(p) %% 3 != 0, n = 700))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    use <- if (is.null(cs$use)) rep(TRUE, length(cs$p)) else cs$use
    want <- rep(NA_real_, length(cs$p))
    want[use] <- if (is.null(cs$n)) p.adjust(cs$p[use], "BH")
                 else p.adjust(cs$p[use], "BH", n = cs$n)
    got <- ordix:::bhFDR(cs$p, cs$use, if (is.null(cs$n)) NA_real_ else cs$n)
    expect_identical(got, want, info = paste("case", k))
    # the places as a table's z column gives them: NA or NaN where unused
    z <- ifelse(use, seq_along(use) - 250.5, c(NA, NaN))
    got <- ordix:::bhFDR(cs$p, z, if (is.null(cs$n)) NA_real_ else cs$n)
    expect_identical(got, want, info = paste("case", k, "as z"))
  }
  expect_error(ordix:::bhFDR(p, n = 10), "below the number")
  # long enough to be sorted on threads, the same on any count: ties, NA,
  # values that differ in their lowest bits only (put in order after the
  # radix passes), zeros
  set.seed(6)
  long <- runif(3e5)^4
  long[1:2e4] <- round(long[1:2e4], 3)
  long[2e4 + 1:2e4] <- 0.5 + sample(2e4) * 1e-15
  long[sample(3e5, 100)] <- 0
  long[sample(3e5, 500)] <- NA
  long <- sample(long)
  mask <- seq_along(long) %% 7 != 0
  for (threads in c(1L, 2L, 7L)) {
    want <- rep(NA_real_, length(long))
    want[mask] <- p.adjust(long[mask], "BH", n = 4e5)
    expect_identical(ordix:::bhFDR(long, mask, 4e5, threads = threads), want, info = threads)
    expect_identical(ordix:::bhFDR(long, ifelse(mask, 0, NaN), 4e5, threads = threads), want,
                     info = threads)
    expect_identical(ordix:::bhFDR(long, threads = threads), p.adjust(long, "BH"), info = threads)
  }
  # and in the tables: every testable pair, or the kept ones over every test
  fx <- cisFixture()
  fx$y[, "gene1"] <- 1  # no spread: its pairs have no test
  args <- list(fx$y, fx$g, snpPositions = fx$snps, responsePositions = fx$genes,
               cisDistance = 2e6)
  all <- do.call(jtScan, args)
  h <- all$hits
  ok <- !is.na(h$z)
  expect_gt(sum(!ok), 0)
  want <- rep(NA_real_, nrow(h))
  want[ok] <- p.adjust(h$p.value[ok], "BH")
  expect_identical(h$FDR, want)
  sig <- do.call(jtScan, c(args, list(threshold = 0.1)))
  expect_identical(sig$hits$FDR, p.adjust(sig$hits$p.value, "BH", n = all$nTests))
})

test_that("a streamed scan's calls keep to one chromosome and cover every response once", {
  pairs <- c(5, 0, 7, 3, 9, 2, 4)
  chr <- c("1", "1", "1", "2", "2", "2", "3")
  resp <- c(1L, 3L, 4L, 5L, 6L, 7L)
  # by the pairs alone, calls of about 10 pairs cross the chromosomes
  expect_identical(ordix:::cisCalls(resp, pairs, 10), list(c(1L, 3L), c(4L, 5L), c(6L, 7L)))
  expect_identical(ordix:::cisCalls(resp, pairs, 10, group = chr),
                   list(c(1L, 3L), c(4L, 5L), 6L, 7L))
  expect_identical(ordix:::cisCalls(integer(0), pairs, 10, group = chr), list())
  # one call as long as the last response starts within it: 26 pairs before it
  expect_identical(ordix:::cisCalls(resp, pairs, 27), list(resp))
  expect_identical(ordix:::cisCalls(resp, pairs, 26), list(c(1L, 3L, 4L, 5L, 6L), 7L))
  expect_identical(ordix:::cisCalls(3L, pairs, 1), list(3L))
})

test_that("SNP-to-span distances are pmin(pos - start, 0) + pmax(pos - end, 0) to the bit", {
  set.seed(8)
  pos <- c(0, 5, 10, 15, 20, 1e9 + 0.5, sample.int(1e8, 200))
  start <- c(5, 5, 5, 5, 20, 1e9, sample.int(1e8, 200))
  end <- pmax(start, c(15, 15, 15, 15, 20, 1e9, start[-(1:6)] + sample.int(1e6, 200)))
  byHand <- function(p, a, b) pmin(p - a, 0) + pmax(p - b, 0)
  expect_identical(ordix:::spanDistance(pos, start, end), byHand(pos, start, end))
  expect_identical(ordix:::spanDistance(pos, start, end)[1:6], c(-5, 0, 0, 0, 0, 0.5))
  s <- sample.int(length(pos), 500, TRUE)
  r <- sample.int(length(start), 500, TRUE)
  expect_identical(ordix:::spanDistance(pos, start, end, s, r), byHand(pos[s], start[r], end[r]))
  expect_error(ordix:::spanDistance(pos, start, end, c(s, 0L), c(r, 1L)), "outside")
})

test_that("summaries of a cis scan on files read only the columns they need, a file at a time", {
  data(ordixExample, package = "ordix", envir = environment())
  ex <- ordixExample
  at <- c(10, 100, 200, 290)
  genes <- data.frame(response = colnames(ex$response), chr = ex$map$chromosome[at],
                      start = ex$map$position[at], end = ex$map$position[at] + 1000)
  cis <- function(...) jtScan(ex$response, ex$genotype, snpPositions = ex$map,
                              responsePositions = genes, cisDistance = 5e7, ...)
  mem <- cis()
  want <- summary(mem)[c("hits", "significant", "lambda", "minP", "nTests")]
  formats <- c("cis.tsv.gz", if (requireNamespace("nanoparquet", quietly = TRUE)) "cis.parquet")
  for (name in formats) {
    dir <- tempfile("cissummary")
    dir.create(dir)
    onFiles <- cis(file = file.path(dir, name), perChromosome = TRUE)
    seen <- withTableReads(list(summary(onFiles)[names(want)], jtLambda(onFiles)))
    got <- seen$value[[1L]]
    lambda <- seen$value[[2L]]
    expect_identical(got, want, info = name)
    expect_identical(lambda, jtLambda(mem), info = name)
    # one file per read, two columns each
    expect_true(length(seen$cols) >= length(onFiles$file) && all(seen$cols == 2L), info = name)
  }
})

test_that("cis windows are the runs of the SNPs sorted by chromosome and position", {
  # the windows as order() and findInterval() give them in R
  reference <- function(snpPos, respPos, d) {
    order <- order(snpPos$chr, snpPos$a, method = "radix")
    chr <- snpPos$chr[order]
    pos <- snpPos$a[order]
    lo <- hi <- integer(nrow(respPos))
    chrs <- unique(chr)
    first <- match(chrs, chr)
    last <- c(first[-1L] - 1L, length(chr))
    at <- match(respPos$chr, chrs, incomparables = NA)
    for (k in seq_along(first)) {
      mine <- which(at == k)
      if (is.na(chrs[k]) || !length(mine)) next
      p <- pos[first[k]:last[k]]
      lo[mine] <- first[k] + findInterval(respPos$a[mine] - d, p, left.open = TRUE)
      hi[mine] <- first[k] - 1L + findInterval(respPos$b[mine] + d, p)
    }
    none <- is.na(at) | is.na(chrs[at])
    lo[none] <- 1L
    hi[none] <- 0L
    list(order = order, lo = lo, hi = hi, chromosomes = chrs[!is.na(chrs)])
  }
  set.seed(11)
  n <- 3000
  # unsorted positions with ties, chromosomes out of byte order, some NA
  snpPos <- data.frame(chr = sample(c("1", "10", "2", "X", "chrY", NA), n, TRUE,
                                    prob = c(5, 3, 4, 2, 1, 1)),
                       a = as.double(sample.int(2e5, n, TRUE)))
  snpPos$a[1:50] <- snpPos$a[51:100]
  respPos <- data.frame(chr = c(sample(c("1", "10", "2", "X"), 200, TRUE), "3", NA, "chrY"),
                        a = as.double(sample.int(2e5, 203, TRUE)))
  respPos$b <- respPos$a + sample(c(0, 10, 5e3), 203, TRUE)
  for (d in c(0, 1e3, 1e9)) {
    expect_identical(ordix:::cisWindows(snpPos, respPos, d), reference(snpPos, respPos, d))
  }
  # a map already in order; one chromosome; no SNP at all
  sorted <- snpPos[order(snpPos$chr, snpPos$a, method = "radix"), ]
  expect_identical(ordix:::cisWindows(sorted, respPos, 1e4), reference(sorted, respPos, 1e4))
  one <- data.frame(chr = "2", a = c(5, 1, 5, 3))
  expect_identical(ordix:::cisWindows(one, respPos[1:20, ], 2), reference(one, respPos[1:20, ], 2))
  none <- data.frame(chr = character(0), a = numeric(0))
  expect_identical(ordix:::cisWindows(none, respPos[1:3, ], 1)$hi, c(0L, 0L, 0L))
  # a name in two encodings is one chromosome, as unique() and match() see it
  # (order() keeps the two apart, so the windows are counted by hand)
  latin <- iconv("chr\u00e9", "UTF-8", "latin1")
  twice <- data.frame(chr = c(enc2utf8("chr\u00e9"), latin, "1", NA), a = c(3, 1, 2, 2))
  resp <- data.frame(chr = c(latin, "1"), a = c(0, 0), b = c(5, 5))
  expect_identical(ordix:::cisWindows(twice, resp, 0),
                   list(order = c(3L, 2L, 1L, 4L), lo = c(2L, 1L), hi = c(3L, 1L),
                        chromosomes = c("1", twice$chr[1L])))
  runs <- rep(c("1", "2", "1", NA, "X", NA, "2", twice$chr[1:2]), c(3, 2, 2, 2, 1, 1, 4, 2, 3))
  for (x in list(twice$chr, c("b", NA, "a", "b", NA, "c"), character(0), NA_character_, runs)) {
    expect_identical(.Call(ordix:::ordix_distinctStrings, x), unique(x))
  }
})

test_that("the cis table's name columns behave as character vectors", {
  # the in-memory table keeps its response, SNP, chromosome and law columns
  # as indices into the names: R must see plain character vectors
  fx <- cisFixture()
  fx$y[, "gene3"] <- 1  # no test: NA laws
  hits <- jtScan(fx$y, fx$g, snpPositions = fx$snps, responsePositions = fx$genes,
                 cisDistance = 2e6, exact = TRUE, threads = 2L)$hits
  names <- c("response", "snp", "snpChr", "law")
  plain <- lapply(hits[names], function(x) vapply(seq_along(x), function(i) x[[i]], ""))
  # against the inputs, read in R
  expect_identical(plain$snp, colnames(fx$g)[hits$snpIndex])
  expect_identical(plain$snpChr, fx$snps$chr[match(plain$snp, fx$snps$snp)])
  expect_identical(is.na(plain$law), is.na(hits$p.value))
  expect_true(all(plain$law %in% c(NA, ordix:::lawNames)) && any(plain$law %in% "exact"))
  expect_true(all(plain$response %in% colnames(fx$y)))
  for (k in names) {
    x <- hits[[k]]
    expect_identical(x, plain[[k]])
    expect_identical(unserialize(serialize(x, NULL)), plain[[k]])
    at <- c(3, 1, NA, length(x) + 1)
    expect_identical(x[at], plain[[k]][at])
    expect_identical(x[as.integer(at)], plain[[k]][as.integer(at)])
    expect_identical(x[-2], plain[[k]][-2])
    expect_identical(rev(x), rev(plain[[k]]))
    expect_identical(paste0(x, "!"), paste0(plain[[k]], "!"))
    expect_identical(match("rs004", x), match("rs004", plain[[k]]))
    # a copy that changes leaves the table as it was
    y <- x
    y[2] <- "changed"
    expect_identical(y, replace(plain[[k]], 2, "changed"))
    expect_identical(x, plain[[k]])
    expect_identical(hits[[k]], plain[[k]])
  }
  changed <- hits
  changed$snp[1] <- NA
  expect_identical(changed$snp, replace(plain$snp, 1, NA))
  expect_identical(hits$snp, plain$snp)
  expect_identical(data.table::as.data.table(hits)$snp, plain$snp)
  expect_identical(hits[order(hits$snp), "snp"], sort(plain$snp))
})

test_that("per-chromosome files: one per distinct chromosome name, replaced only as a whole set", {
  skip_on_os("windows")
  fx <- cisFixture()
  # names that a one-character substitute would merge into one file; the
  # chromosome with the most pairs ("1") is written last
  named <- c(`1` = "Un_x", `2` = "Un/x", X = "Un:x", `3` = "3")
  fx$snps$chr <- unname(named[fx$snps$chr])
  fx$genes$chr <- unname(named[fx$genes$chr])
  dir <- tempfile("chrset")
  dir.create(dir)
  path <- file.path(dir, "cis.tsv")
  scan <- function(distance) {
    jtScan(fx$y, fx$g, snpPositions = fx$snps, responsePositions = fx$genes,
           cisDistance = distance, exact = FALSE, file = path, perChromosome = TRUE)
  }
  fit <- scan(3e5)
  expect_identical(basename(fit$file), c("cis.Un%2Fx.tsv", "cis.Un%3Ax.tsv", "cis.Un_x.tsv"))
  # no pair lost or doubled: the files hold the in-memory table
  mem <- jtScan(fx$y, fx$g, snpPositions = fx$snps, responsePositions = fx$genes,
                cisDistance = 3e5, exact = FALSE)$hits
  key <- function(t) t[order(t$response, t$snp), c("response", "snp", "J", "p.value")]
  expect_equal(key(as.data.frame(fit)), key(mem), ignore_attr = TRUE)
  before <- tools::md5sum(fit$file)

  # a wider window, with a file size limit that only the last chromosome's
  # file passes over (as a disk that fills up at the last file)
  # gives the exit status and standard error of the scan to `file`
  underLimit <- function(file, perChromosome, kb = 20) {
    args <- tempfile(fileext = ".rds")
    saveRDS(list(fx = fx, file = file, perChromosome = perChromosome), args)
    code <- sprintf(paste("a <- readRDS('%s'); library(ordix); jtScan(a$fx$y, a$fx$g,",
                          "snpPositions = a$fx$snps, responsePositions = a$fx$genes,",
                          "cisDistance = 2e6, exact = FALSE, file = a$file,",
                          "perChromosome = a$perChromosome)"), args)
    err <- tempfile()
    status <- system2("bash", c("-c", shQuote(sprintf(
      "ulimit -f %d; trap '' XFSZ; exec %s -e %s", kb, shQuote(file.path(R.home("bin"), "Rscript")),
      shQuote(code)))), stdout = FALSE, stderr = err,
      env = sprintf("R_LIBS=%s", shQuote(paste(.libPaths(), collapse = ":"))))
    list(status = status, stderr = paste(readLines(err), collapse = "\n"))
  }
  run <- underLimit(path, TRUE)
  expect_identical(run$status, 1L)
  expect_match(run$stderr, "cis.Un_x.tsv\" failed", fixed = TRUE)
  # the earlier set whole: not one file of it replaced, no temporary left
  expect_identical(tools::md5sum(fit$file), before)
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)), sort(basename(fit$file)))
  expect_silent(as.data.frame(fit))
  # one Parquet file cut short: the failed write said as such (its reader
  # would find no footer)
  skip_if_not_installed("nanoparquet")
  run <- underLimit(file.path(dir, "cis.parquet"), FALSE, kb = 2)
  expect_identical(run$status, 1L)
  expect_match(run$stderr, "cis.parquet\" failed: ", fixed = TRUE)
  expect_match(run$stderr, "(is the disk full?)", fixed = TRUE)
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)), sort(basename(fit$file)))
})
