# cis scans: only the pairs whose SNP lies within `cisDistance` of the
# response's span on the same chromosome are tested. SNPs are sorted by
# position once, so the cis SNPs of a response are one contiguous run of the
# sorted order; responses with overlapping runs are scanned together against
# the union of their runs, which keeps the work proportional to the cis
# pairs (the batches are chosen so that the pairs scanned beyond the cis
# pairs cost no more than the calls saved).

# A position table as data.frame(id, chr, a, b): the columns named in
# `wanted` when all are present, the first length(wanted) columns otherwise.
positionTable <- function(x, arg, wanted) {
  if (!is.data.frame(x) || ncol(x) < length(wanted)) {
    argError(arg, sprintf("a data frame with columns %s (or those as its first %d columns)",
                          paste0("`", wanted, "`", collapse = ", "), length(wanted)), x)
  }
  x <- if (all(wanted %in% names(x))) x[wanted] else x[seq_along(wanted)]
  for (k in seq_along(wanted)[-(1:2)]) {
    v <- x[[k]]
    if (!is.numeric(v) || anyNA(v) || any(!is.finite(v))) {
      stop(sprintf("`%s` column %d (%s) must hold finite numeric positions%s", arg, k,
                   wanted[k], if (is.numeric(v)) ", without NA" else
                     sprintf(", not %s", class(v)[1L])), call. = FALSE)
    }
  }
  id <- as.character(x[[1L]])
  if (anyNA(id)) stop(sprintf("`%s` has missing ids in its first column", arg), call. = FALSE)
  dup <- unique(id[duplicated(id)])
  if (length(dup)) {
    stop(sprintf("`%s` lists %s more than once; give each id one row", arg,
                 nameFew(dup)), call. = FALSE)
  }
  out <- data.frame(id = id, chr = as.character(x[[2L]]), stringsAsFactors = FALSE)
  out$a <- as.numeric(x[[3L]])
  out$b <- as.numeric(x[[if (length(wanted) > 3L) 4L else 3L]])
  out
}

nameFew <- function(x, n = 3L) {
  paste0(paste0("\"", utils::head(x, n), "\"", collapse = ", "),
         if (length(x) > n) sprintf(" and %d more", length(x) - n) else "")
}

# Row of `table` for each of `names`; ids that match no name, and names
# without a row, are refused.
matchPositions <- function(table, names, arg, what) {
  extra <- setdiff(table$id, names)
  if (length(extra)) {
    stop(sprintf("`%s` has ids that are not %s: %s", arg, what, nameFew(extra)), call. = FALSE)
  }
  at <- match(names, table$id)
  if (anyNA(at)) {
    stop(sprintf("`%s` has no row for %s %s; give every one a position", arg, what,
                 nameFew(names[is.na(at)])), call. = FALSE)
  }
  table[at, , drop = FALSE]
}

checkDistance <- function(d) {
  if (!is.numeric(d) || length(d) != 1L || is.na(d) || d < 0 || !is.null(dim(d))) {
    argError("cisDistance", "a single number >= 0 (base pairs)", d)
  }
  d
}

# The cis window of every response as a run lo..hi of `order` (the SNPs
# sorted by chromosome and position); hi < lo for a response with no cis SNP.
cisWindows <- function(snpPos, respPos, cisDistance) {
  order <- order(snpPos$chr, snpPos$a)
  chr <- snpPos$chr[order]
  pos <- snpPos$a[order]
  lo <- hi <- integer(nrow(respPos))
  first <- match(unique(chr), chr)
  last <- c(first[-1L] - 1L, length(chr))
  at <- match(respPos$chr, unique(chr))
  for (k in seq_along(first)) {
    mine <- which(at == k)
    if (!length(mine)) next
    p <- pos[first[k]:last[k]]
    lo[mine] <- first[k] + findInterval(respPos$a[mine] - cisDistance, p, left.open = TRUE)
    hi[mine] <- first[k] - 1L + findInterval(respPos$b[mine] + cisDistance, p)
  }
  none <- is.na(at)
  lo[none] <- 1L
  hi[none] <- 0L
  list(order = order, lo = lo, hi = hi)
}

# Responses in batches (at most `maxColumns` each), taken in the order of
# their runs. A response joins the current batch when the pairs that joining
# adds, beyond its own cis pairs, cost less than a native call of its own
# (`callCost`, in pairs; 1000 was the fastest of 0, 1e3, 5e3 and 2e4 on the
# cis benchmark in bench/eqtl.R);
# the scan of a batch covers the union of its runs.
cisBatches <- function(lo, hi, maxColumns = 512L, callCost = 1000) {
  has <- which(hi >= lo)
  o <- has[order(lo[has], hi[has])]
  batches <- list()
  cur <- integer(0)
  uLo <- uHi <- 0
  for (r in o) {
    if (length(cur)) {
      nLo <- min(uLo, lo[r])
      nHi <- max(uHi, hi[r])
      extra <- (length(cur) + 1) * (nHi - nLo + 1) - length(cur) * (uHi - uLo + 1)
      if (extra - (hi[r] - lo[r] + 1) <= callCost && length(cur) < maxColumns) {
        cur <- c(cur, r)
        uLo <- nLo
        uHi <- nHi
        next
      }
      batches[[length(batches) + 1L]] <- cur
    }
    cur <- r
    uLo <- lo[r]
    uHi <- hi[r]
  }
  if (length(cur)) batches[[length(batches) + 1L]] <- cur
  batches
}

