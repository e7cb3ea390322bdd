// Tab-separated tables written block by block (see tablewriter.h).
#include "tablewriter.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

#include "exacttext.h"
#include "omp_compat.h"
#include "threads.h"

namespace {

// A block whose text would take the text a file holds past this is written
// at once, held text first; smaller ones are held.
constexpr std::size_t directBytes = std::size_t(2) << 20;
// What all the files of a pool hold unwritten, at most.
constexpr std::size_t poolBytes = std::size_t(8) << 20;
// Held text is compressed in pieces of this much at least (a gzip member
// per piece; smaller ones would compress worse).
constexpr std::size_t minPiece = std::size_t(256) << 10;
// zlib's fastest level: on these tables it deflates about 4 times as fast
// as fwrite's level 6 for files about 13% larger, and gzip is most of the
// time of a streamed scan.
constexpr int gzipLevel = 1;
// Rows per thread at least: fewer are formatted on fewer threads.
constexpr std::size_t minRowsPerThread = 2048;

// R's NA of a double: a NaN whose low word is 1954.
bool isRNA(double x) {
    if (!std::isnan(x)) return false;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return static_cast<std::uint32_t>(bits) == 1954u;
}

void putInt(std::string& out, int v) {
    char buf[16];
    char* end = buf + sizeof buf;
    char* p = end;
    // the magnitude in unsigned, so that INT_MIN + 1 and friends need no care
    unsigned int u = v < 0 ? 0u - static_cast<unsigned int>(v) : static_cast<unsigned int>(v);
    do {
        *--p = static_cast<char>('0' + u % 10u);
        u /= 10u;
    } while (u);
    if (v < 0) *--p = '-';
    out.append(p, static_cast<std::size_t>(end - p));
}

// A double of a column whose finite values are all plainly exact (fwrite's
// own text), or of one that is not (the exact text); NaN is NA in the
// first, as fwrite writes it, and "NaN" in the second, as the exact text of
// R/exacttext.R gives it.
void putDouble(std::string& out, double v, bool plain) {
    if (std::isnan(v)) {
        if (!plain && !isRNA(v)) out.append("NaN", 3);
        return;
    }
    if (std::isinf(v)) {
        if (v > 0) out.append("Inf", 3);
        else out.append("-Inf", 4);
        return;
    }
    char buf[32];
    const int n = plain ? plainNumberText(v, buf) : exactText(v, buf);
    out.append(buf, static_cast<std::size_t>(n));
}

// Rows [from, to) of `columns` appended to `out`; returns the line ends
// inside names.
std::size_t formatRows(std::string& out, const std::vector<TextColumn>& columns,
                       const std::vector<char>& plain, std::size_t from, std::size_t to) {
    std::size_t lines = 0;
    const std::size_t nCol = columns.size();
    for (std::size_t i = from; i < to; ++i) {
        for (std::size_t j = 0; j < nCol; ++j) {
            if (j) out.push_back('\t');
            const TextColumn& c = columns[j];
            switch (c.kind) {
            case TextColumn::Integer:
                if (c.ints[i] != INT_MIN) putInt(out, c.ints[i]);
                break;
            case TextColumn::Logical:
                if (c.ints[i] != INT_MIN) {
                    if (c.ints[i]) out.append("TRUE", 4);
                    else out.append("FALSE", 5);
                }
                break;
            case TextColumn::Double:
                putDouble(out, c.doubles[i], plain[j] != 0);
                break;
            case TextColumn::String:
                if (c.text[i]) lines += putQuoted(out, c.text[i], static_cast<std::size_t>(c.textLength[i]));
                break;
            }
        }
        out.push_back('\n');
    }
    return lines;
}

}  // namespace

// The buffers a pool's files share: per thread, the text formatted and its
// gzip member, and a compressor kept from block to block.
struct TablePool::Scratch {
    std::vector<std::string> text;
    std::vector<std::vector<unsigned char>> packed;
    std::vector<z_stream> streams;
    std::vector<char> streamReady;
    std::vector<std::size_t> lines;
    std::vector<char> failed;
};

TablePool::TablePool(int threads) : threads_(usableThreads(threads)), scratch_(new Scratch) {
    const std::size_t t = static_cast<std::size_t>(threads_);
    scratch_->text.resize(t);
    scratch_->packed.resize(t);
    scratch_->streams.resize(t);
    scratch_->streamReady.assign(t, 0);
    scratch_->lines.assign(t, 0);
    scratch_->failed.assign(t, 0);
}

TablePool::~TablePool() {
    for (std::size_t t = 0; t < scratch_->streams.size(); ++t) {
        if (scratch_->streamReady[t]) deflateEnd(&scratch_->streams[t]);
    }
}

void TablePool::add(TableFile* f) { files_.push_back(f); }

void TablePool::remove(TableFile* f) {
    files_.erase(std::remove(files_.begin(), files_.end(), f), files_.end());
}

void TablePool::relieve() {
    if (held_ <= poolBytes) return;
    for (TableFile* f : files_) {
        f->flushHeld();
        // a file that is not written to again keeps no buffer
        std::string().swap(f->held_);
    }
}

