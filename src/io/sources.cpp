// Reading genotype cells from a file, and the code tables of byte sources.
#include "sources.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <unistd.h>
#else
#include <io.h>
#include <mutex>
#endif

// The steps build on each other: the codes first, then the missing codes turned into NaN, then the
// .bed table derived from the result. So `type` and `missing` must be set before the call, and a
// change to either needs another call. For a .bed the `table` argument has no effect.
void GenotypeInput::setByteCodes(const double* table) {
    const double na = std::numeric_limits<double>::quiet_NaN();
    for (int b = 0; b < 256; ++b) byteValue[b] = table ? table[b] : b;
    if (type == CellType::Bed) {
        // two copies of the first allele, missing, one copy, none
        const double calls[4] = {2, na, 1, 0};
        // For a .bed the index is a 2-bit call, not a whole byte, so just the first four entries
        // carry values.
        for (int b = 0; b < 256; ++b) byteValue[b] = b < 4 ? calls[b] : na;
    }
    for (int b = 0; b < 256; ++b)
        if (isMissingCode(byteValue[b])) byteValue[b] = na;
    if (type != CellType::Bed) return;
    for (int b = 0; b < 256; ++b) {
        BedByte& e = bedByte[b];
        e.present = e.sum = e.twos = e.other = 0;
        e.top = -1;
        for (int k = 0; k < 4; ++k) {
            // Call k sits in bits 2k and 2k+1, lowest first. Byte 0xE4 (11 10 01 00) gives levels
            // 2, -1, 1, 0 when no missing codes are set, hence present 3, sum 3, twos 1, other 0
            // and top 2.
            const double v = byteValue[(b >> (2 * k)) & 3];
            // NaN is tested first, as it equals none of 0, 1 and 2 and would otherwise become
            // level 3.
            const int level = std::isnan(v) ? -1 : (v == 0 || v == 1 || v == 2) ? static_cast<int>(v) : 3;
            e.level[k] = static_cast<std::int8_t>(level);
            e.present += level >= 0;
            e.sum += level > 0 ? level : 0;
            e.twos += level == 2;
            e.other |= level == 3;
            e.top = static_cast<std::int8_t>(std::max<int>(e.top, level));
        }
    }
}

namespace {

// Reads `size` bytes at `at` in full, or throws naming the file.
void readFully(const GenotypeInput& in, unsigned char* to, std::int64_t size, std::int64_t at) {
    // A read may return fewer bytes than asked for, so the loop goes on from at + done until
    // `size` bytes are in.
    std::int64_t done = 0;
    while (done < size) {
#ifndef _WIN32
        const ssize_t got = ::pread(in.fd, to + done, static_cast<size_t>(size - done),
                                    static_cast<off_t>(at + done));
#else
        // no pread: a seek and a read, one thread at a time
        static std::mutex seekAndRead;
        long got;
        {
            // The file position belongs to the descriptor, which threads share; without the lock
            // another thread's seek could fall between this seek and its read.
            std::lock_guard<std::mutex> hold(seekAndRead);
            got = (_lseeki64(in.fd, at + done, SEEK_SET) < 0)
                      ? -1
                      : _read(in.fd, to + done, static_cast<unsigned>(size - done));
        }
#endif
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            std::ostringstream msg;
            msg << "genotype file '" << in.path << "' could not be read at byte " << at + done
                << (got == 0 ? ": it is shorter than when the scan began (truncated?)"
                             : ": ")
                << (got == 0 ? "" : std::strerror(errno));
            throw std::runtime_error(msg.str());
        }
        done += got;
    }
}

// About 1 MB of cells per read, at least one column.
constexpr std::int64_t kReadBytes = 1 << 20;

}  // namespace

// The pointer returned points into `bytes` and holds until a later call refills the buffer. What
// is held is known by SNP number alone, so a reader must stay with one input.
const unsigned char* ColumnReader::column(const GenotypeInput& in, int s, int last) {
    if (s < first || s >= first + count) {
        const std::int64_t per = std::max<std::int64_t>(1, in.columnBytes);
        // With 300000 bytes a column this allows 1048576 / 300000 = 3 columns; a column larger
        // than kReadBytes gives 0, raised to 1.
        const int most = static_cast<int>(std::max<std::int64_t>(
            1, std::min<std::int64_t>(last - s, kReadBytes / per)));
        // one read for a run of consecutive source columns
        const std::int64_t from = in.sourceColumn(s);
        // For source columns 4, 5, 8 the run stops at n = 2, and SNP s + 2 waits for its own read.
        int n = 1;
        while (n < most && in.sourceColumn(s + n) == from + n) ++n;
        const std::size_t size = static_cast<std::size_t>(n * in.columnBytes);
        if (bytes.size() < size) bytes.resize(size);
        readFully(in, bytes.data(), static_cast<std::int64_t>(size), in.offset + from * in.columnBytes);
        first = s;
        count = n;
    }
    return bytes.data() + static_cast<std::size_t>(s - first) * in.columnBytes;
}

const unsigned char* ColumnReader::columns(const GenotypeInput& in, int s, int want, int last) {
    if (s < first || s + want > first + count) {
        const std::int64_t per = std::max<std::int64_t>(1, in.columnBytes);
        // Here `want` is the lower bound, even past kReadBytes, since the caller needs all those
        // columns side by side.
        const int n = static_cast<int>(std::max<std::int64_t>(
            want, std::min<std::int64_t>(last - s, kReadBytes / per)));
        const std::size_t size = static_cast<std::size_t>(n) * in.columnBytes;
        if (bytes.size() < size) bytes.resize(size);
        for (int k = 0; k < n;) {
            const std::int64_t from = in.sourceColumn(s + k);
            int run = 1;
            while (k + run < n && in.sourceColumn(s + k + run) == from + run) ++run;
            // The place in the buffer follows the SNP order (k), the place in the file the source
            // column (from), so scattered columns still end up packed in the order of the call.
            readFully(in, bytes.data() + static_cast<std::size_t>(k) * in.columnBytes,
                      run * in.columnBytes, in.offset + from * in.columnBytes);
            k += run;
        }
        first = s;
        count = n;
    }
    return bytes.data() + static_cast<std::size_t>(s - first) * in.columnBytes;
}
