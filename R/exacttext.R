# Tab-separated tables that read back exactly. data.table::fwrite writes a
# double to 15 significant digits, so a p-value, z or FDR read back from the
# file differs from the one in memory in its last bits (and fwrite writes
# subnormals wrongly). fwriteExact() takes the arguments of fwrite and writes
# the same table, except that its columns of non-integral doubles are
# written as the shortest text that reads back to the same double (formatted
# natively, see src/r/r_textformat.cpp); integral doubles (J, positions) and
# everything else are written by fwrite as they are. The numbers are never
# quoted: the names are quoted natively and fwrite writes all fields as
# given. `quote = TRUE` quotes every text field; "auto" those that need it
# (a tab, comma, quote or line end, the text "NA", spaces at either end),
# which fwrite itself would quote all, numbers' text included, once `na` is
# not empty.
#
# The text copies are made `chunkRows` rows at a time, each chunk appended
# to the file by its own fwrite call, so that a long table costs a chunk's
# strings at most (a gzip file then holds one gzip member per chunk, which
# every gzip reader reads as one stream). fwrite compresses its buffers on
# its threads: a chunk fits in one buffer of fwrite's default 8 MB, so gzip
# chunks are written through smaller ones, compressed in parallel (plain
# text keeps the default buffers, with which a full disk shows as a failed
# write that the callers' checks report).
fwriteExact <- function(x, file, ..., append = FALSE, col.names = TRUE, quote = "auto",
                        chunkRows = 65536L) {
  n <- nrow(x)
  quoteNames <- if (isTRUE(quote)) TRUE else if (identical(quote, "auto")) NA else FALSE
  if (n == 0L) {
    return(data.table::fwrite(x, file, ..., append = append, col.names = col.names,
                              quote = quote))
  }
  columns <- names(x)
  buffMB <- if (identical(list(...)$compress, "gzip")) 2L else 8L
  for (first in seq.int(1L, n, by = chunkRows)) {
    rows <- first:min(n, first + chunkRows - 1L)
    chunk <- lapply(seq_along(columns), function(j) {
      col <- x[[j]]
      # a factor's labels are its text, quoted like the names
      if (!isFALSE(quoteNames) && is.factor(col)) col <- as.character(col)
      .Call(ordix_exactText, if (length(rows) == n) col else col[rows], quoteNames)
    })
    names(chunk) <- columns
    data.table::fwrite(chunk, file, ..., append = append || first > 1L,
                       col.names = col.names && first == 1L,
                       quote = if (isFALSE(quoteNames)) quote else FALSE, buffMB = buffMB)
  }
  invisible()
}
