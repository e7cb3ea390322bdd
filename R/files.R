# Output files are written whole or not at all: the content goes to a
# temporary file in the target's own folder (so the final rename stays on one
# file system and is atomic), every write is checked, and only a complete
# file is renamed over the target. An error or an interrupt leaves an earlier
# file at the path untouched and no temporary behind; two writers to one
# path each have their own temporary, and the last rename wins, whole.

# Runs `write(tmp)`, which must write the whole content to the path `tmp`
# and fail (stop()) on any short or failed write, then moves `tmp` over
# `path`. Returns `path`, invisibly.
writeAtomically <- function(path, write) {
  tmp <- tempfile(paste0(".", basename(path), "."), tmpdir = dirname(path))
  done <- FALSE
  on.exit(if (!done) unlink(tmp), add = TRUE)
  checkedWrite(path, write(tmp))
  if (!file.exists(tmp)) {
    stop(sprintf("writing \"%s\" failed: nothing was written", path), call. = FALSE)
  }
  if (!file.rename(tmp, path)) {
    stop(sprintf("could not move the finished file into place at \"%s\"", path), call. = FALSE)
  }
  done <- TRUE
  invisible(path)
}

# What identifies a file's content for a later read: its size and
# modification time (to the sub-second where the file system keeps it).
fileStamp <- function(path) {
  info <- file.info(path, extra_cols = FALSE)
  list(path = normalizePath(path, mustWork = TRUE), size = info$size,
       mtime = as.numeric(info$mtime))
}

# Refuses a file that is gone or has changed since `stamp` was taken.
checkFileStamp <- function(stamp, what = "the file") {
  if (!file.exists(stamp$path)) {
    stop(sprintf("%s \"%s\" no longer exists", what, stamp$path), call. = FALSE)
  }
  now <- fileStamp(stamp$path)
  if (!identical(now$size, stamp$size) || !identical(now$mtime, stamp$mtime)) {
    stop(sprintf(paste("%s \"%s\" has changed since it was written (size or modification",
                       "time differ), so it no longer holds this result; run the scan again"),
                 what, stamp$path), call. = FALSE)
  }
  invisible(TRUE)
}

# ---- tables written in pieces -------------------------------------------
# A long result table written block by block to one file, through a
# temporary beside the target that becomes the file only when it is whole.
# The format follows the name: Parquet for ".parquet" (through nanoparquet),
# gzip-compressed tab-separated text for ".gz", tab-separated text otherwise.
# Character columns are written as text and read back as text (see
# readTableFiles()); numbers that are NA are written as empty fields.
# Use: w <- openTableFile(path); on.exit(discardTableFile(w)) until done;
# appendTable(w, part) per block; closeTableFile(w) checks the rows and
# renames, and returns the file's fileStamp().
#
# Text is formatted and written natively (src/io/tablewriter.h): the text of
# fwriteExact(quote = TRUE, na = "") (R/exacttext.R), from the block's own
# vectors, into buffers kept from block to block, so that a block makes no
# R objects and the caller may overwrite its vectors once appendTable()
# returns.

tableFormat <- function(path) {
  if (grepl("\\.parquet$", path, ignore.case = TRUE)) "parquet"
  else if (grepl("\\.gz$", path, ignore.case = TRUE)) "gzip"
  else "text"
}

checkParquetAvailable <- function() {
  if (!requireNamespace("nanoparquet", quietly = TRUE)) {
    stop(paste("writing or reading a \".parquet\" file needs the package nanoparquet;",
               "install it with install.packages(\"nanoparquet\"), or give a \".tsv\" or",
               "\".tsv.gz\" name"), call. = FALSE)
  }
}

# Any warning of a write (a full disk, a closed connection) is a failure,
# and the writer's own errors (fwrite's or nanoparquet's "No space left on
# device") are reported as the failed write of that file.
checkedWrite <- function(path, expr) {
  failed <- function(cond) {
    stop(sprintf("writing \"%s\" failed: %s", path, conditionMessage(cond)), call. = FALSE)
  }
  withCallingHandlers(expr, warning = failed, error = function(e) {
    if (!is.null(conditionCall(e))) failed(e)
  })
}

# Writers opened together (one file per chromosome, say) share one pool, so
# that what they hold in all stays bounded however many files there are:
# for text the native pool's buffers and its bound on unwritten text; for
# Parquet the rows gathered here, all written when the pool is full.
# `threads`: those that format and compress text (NULL: as many as
# data.table's fwrite would use).
tablePool <- function(threads = NULL) {
  pool <- new.env(parent = emptyenv())
  pool$bytes <- 0
  pool$writers <- list()
  pool$threads <- if (is.null(threads)) data.table::getDTthreads() else threads
  pool$native <- NULL
  pool
}

