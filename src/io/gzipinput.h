// A gzip input inflated to a plain file, refused unless it holds its whole
// content. R's gzip connections and the decompression fread relies on stop
// quietly at the end of the bytes there are, so a file cut short in a copy
// reads as a shorter table.
#ifndef ORDIX_GZIPINPUT_H
#define ORDIX_GZIPINPUT_H

#include <cstdio>
#include <string>

// Inflates every member of the gzip (or zlib) file at `path` (bgzip writes
// many) to its end, its trailer checked by zlib (CRC and length), writing
// the content to `to` unless that is null. Returns what is wrong, or "" when
// the last member ends at the file's last byte.
std::string inflateWhole(const char* path, std::FILE* to);

#endif
