# Scans whose all-pairs result would not fit in memory are refused before
# any work, with the size and the modes that keep only part of the pairs:
# failing after hours with "cannot allocate vector" helps nobody.

# Bytes of physical memory from /proc/meminfo (Linux), NA where it cannot be
# read.
physicalMemory <- function(path = "/proc/meminfo") {
  lines <- tryCatch(readLines(path, warn = FALSE), error = function(e) character(0),
                    warning = function(w) character(0))
  total <- grep("^MemTotal:", lines, value = TRUE)
  if (length(total) != 1L) return(NA_real_)
  kb <- suppressWarnings(as.numeric(sub("^MemTotal:\\s*([0-9]+).*$", "\\1", total)))
  if (is.na(kb) || kb <= 0) NA_real_ else kb * 1024
}

# The largest all-pairs result a scan may build: option `ordix.maxResultBytes`,
# by default half the physical memory (the result is copied at least once on
# its way to the user), or 4 GiB where the memory cannot be read. The table
# of a threshold scan has its own option, `ordix.maxHitBytes`, with the same
# default.
maxResultBytes <- function(option = "ordix.maxResultBytes") {
  limit <- getOption(option)
  if (!is.null(limit)) {
    if (!is.numeric(limit) || length(limit) != 1L || is.na(limit) || limit <= 0) {
      stop(sprintf("option `%s` must be a single number of bytes > 0, not %s", option,
                   describeValue(limit)), call. = FALSE)
    }
    return(list(bytes = as.double(limit), source = sprintf("option `%s`", option)))
  }
  mem <- physicalMemory()
  if (is.na(mem)) {
    return(list(bytes = 4 * 1024^3,
                source = sprintf("the default when the physical memory is unknown; option `%s`",
                                 option)))
  }
  list(bytes = mem / 2, source = sprintf("half the physical memory; option `%s`", option))
}

formatBytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  k <- max(1L, min(length(units), floor(log(max(bytes, 1), 1000)) + 1L))
  if (k == 1L) sprintf("%.0f bytes", bytes) else sprintf("%.1f %s", bytes / 1000^(k - 1L), units[k])
}

# An all-pairs scan keeps J* and p (and J when `raw`) as double matrices of
# responses x SNPs.
checkResultSize <- function(nResponses, nSnps, raw) {
  matrices <- if (raw) 3 else 2
  bytes <- 8 * matrices * as.double(nResponses) * as.double(nSnps)
  limit <- maxResultBytes()
  if (bytes <= limit$bytes) return(invisible(bytes))
  stop(sprintf(paste(
    "an all-pairs result of %.0f responses x %.0f SNPs needs %s (%s, 8 bytes each per pair),",
    "more than the %s allowed (%s); keep only the pairs below a p-value with `threshold`",
    "(for instance threshold = 1e-5, with `file` to write them to disk), or the strongest SNPs",
    "of each response with `top`"),
    nResponses, nSnps, formatBytes(bytes),
    if (raw) "J*, its p-value and the raw J" else "J* and its p-value",
    formatBytes(limit$bytes), limit$source), call. = FALSE)
}