openTableFile <- function(path, pool = tablePool()) {
  w <- new.env(parent = emptyenv())
  w$path <- path
  w$pool <- pool
  pool$writers[[length(pool$writers) + 1L]] <- w
  w$format <- tableFormat(path)
  if (w$format == "parquet") checkParquetAvailable()
  w$tmp <- tempfile(paste0(".", basename(path), "."), tmpdir = dirname(path))
  w$rows <- 0
  w$pending <- list()
  w$pendingBytes <- 0
  w$started <- FALSE
  w$done <- FALSE
  if (w$format != "parquet") {
    if (is.null(pool$native)) pool$native <- .Call(ordix_tablePool, as.integer(pool$threads))
    w$native <- .Call(ordix_tableOpen, pool$native, w$tmp, w$format == "gzip")
    if (is.character(w$native)) tableWriteFailed(w, w$native)
  }
  w
}

# Writes the first `rows` rows of `part` (a list or data frame of columns as
# long or longer; NULL: all of them). Nothing of `part` is kept once this
# returns. Parquet parts are copied and gathered up to about 24 MB of
# columns (over all the writers of a pool; some 250,000 rows of a cis
# table) before they are written as one row group: nanoparquet reads the
# file's metadata back on every append, at a cost that grows with the row
# groups already written, so the appends are made few. `flush`: write this
# part at once.
appendTable <- function(w, part, rows = NULL, flush = FALSE) {
  if (is.null(rows)) rows <- if (length(part)) length(part[[1L]]) else 0L
  if (w$format != "parquet") {
    # the header with the first block: as fwrite writes it, names bare above
    # rows and quoted above none
    header <- if (!w$started) {
      columns <- names(part)
      if (rows == 0) columns <- paste0("\"", gsub("\"", "\"\"", columns, fixed = TRUE), "\"")
      paste0(paste(columns, collapse = "\t"), "\n")
    } else ""
    # the columns' types, so that text read back takes them again (a column
    # of whole numbers is read as integers otherwise)
    if (!w$started) w$types <- vapply(part, typeof, "")
    err <- .Call(ordix_tableAppend, w$native, w$pool$native, part, rows, header)
    if (!is.null(err)) tableWriteFailed(w, err)
    w$started <- TRUE
    w$rows <- w$rows + rows
    return(invisible(w))
  }
  # nanoparquet writes data frames: the rows are copied, as the caller may
  # overwrite its vectors
  part <- columnFrame(lapply(part, function(x) x[seq_len(rows)]), as.integer(rows))
  w$pending[[length(w$pending) + 1L]] <- part
  bytes <- rows * sum(vapply(part, function(x) if (is.double(x) || is.character(x)) 8 else 4, 0))
  w$pendingBytes <- w$pendingBytes + bytes
  w$pool$bytes <- w$pool$bytes + bytes
  if (flush || !w$started) return(flushTable(w))
  if (w$pool$bytes >= 24 * 2^20) for (o in w$pool$writers) flushTable(o)
  invisible(w)
}

tableWriteFailed <- function(w, reason) {
  stop(sprintf("writing \"%s\" failed: %s", w$path, reason), call. = FALSE)
}

# Writes the Parquet rows a writer holds.
flushTable <- function(w) {
  if (!length(w$pending)) return(invisible(w))
  part <- bindParts(w$pending)
  w$pool$bytes <- w$pool$bytes - w$pendingBytes
  w$pending <- list()
  w$pendingBytes <- 0
  checkedWrite(w$path, {
    if (!w$started) {
      # every column may hold NA, whether or not the first rows do: a later
      # part with an NA (a pair without a test) is refused by a schema
      # inferred as required
      schema <- nanoparquet::infer_parquet_schema(part)
      schema$repetition_type <- "OPTIONAL"
      nanoparquet::write_parquet(part, w$tmp, schema = schema)
    }
    # each append its own row groups: by default nanoparquet reads the
    # file's last row group back and rewrites it with the new rows while it
    # holds fewer than its row-group size, which holds that many rows in
    # memory and rewrites them on every append
    else if (nrow(part)) {
      nanoparquet::append_parquet(part, w$tmp,
                                  options = nanoparquet::parquet_options(keep_row_groups = TRUE))
    }
  })
  if (!file.exists(w$tmp)) tableWriteFailed(w, "nothing was written")
  if (!w$started) w$types <- vapply(part, typeof, "")
  w$started <- TRUE
  w$rows <- w$rows + nrow(part)
  invisible(w)
}

# Parts of one table stacked column by column (rbind() of many small data
# frames costs far more).
bindParts <- function(parts) {
  if (length(parts) == 1L) return(parts[[1L]])
  columnFrame(do.call(Map, c(list(c), lapply(parts, unclass))))
}

