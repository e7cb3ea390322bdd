// Genotype sources from R objects; files are opened here, on R's thread.
#include "r_sources.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifndef _WIN32
#include <unistd.h>
#else
#include <io.h>
#endif

namespace {

// Linear search by name in which the first match wins. An absent entry comes back as NULL rather
// than an error, so required entries go through stringField() or numberField(), which refuse NULL
// by its type, while openSource() reads the optional `code` directly and takes NULL as no table.
SEXP field(SEXP list, const char* name) {
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    for (R_xlen_t i = 0; i < Rf_xlength(list); ++i)
        if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
    return R_NilValue;
}

std::string stringField(SEXP list, const char* name) {
    SEXP x = field(list, name);
    if (TYPEOF(x) != STRSXP || Rf_xlength(x) != 1)
        throw std::invalid_argument(std::string("genotype file description lacks `") + name + "`");
    return CHAR(STRING_ELT(x, 0));
}

// Accepts an integer or a double of length one and returns a double, so a row or column count
// above the integer range can still be passed from R.
double numberField(SEXP list, const char* name) {
    SEXP x = field(list, name);
    if (!Rf_isNumeric(x) || Rf_xlength(x) != 1)
        throw std::invalid_argument(std::string("genotype file description lacks `") + name + "`");
    return Rf_asReal(x);
}

// Cell size and type of a bigstatsr backing file, by bigstatsr's type name.
CellType fbmType(const std::string& type, int& size) {
    // `size` is set together with the type because openSource() multiplies it by the row count to
    // get the bytes of one column; the two must agree or every column after the first is read from
    // the wrong place.
    if (type == "double") { size = 8; return CellType::Double; }
    if (type == "integer") { size = 4; return CellType::Int32; }
    if (type == "float") { size = 4; return CellType::Float; }
    if (type == "unsigned short") { size = 2; return CellType::UInt16; }
    if (type == "unsigned char" || type == "raw") { size = 1; return CellType::Byte; }
    throw std::invalid_argument("genotype backing file has cell type '" + type +
                                "', which the scan does not read");
}

// device, inode, modification seconds and nanoseconds, size, and the host
// that saw them: a worker on another host (a shared file system) sees the
// file under a device number of its own, so the device is compared on the
// same host only.
constexpr int kIdentityParts = 6;
// The position of each part is a contract: fileIdentity() hands the parts to R in this order and
// openSource() compares them by index. They are strings because a 64-bit inode number need not fit
// a double exactly.
struct Identity {
    std::string parts[kIdentityParts];
};

std::string hostName() {
#ifndef _WIN32
    // The zeroed buffer and the length of one less keep a terminating zero even if a long host
    // name is cut off.
    char name[256] = {0};
    if (::gethostname(name, sizeof name - 1) == 0) return name;
#endif
    return "";
}

Identity identityOf(const struct stat& st) {
    Identity id;
#if defined(__APPLE__)
    const long long sec = st.st_mtimespec.tv_sec, nsec = st.st_mtimespec.tv_nsec;
#elif defined(_WIN32)
    // Only whole seconds are available here, so the nanosecond part is a constant 0 and compares
    // equal.
    const long long sec = st.st_mtime, nsec = 0;
#else
    const long long sec = st.st_mtim.tv_sec, nsec = st.st_mtim.tv_nsec;
#endif
    id.parts[0] = std::to_string(static_cast<unsigned long long>(st.st_dev));
    id.parts[1] = std::to_string(static_cast<unsigned long long>(st.st_ino));
    id.parts[2] = std::to_string(sec);
    id.parts[3] = std::to_string(nsec);
    id.parts[4] = std::to_string(static_cast<long long>(st.st_size));
    id.parts[5] = hostName();
    return id;
}

// Sizes are compared as doubles, which hold whole numbers exactly up to 2^53, so plain equality is
// enough.
void checkSize(const std::string& path, const struct stat& st, double expected) {
    if (static_cast<double>(st.st_size) == expected) return;
    std::ostringstream msg;
    // With the default six digits a size such as 1234567 would print as 1.23457e+06, and two
    // nearly equal sizes could look the same in the message.
    msg.precision(17);
    msg << "genotype file '" << path << "' has " << static_cast<double>(st.st_size)
        << " bytes, but its dimensions need " << expected
        << (static_cast<double>(st.st_size) < expected ? ": it is truncated or not this genotype's file"
                                                        : ": it is not this genotype's file");
    throw std::runtime_error(msg.str());
}

void checkBedMagic(const std::string& path, int fd) {
    unsigned char magic[3] = {0, 0, 0};
#ifndef _WIN32
    const ssize_t got = ::pread(fd, magic, 3, 0);
#else
    const long got = _read(fd, magic, 3);
#endif
    // A file shorter than three bytes fails on `got`; the third byte, 01, is the one that marks
    // SNP-major order.
    if (got != 3 || magic[0] != 0x6c || magic[1] != 0x1b || magic[2] != 0x01)
        throw std::runtime_error("genotype file '" + path +
                                 "' is not a SNP-major PLINK .bed (its first bytes are not 6c 1b 01)");
}

int openOrThrow(const std::string& path) {
#ifdef O_BINARY
    // Without O_BINARY, Windows would open the file in text mode and translate line-end bytes
    // inside the genotype data.
    const int fd = ::open(path.c_str(), O_RDONLY | O_BINARY);
#else
    const int fd = ::open(path.c_str(), O_RDONLY);
#endif
    if (fd < 0)
        throw std::runtime_error("genotype file '" + path + "' cannot be opened: " + std::strerror(errno));
    return fd;
}

}  // namespace