TableFile::TableFile(std::shared_ptr<TablePool> pool, bool gzip) : pool_(std::move(pool)), gzip_(gzip) {
    pool_->add(this);
}

TableFile::~TableFile() {
    if (file_) std::fclose(file_);
    pool_->held_ -= held_.size();
    pool_->remove(this);
}

void TableFile::fail(const char* what) {
    if (!error_.empty()) return;
    error_ = what;
    if (errno) {
        error_ += ": ";
        error_ += std::strerror(errno);
    }
}

// Made empty at once, so that a folder that cannot be written shows here;
// then open only while a flush writes to it, so that a scan with a file for
// each of thousands of contigs holds no more descriptors than one.
bool TableFile::open(const char* path) {
    path_ = path;
    errno = 0;
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) {
        fail("the file could not be created");
        return false;
    }
    return end();
}

bool TableFile::begin() {
    errno = 0;
    file_ = std::fopen(path_.c_str(), "ab");
    if (!file_) fail("the file could not be opened");
    return file_ != nullptr;
}

bool TableFile::end() {
    if (!file_) return false;
    errno = 0;
    const bool flushed = std::fflush(file_) == 0;
    if (!flushed) fail("a write failed");
    errno = 0;
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) fail("closing the file failed");
    return error_.empty();
}

bool TableFile::writeBytes(const void* data, std::size_t n) {
    if (!error_.empty()) return false;
    errno = 0;
    if (n && std::fwrite(data, 1, n, file_) != n) {
        fail("a write was short");
        return false;
    }
    bytes_ += n;
    return true;
}

// Writes the pieces in order; for gzip each is one member, compressed on
// its own thread (thread t takes piece t).
bool TableFile::writePieces(const std::vector<const std::string*>& pieces) {
    if (!error_.empty()) return false;
    if (!gzip_) {
        if (!begin()) return false;
        for (const std::string* p : pieces) {
            if (!writeBytes(p->data(), p->size())) break;
        }
        return end();
    }
    TablePool::Scratch& s = *pool_->scratch_;
    const int n = static_cast<int>(pieces.size());
    for (int t = 0; t < n; ++t) {
        if (!s.streamReady[t]) {
            z_stream& z = s.streams[t];
            std::memset(&z, 0, sizeof z);
            // 15 + 16: a gzip header and trailer
            if (deflateInit2(&z, gzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                errno = 0;
                fail("the gzip compressor could not start");
                return false;
            }
            s.streamReady[t] = 1;
        }
        s.failed[t] = 0;
    }
#pragma omp parallel for num_threads(std::max(1, std::min(n, pool_->threads()))) schedule(static, 1)
    for (int t = 0; t < n; ++t) {
        z_stream& z = s.streams[t];
        const std::string& in = *pieces[t];
        std::vector<unsigned char>& out = s.packed[t];
        if (deflateReset(&z) != Z_OK) {
            s.failed[t] = 1;
            continue;
        }
        const uLong bound = deflateBound(&z, static_cast<uLong>(in.size()));
        if (out.size() < bound) out.resize(bound);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) s.failed[t] = 1;
    }
    for (int t = 0; t < n; ++t) {
        if (s.failed[t]) {
            errno = 0;
            fail("gzip compression failed");
            return false;
        }
    }
    if (!begin()) return false;
    for (int t = 0; t < n; ++t) {
        memberStart_.push_back(bytes_);
        memberSize_.push_back(s.streams[t].total_out);
        if (!writeBytes(s.packed[t].data(), s.streams[t].total_out)) break;
    }
    return end();
}

bool TableFile::flushHeld() {
    if (held_.empty()) return error_.empty();
    TablePool::Scratch& s = *pool_->scratch_;
    bool ok;
    if (!gzip_) {
        ok = writePieces({&held_});
    } else {
        // the held text cut into pieces of the pool's threads, each one
        // member (a member may end inside a line)
        const std::size_t total = held_.size();
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(pool_->threads()),
                                              std::max<std::size_t>(1, total / minPiece));
        std::vector<std::string> cut(n);
        std::vector<const std::string*> pieces(n);
        for (std::size_t t = 0; t < n; ++t) {
            const std::size_t from = total * t / n;
            const std::size_t to = total * (t + 1) / n;
            // the pieces go through the scratch text buffers, kept for the
            // next block, rather than new strings each time
            s.text[t].assign(held_, from, to - from);
            pieces[t] = &s.text[t];
        }
        ok = writePieces(pieces);
    }
    pool_->held_ -= held_.size();
    held_.clear();
    return ok;
}

