# Memory probes for the leak and interrupt tests at the R door.

# Resident size of this process in MB, from /proc (Linux only).
residentMB <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmRSS", status, value = TRUE))) / 1024
}

# R's own memory in use (Ncells + Vcells), in MB, after a full collection.
usedMB <- function() sum(gc(full = TRUE)[, 2])

# Growth of R's memory and of the resident size across `calls` calls of f,
# after `warmup` calls that let caches and allocator pools settle. R's count
# is exact; the resident size also jumps now and then when the allocator or
# R's heap takes a new arena, once and not again. So the calls run in
# `phases` equal parts and the resident growth reported is that of the
# quietest part: a leak grows every part, a one-off jump only one.
callGrowth <- function(f, warmup = 50, calls = 1000, phases = 3) {
  for (i in seq_len(warmup)) f()
  u0 <- usedMB()
  steps <- numeric(phases)
  for (p in seq_len(phases)) {
    r0 <- residentMB()
    for (i in seq_len(calls %/% phases)) f()
    invisible(gc())
    steps[p] <- residentMB() - r0
  }
  c(r = usedMB() - u0, rss = min(steps))
}

# A matrix-like genotype that is not a matrix: dim() and [ , j] only, the
# way jtScan() reads any such object. Columns listed in `fail` raise an
# error when read, and columns in `text` come back as character codes, so a
# scan can be made to fail part-way, after some blocks were scanned.
oddGenotype <- function(g, fail = integer(0), text = integer(0)) {
  structure(list(g = g, fail = fail, text = text), class = "ordixOddGenotype")
}
registerS3method("dim", "ordixOddGenotype", function(x) dim(unclass(x)$g))
registerS3method("[", "ordixOddGenotype", function(x, i, j, drop = TRUE) {
  x <- unclass(x)
  if (any(j %in% x$fail)) stop("the genotype store went away while reading")
  block <- x$g[, j, drop = drop]
  if (any(j %in% x$text)) storage.mode(block) <- "character"
  block
})

# Test builds compiled with the fault hook make a response column whose first
# cell is -1e300 fail its allocation inside the scan loop.
hookBuildR <- function() {
  inherits(try(jtScan(matrix(-1e300, 2, 1), matrix(0:1, 2, 1)), silent = TRUE), "try-error")
}