OpenSource::~OpenSource() {
    // A negative descriptor means no file was opened, as for a matrix in memory.
    if (input.fd >= 0) ::close(input.fd);
}

Rcpp::CharacterVector fileIdentity(const std::string& path, double expectedSize,
                                   const std::string& kind) {
    // Used here just as the owner of the descriptor, so it is closed on return and also when a
    // check below throws.
    OpenSource s;
    s.input.fd = openOrThrow(path);
    struct stat st;
    if (::fstat(s.input.fd, &st) != 0)
        throw std::runtime_error("genotype file '" + path + "' cannot be examined");
    checkSize(path, st, expectedSize);
    if (kind == "bed") checkBedMagic(path, s.input.fd);
    const Identity id = identityOf(st);
    Rcpp::CharacterVector out(kIdentityParts);
    for (int k = 0; k < kIdentityParts; ++k) out[k] = id.parts[k];
    return out;
}

void openSource(SEXP g, SEXP missing, OpenSource& out) {
    GenotypeInput& in = out.input;
    if (TYPEOF(missing) != REALSXP && missing != R_NilValue)
        throw std::invalid_argument("missing must be a double vector");
    // NULL has length 0, so it adds no codes. Codes are appended, so `out` should be a fresh
    // OpenSource.
    for (R_xlen_t i = 0; i < Rf_xlength(missing); ++i) in.missing.push_back(REAL(missing)[i]);
    in.lookForMissingCodes = in.missing.empty();
    if (TYPEOF(g) != VECSXP) {
        SEXP dim = Rf_getAttrib(g, R_DimSymbol);
        if (TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2)
            throw std::invalid_argument("genotypeMat must be a matrix");
        out.rows = INTEGER(dim)[0];
        out.cols = INTEGER(dim)[1];
        switch (TYPEOF(g)) {
        // The matrix is not copied: `data` points into R's memory, so the R object must stay alive
        // and protected as long as `out` is used.
        case REALSXP: in.type = CellType::Double; in.data = REAL(g); break;
        case INTSXP: in.type = CellType::Int32; in.data = INTEGER(g); break;
        // R stores logicals as ints, with the same NA value as integers, so they share the Int32
        // type.
        case LGLSXP: in.type = CellType::Int32; in.data = LOGICAL(g); break;
        case RAWSXP:
            in.type = CellType::Byte;
            in.data = RAW(g);
            in.setByteCodes();
            break;
        default:
            throw std::invalid_argument("genotypeMat must be a double, integer, logical or raw matrix");
        }
        in.rows = out.rows;
        return;
    }

    // a file: opened now, and checked to be the one R looked at
    const std::string kind = stringField(g, "kind");
    in.path = stringField(g, "path");
    out.rows = static_cast<std::int64_t>(numberField(g, "rows"));
    out.cols = static_cast<std::int64_t>(numberField(g, "cols"));
    in.rows = out.rows;
    double expected;
    if (kind == "bed") {
        in.type = CellType::Bed;
        in.offset = 3;
        // Four genotypes share a byte and each column starts on a new one, so the count is rounded
        // up: 10 rows take (10 + 3) / 4 = 3 bytes, and 100 such columns make a file of 3 + 300 =
        // 303 bytes.
        in.columnBytes = (out.rows + 3) / 4;
        expected = 3 + static_cast<double>(in.columnBytes) * out.cols;
        in.setByteCodes();
    } else if (kind == "fbm") {
        int size = 8;
        in.type = fbmType(stringField(g, "type"), size);
        // There is no header to skip: 1000 rows of "unsigned short" give 2000 bytes per column,
        // and the file must be exactly that times the columns.
        in.columnBytes = out.rows * size;
        expected = static_cast<double>(in.columnBytes) * out.cols;
        SEXP code = field(g, "code");
        if (code != R_NilValue && (TYPEOF(code) != REALSXP || Rf_xlength(code) != 256))
            throw std::invalid_argument("a code table must hold 256 doubles");
        // The table has one double for each possible byte value, so it is used for byte cells
        // only.
        if (in.type == CellType::Byte) in.setByteCodes(code == R_NilValue ? nullptr : REAL(code));
    } else {
        throw std::invalid_argument("genotype file kind must be 'bed' or 'fbm'");
    }
    // Stored in `out` at once, so its destructor closes the file if a check below throws. Size and
    // identity are then read from the open descriptor, not the path, so they describe the very
    // file the scan will read.
    in.fd = openOrThrow(in.path);
    struct stat st;
    if (::fstat(in.fd, &st) != 0)
        throw std::runtime_error("genotype file '" + in.path + "' cannot be examined");
    checkSize(in.path, st, expected);
    SEXP want = field(g, "identity");
    const Identity id = identityOf(st);
    // Type and length are tested first, since the element reads below rely on six strings being
    // there; a missing or malformed identity counts as a changed file.
    bool same = TYPEOF(want) == STRSXP && Rf_xlength(want) == kIdentityParts;
    const bool sameHost = same && id.parts[5] == CHAR(STRING_ELT(want, 5));
    // Starts at 1 on another host, skipping the device, and stops before part 5, the host itself:
    // inode, both time parts and size must match everywhere.
    for (int k = sameHost ? 0 : 1; same && k < 5; ++k) same = id.parts[k] == CHAR(STRING_ELT(want, k));
    if (!same)
        throw std::runtime_error("genotype file '" + in.path +
                                 "' changed during the scan (replaced or modified since it began): "
                                 "scan again to read the new file");
}