bool TableFile::append(const std::string& header, const std::vector<TextColumn>& columns,
                       std::size_t rows) {
    if (!error_.empty()) return false;
    TablePool& pool = *pool_;
    TablePool::Scratch& s = *pool.scratch_;
    // a column's doubles are written as fwrite writes them where that reads
    // back exactly for every row of the block, exactly otherwise
    std::vector<char> plain(columns.size(), 0);
    for (std::size_t j = 0; j < columns.size(); ++j) {
        if (columns[j].kind == TextColumn::Double) plain[j] = plainlyExact(columns[j].doubles, rows);
    }
    const std::size_t threads = static_cast<std::size_t>(pool.threads());
    const std::size_t n = std::max<std::size_t>(
        1, std::min(threads, rows / minRowsPerThread));
#pragma omp parallel for num_threads(static_cast<int>(n)) schedule(static, 1)
    for (std::size_t t = 0; t < n; ++t) {
        std::string& out = s.text[t];
        out.clear();
        s.lines[t] = formatRows(out, columns, plain, rows * t / n, rows * (t + 1) / n);
    }
    std::size_t bytes = header.size();
    for (std::size_t t = 0; t < n; ++t) {
        bytes += s.text[t].size();
        extraLines_ += static_cast<double>(s.lines[t]);
    }
    if (held_.size() + bytes <= directBytes) {
        held_ += header;
        for (std::size_t t = 0; t < n; ++t) held_ += s.text[t];
        pool.held_ += bytes;
        pool.relieve();
        return error_.empty();
    }
    // the header (if any) goes with what is held, written first
    if (!header.empty()) {
        held_ += header;
        pool.held_ += header.size();
    }
    if (!held_.empty()) {
        // the block's text stays in the scratch buffers: the held text goes
        // out on its own, through a copy
        std::string keep;
        keep.swap(held_);
        const std::size_t size = keep.size();
        if (!writePieces({&keep})) {
            pool.held_ -= size;
            return false;
        }
        pool.held_ -= size;
    }
    std::vector<const std::string*> pieces(n);
    for (std::size_t t = 0; t < n; ++t) pieces[t] = &s.text[t];
    return writePieces(pieces);
}

bool TableFile::close() {
    flushHeld();
    std::string().swap(held_);
    return error_.empty();
}

namespace {

bool seekTo(std::FILE* f, std::uint64_t at) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<__int64>(at), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}

std::uint64_t fileSize(const char* path) {
#ifdef _WIN32
    struct _stat64 st;
    if (_stat64(path, &st) != 0) return UINT64_MAX;
#else
    struct stat st;
    if (stat(path, &st) != 0) return UINT64_MAX;
#endif
    return static_cast<std::uint64_t>(st.st_size);
}

std::size_t countByte(const unsigned char* from, std::size_t n, unsigned char v) {
    std::size_t k = 0;
    const unsigned char* end = from + n;
    while (from < end) {
        const void* hit = std::memchr(from, v, static_cast<std::size_t>(end - from));
        if (!hit) break;
        ++k;
        from = static_cast<const unsigned char*>(hit) + 1;
    }
    return k;
}

// The line ends of one gzip member of `size` bytes at `start`, and its last
// byte; false unless it inflates whole within exactly those bytes.
bool memberLines(std::FILE* f, std::uint64_t start, std::uint64_t size,
                 std::vector<unsigned char>& in, std::vector<unsigned char>& out,
                 std::size_t& lines, int& last) {
    if (!seekTo(f, start)) return false;
    in.resize(static_cast<std::size_t>(size));
    if (size && std::fread(in.data(), 1, in.size(), f) != in.size()) return false;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, 15 + 16) != Z_OK) return false;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = out.size() - z.avail_out;
        lines += countByte(out.data(), got, '\n');
        if (got) last = out[got - 1];
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

}  // namespace

double TableFile::countLines() {
    if (!error_.empty() || file_) return -1;
    if (fileSize(path_.c_str()) != bytes_) return -1;
    if (!gzip_) {
        std::FILE* f = std::fopen(path_.c_str(), "rb");
        if (!f) return -1;
        std::vector<unsigned char> buf(std::size_t(1) << 20);
        double lines = 0;
        int last = '\n';
        std::size_t got;
        std::uint64_t read = 0;
        while ((got = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
            lines += static_cast<double>(countByte(buf.data(), got, '\n'));
            last = buf[got - 1];
            read += got;
        }
        std::fclose(f);
        if (read != bytes_ || last != '\n') return -1;
        return lines;
    }
    // each thread reads its members through its own handle
    const std::size_t nMember = memberStart_.size();
    std::vector<std::size_t> lines(nMember, 0);
    std::vector<int> last(nMember, -1);
    std::vector<char> ok(nMember, 0);
    const int threads = std::max(1, std::min<int>(pool_->threads(), static_cast<int>(nMember)));
    const char* path = path_.c_str();
#pragma omp parallel num_threads(threads)
    {
        std::FILE* f = std::fopen(path, "rb");
        std::vector<unsigned char> in;
        std::vector<unsigned char> out(std::size_t(1) << 18);
#pragma omp for schedule(static, 1)
        for (long m = 0; m < static_cast<long>(nMember); ++m) {
            ok[m] = f && memberLines(f, memberStart_[m], memberSize_[m], in, out, lines[m], last[m]);
        }
        if (f) std::fclose(f);
    }
    double total = 0;
    int end = '\n';
    for (std::size_t m = 0; m < nMember; ++m) {
        if (!ok[m]) return -1;
        total += static_cast<double>(lines[m]);
        if (last[m] >= 0) end = last[m];
    }
    return end == '\n' ? total : -1;
}