# Rows of a finished Parquet temporary: the row count of its footer (a
# short write leaves no footer, or fewer rows).
countTableRows <- function(path) {
  tryCatch(sum(nanoparquet::read_parquet_info(path)$num_rows), error = function(e) -1)
}

closeTableFile <- function(w, header = NULL) closeTableFiles(list(w), header)[[1L]]

# Writers that make one set of files (one per chromosome) are replaced as a
# set: each temporary is finished and checked before any is renamed, so a
# failure in any file (a full disk at the last one) leaves every file of an
# earlier set as it was. Gives their stamps.
closeTableFiles <- function(writers, header = NULL) {
  for (w in writers) finishTableFile(w, header)
  lapply(writers, function(w) {
    if (!file.rename(w$tmp, w$path)) {
      stop(sprintf("could not move the finished file into place at \"%s\"", w$path),
           call. = FALSE)
    }
    w$done <- TRUE
    c(fileStamp(w$path), list(types = w$types))
  })
}

finishTableFile <- function(w, header) {
  if (!w$started) appendTable(w, header, flush = TRUE)
  if (w$format == "parquet") {
    flushTable(w)
    got <- countTableRows(w$tmp)
  } else {
    # read back natively (a gzip file member by member on threads), with
    # the line ends inside names taken off
    got <- .Call(ordix_tableClose, w$native)
    if (is.character(got)) tableWriteFailed(w, got)
  }
  if (!identical(as.double(got), as.double(w$rows))) {
    stop(sprintf(paste("writing \"%s\" failed: %.0f rows were written but the file holds",
                       "%s (is the disk full?)"), w$path, w$rows,
                 if (got < 0) "less (its end is cut off)" else format(got)),
         call. = FALSE)
  }
  invisible(w)
}

discardTableFile <- function(w) {
  if (!is.null(w$native)) .Call(ordix_tableDiscard, w$native)
  if (!isTRUE(w$done)) unlink(w$tmp)
  invisible()
}

# The tables of `stamps` (fileStamp() lists), each checked to be the file
# that was written, read back as written and concatenated in order:
# `character` columns as text with no NA strings and no number parsing, so
# that names such as "0101", "NA", "1e5" or a"b come back identical.
# `select`: only these columns (NULL: all).
readTableFiles <- function(stamps, character = c("response", "snp", "snpChr", "responseChr"),
                           what = "the result file", select = NULL) {
  parts <- lapply(stamps, function(stamp) {
    checkFileStamp(stamp, what)
    readTableFile(stamp$path, character, stamp$types, select)
  })
  if (length(parts) == 1L) return(parts[[1L]])
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  out
}

# `types`: the typeof() of the columns as written (NULL: as fread guesses).
readTableFile <- function(path, character, types = NULL, select = NULL) {
  format <- tableFormat(path)
  if (format == "parquet") {
    checkParquetAvailable()
    tab <- as.data.frame(nanoparquet::read_parquet(path, col_select = select),
                         stringsAsFactors = FALSE)
    return(tab)
  }
  if (format == "gzip") {
    # decompressed beside the session's files through R's own gzip reader,
    # block by block, so that fread needs no further package
    plain <- tempfile(fileext = ".tsv")
    on.exit(unlink(plain), add = TRUE)
    inCon <- gzfile(path, "rb")
    outCon <- file(plain, "wb")
    repeat {
      b <- readBin(inCon, "raw", 2^24)
      if (!length(b)) break
      writeBin(b, outCon)
    }
    close(inCon)
    close(outCon)
    path <- plain
  }
  header <- names(data.table::fread(path, sep = "\t", nrows = 0L, header = TRUE))
  if (!is.null(select)) header <- intersect(header, select)
  chars <- intersect(character, header)
  classes <- list(character = chars)
  for (type in c("double", "integer")) {
    cols <- setdiff(intersect(names(types)[types == type], header), chars)
    if (length(cols)) classes[[type]] <- cols
  }
  # empty fields are the NA numbers; names are never empty
  tab <- data.table::fread(path, sep = "\t", header = TRUE, quote = "\"", na.strings = "",
                           colClasses = classes, strip.white = FALSE, select = select,
                           data.table = FALSE, showProgress = FALSE)
  # fread drops a field's enclosing quotes but keeps the doubled ones inside;
  # every text field was quoted, so undoubling them all is the exact inverse
  for (col in chars) {
    x <- tab[[col]]
    twice <- grepl("\"\"", x, fixed = TRUE)
    if (any(twice)) {
      x[twice] <- gsub("\"\"", "\"", x[twice], fixed = TRUE)
      tab[[col]] <- x
    }
  }
  tab
}
