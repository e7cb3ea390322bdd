# A BGEN 1.2 file (layout 2, zlib, 8-bit probabilities, unphased diploid
# biallelic) and its .bgi index, written from dosages of allele2 in [0, 2]
# (NA missing): the probabilities of 0, 1 and 2 copies that give each
# dosage, P(1) = d, P(0) = 1 - d up to 1 and P(1) = 2 - d, P(2) = d - 1
# above. With `samples` the file carries its sample ids.
writeBgen <- function(path, dosage, snps, chr, pos, samples = NULL) {
  n <- nrow(dosage)
  u32 <- function(x) writeBin(as.integer(x), raw(), size = 4, endian = "little")
  u16 <- function(x) writeBin(as.integer(x), raw(), size = 2, endian = "little")
  str16 <- function(s) c(u16(nchar(s, "bytes")), charToRaw(s))
  str32 <- function(s) c(u32(nchar(s, "bytes")), charToRaw(s))
  idBlock <- if (!is.null(samples)) {
    ids <- unlist(lapply(samples, str16))
    c(u32(8L + length(ids)), u32(n), ids)
  }
  # zlib, layout 2, and the top bit where sample ids follow the header
  flags <- as.raw(c(0x09, 0, 0, if (is.null(samples)) 0 else 0x80))
  header <- c(u32(20L), u32(ncol(dosage)), u32(n), charToRaw("bgen"), flags)
  out <- c(u32(20L + length(idBlock)), header, idBlock)
  index <- data.frame(chromosome = chr, position = as.integer(pos), rsid = snps,
                      number_of_alleles = 2L, allele1 = "A", allele2 = "G",
                      file_start_position = 0, size_in_bytes = 0)
  for (s in seq_len(ncol(dosage))) {
    d <- dosage[, s]
    miss <- is.na(d)
    d[miss] <- 0
    p1 <- ifelse(d <= 1, d, 2 - d)
    p0 <- ifelse(d <= 1, 1 - d, 0)
    probs <- as.raw(round(rbind(p0, p1) * 255))
    probs[rep(miss, each = 2)] <- as.raw(0)
    plain <- c(u32(n), u16(2L), as.raw(c(2L, 2L)), as.raw(ifelse(miss, 0x82L, 2L)),
               as.raw(c(0L, 8L)), probs)
    packed <- memCompress(plain, type = "gzip")
    block <- c(str16(snps[s]), str16(snps[s]), str16(chr[s]), u32(pos[s]), u16(2L),
               str32("A"), str32("G"), u32(length(packed) + 4L), u32(length(plain)), packed)
    index$file_start_position[s] <- length(out)
    index$size_in_bytes[s] <- length(block)
    out <- c(out, block)
  }
  writeBin(out, path)
  db <- RSQLite::dbConnect(RSQLite::SQLite(), paste0(path, ".bgi"))
  on.exit(RSQLite::dbDisconnect(db))
  RSQLite::dbWriteTable(db, "Variant", index, overwrite = TRUE)
  invisible(path)
}
