// Inflating a gzip input whole: see gzipinput.h.
#include "gzipinput.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <zlib.h>

// Control alternates between refilling `in` when it is used up and one inflate call that fills
// `out`; inMember carries across rounds whether the input may end here. With `to` null the content
// is still inflated in full, so its trailers are checked, and then dropped.
std::string inflateWhole(const char* path, std::FILE* to) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return std::string("it cannot be opened: ") + std::strerror(errno);
    std::vector<unsigned char> in(1 << 16), out(1 << 18);
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // 15 + 32: gzip (or zlib) headers, told apart by zlib
    if (inflateInit2(&z, 15 + 32) != Z_OK) {
        std::fclose(f);
        return "zlib could not be started";
    }
    std::string problem;
    double consumed = 0;
    bool inMember = false;
    bool eof = false;
    for (;;) {
        if (z.avail_in == 0 && !eof) {
            const std::size_t got = std::fread(in.data(), 1, in.size(), f);
            if (got < in.size()) eof = true;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
        }
        if (z.avail_in == 0 && eof) {
            if (inMember) problem = "it ends inside its compressed data (the file is cut short)";
            break;
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const uInt before = z.avail_in;
        const int rc = inflate(&z, Z_NO_FLUSH);
        // Counted here because inflateReset sets zlib's own total back to zero at each member,
        // while the error message needs the position in the whole file.
        consumed += before - z.avail_in;
        // Set before rc is looked at, so that input ending within a member's header counts as cut
        // short too.
        inMember = true;
        const std::size_t made = out.size() - z.avail_out;
        if (to && made && std::fwrite(out.data(), 1, made, to) != made) {
            problem = "writing its content failed (is the disk full?)";
            break;
        }
        if (rc == Z_STREAM_END) {
            // another member may follow
            inMember = false;
            // The reset leaves next_in and avail_in alone: if a member ends at byte 40000 of a
            // 65536-byte read, the other 25536 bytes are taken as the next member's start.
            if (inflateReset(&z) != Z_OK) {
                problem = "zlib could not be restarted";
                break;
            }
        } else if (rc == Z_BUF_ERROR) {
            if (z.avail_in == 0 && eof) {
                problem = "it ends inside its compressed data (the file is cut short)";
                break;
            }
        } else if (rc != Z_OK) {
            problem = "its compressed data are corrupt near byte " +
                      std::to_string(static_cast<long long>(consumed)) +
                      (z.msg ? std::string(" (") + z.msg + ")" : std::string());
            break;
        }
    }
    inflateEnd(&z);
    // A failed fread sets eof just as the file's end does; only the stream's error flag tells them
    // apart, and it must be asked before fclose.
    if (problem.empty() && std::ferror(f)) problem = "reading it failed";
    std::fclose(f);
    return problem;
}