# Signed distance from a SNP position to a span: 0 inside, negative before
# the start, positive past the end.
spanDistance <- function(pos, start, end) {
  ifelse(pos < start, pos - start, ifelse(pos > end, pos - end, 0))
}

# The cis scan behind jtScan(): the long table of all cis pairs (or those
# with p < threshold), FDR over every testable cis pair.
cisScan <- function(y, genotype, snpPos, respPos, cisDistance, threshold, threads,
                    alternative, exact, snpNames, responseNames, call) {
  win <- cisWindows(snpPos, respPos, cisDistance)
  batches <- cisBatches(win$lo, win$hi)
  # steps are cis pairs, the work of each batch
  pairs <- pmax(0L, win$hi - win$lo + 1L)
  progress <- progressr::progressor(steps = max(1, sum(pairs)))
  parts <- lapply(batches, function(b) {
    from <- min(win$lo[b])
    cols <- win$order[from:max(win$hi[b])]
    g <- readBlock(genotype, cols)
    yb <- y[, b, drop = FALSE]
    # threads only pay off on a batch of some size (results are the same)
    res <- engineScan(yb, g, threads = if (length(g) * length(b) < 1e7) 1L else threads,
                      raw = TRUE, alternative = alternative, exact = exact)
    # samples per pair: the SNP's calls, less those of samples without this
    # response (only the rows where some response is missing are counted)
    n <- matrix(colSums(!is.na(g)), ncol(g), length(b))
    gaps <- which(rowSums(is.na(yb)) > 0L)
    if (length(gaps)) {
      n <- n - crossprod(!is.na(g[gaps, , drop = FALSE]), is.na(yb[gaps, , drop = FALSE]))
    }
    rows <- lapply(seq_along(b), function(k) (win$lo[b[k]]:win$hi[b[k]]) - from + 1L)
    at <- cbind(unlist(rows), rep(seq_along(b), lengths(rows)))
    progress(amount = sum(pairs[b]))
    data.frame(resp = b[at[, 2L]], snpIndex = cols[at[, 1L]], n = as.integer(n[at]),
               J = res$raw[at], z = res$z[at], p.value = res$p[at],
               law = if (is.null(res$law)) 0L else res$law[at])
  })
  hits <- do.call(rbind, c(list(data.frame(resp = integer(0), snpIndex = integer(0),
                                           n = integer(0), J = numeric(0), z = numeric(0),
                                           p.value = numeric(0), law = integer(0))),
                           parts))
  hits <- hits[order(hits$resp, match(hits$snpIndex, win$order)), , drop = FALSE]
  hits$z[is.nan(hits$z)] <- NA_real_
  testable <- !is.na(hits$z)
  hits$J[!testable] <- NA_real_
  hits$p.value[!testable] <- NA_real_
  hits$law[!testable] <- NA_integer_
  hits$FDR <- NA_real_
  hits$FDR[testable] <- stats::p.adjust(hits$p.value[testable], "BH")
  hits$distance <- spanDistance(snpPos$a[hits$snpIndex], respPos$a[hits$resp],
                                respPos$b[hits$resp])
  nTests <- sum(testable)
  if (!is.null(threshold)) hits <- hits[testable & hits$p.value < threshold, , drop = FALSE]
  out <- data.frame(response = responseNames[hits$resp], snp = snpNames[hits$snpIndex],
                    snpIndex = as.integer(hits$snpIndex), n = hits$n, J = hits$J, z = hits$z,
                    p.value = hits$p.value, law = lawOf(hits$law), FDR = hits$FDR,
                    distance = hits$distance,
                    stringsAsFactors = FALSE)
  newJtHits(out, nTests, threshold, alternative, snpNames, responseNames, nrow(y), call)
}

# The positions of a scan's SNPs and responses, matched to their names, and
# the window: NULL when no positions are given (all pairs are tested).
cisSetup <- function(snpPositions, responsePositions, cisDistance, snpNames, responseNames) {
  if (is.null(snpPositions) && is.null(responsePositions)) return(NULL)
  if (is.null(snpPositions) || is.null(responsePositions)) {
    stop(paste("a cis scan needs both `snpPositions` and `responsePositions`;",
               "give both, or neither for a scan of all pairs"), call. = FALSE)
  }
  snpPos <- matchPositions(positionTable(snpPositions, "snpPositions", c("snp", "chr", "pos")),
                           snpNames, "snpPositions", "SNP columns of `genotype`")
  respPos <- matchPositions(positionTable(responsePositions, "responsePositions",
                                          c("response", "chr", "start", "end")),
                            responseNames, "responsePositions", "columns of `response`")
  if (any(respPos$b < respPos$a)) {
    stop(sprintf("`responsePositions` has an end before its start for %s",
                 nameFew(respPos$id[respPos$b < respPos$a])), call. = FALSE)
  }
  list(snp = snpPos, response = respPos, distance = checkDistance(cisDistance))
}
