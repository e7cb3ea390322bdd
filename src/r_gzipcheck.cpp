// A gzip file inflated to a plain one, refused unless it holds its whole
// content. R's gzip connections and the decompression fread relies on stop
// quietly at the end of the bytes there are, so a file cut short in a copy
// reads as a shorter table. Here every member (bgzip writes many) is
// inflated to its end and its trailer checked by zlib (CRC and length); the
// file is whole only if the last member ends at the last byte.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include <Rinternals.h>

namespace {

// What is wrong with the gzip file at `path`, or "" when it is whole; its
// content is written to `to` when that is not null.
std::string gzipProblem(const char* path, std::FILE* to) {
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
        consumed += before - z.avail_in;
        inMember = true;
        const std::size_t made = out.size() - z.avail_out;
        if (to && made && std::fwrite(out.data(), 1, made, to) != made) {
            problem = "writing its content failed (is the disk full?)";
            break;
        }
        if (rc == Z_STREAM_END) {
            // another member may follow
            inMember = false;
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
    if (problem.empty() && std::ferror(f)) problem = "reading it failed";
    std::fclose(f);
    return problem;
}

}  // namespace

// Internal: NULL when the gzip file at `path` is whole, else what is wrong;
// with `to` (a path, or NULL) its content is written there.
extern "C" SEXP ordix_gzipCheck(SEXP path, SEXP to) {
    const auto isPath = [](SEXP x) {
        return TYPEOF(x) == STRSXP && Rf_xlength(x) == 1 && STRING_ELT(x, 0) != NA_STRING;
    };
    if (!isPath(path) || (to != R_NilValue && !isPath(to)))
        Rf_error("path and to must be single strings");
    const std::string from = R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
    std::FILE* out = nullptr;
    if (to != R_NilValue) {
        out = std::fopen(R_ExpandFileName(Rf_translateChar(STRING_ELT(to, 0))), "wb");
        if (!out) return Rf_mkString("its content could not be written to a temporary file");
    }
    std::string problem = gzipProblem(from.c_str(), out);
    if (out && std::fclose(out) != 0 && problem.empty())
        problem = "writing its content failed (is the disk full?)";
    if (problem.empty()) return R_NilValue;
    return Rf_mkString(problem.c_str());
}
