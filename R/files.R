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
  # warnings of a write (a full disk, a closed connection) are failures
  withCallingHandlers(write(tmp), warning = function(w) {
    stop(sprintf("writing \"%s\" failed: %s", path, conditionMessage(w)), call. = FALSE)
  })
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
