// Genotype sources: where a scan reads each SNP column's codes from (a
// matrix of doubles, integers or bytes in memory, or the cells of a PLINK
// .bed or a bigstatsr backing file), and the two things the level
// conversion asks of a column: its 0/1/2 levels, or its codes as doubles.
// Plain C++: files are read with pread() on a descriptor the R boundary
// opened and checked, so a file that shrinks after the check gives a short
// read (an error), never a fault.
#ifndef ORDIX_SOURCES_H
#define ORDIX_SOURCES_H

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

enum class CellType : std::uint8_t {
    Double,  // doubles, NaN missing
    Int32,   // R integers and logicals, INT_MIN (NA) missing
    Float,   // floats, NaN missing
    UInt16,  // unsigned shorts, no missing value
    Byte,    // bytes, through byteValue (a code table, NaN missing)
    Bed      // PLINK .bed, four 2-bit calls per byte
};

// What a scan reads: every SNP column holds `rows` cells (the first
// nSamples used) of `type`, either at `data` in memory or in the file
// behind `fd` from byte `offset` on, columnBytes apart.
struct GenotypeInput {
    CellType type = CellType::Double;
    const void* data = nullptr;
    std::int64_t rows = 0;
    int fd = -1;
    std::string path;           // for messages
    std::int64_t offset = 0;
    std::int64_t columnBytes = 0;
    // codes that mean a missing call, as doubles
    std::vector<double> missing;
    // byte sources: each byte's code (NaN missing), with `missing` applied
    double byteValue[256];
    // .bed: each byte's four calls as 0/1/2 levels (-1 missing), with the
    // counts the level conversion takes of them, so a byte is decoded at once
    struct BedByte {
        std::int8_t level[4];
        std::uint8_t present, sum, twos, other;
        std::int8_t top;
    };
    BedByte bedByte[256];
    // whether to look for a lowest code far below the others (only when no
    // missing codes are given)
    bool lookForMissingCodes = false;
    // the source column of each SNP of the call (1-based, as R numbers
    // them), or null: SNP p is column p of the source
    const std::int32_t* columns = nullptr;

    bool inMemory() const { return fd < 0; }
    std::int64_t sourceColumn(std::int64_t p) const { return columns ? columns[p] - 1 : p; }
    bool isMissingCode(double v) const {
        for (double m : missing)
            if (v == m) return true;
        return false;
    }
    // byteValue for a plain byte matrix (codes 0 to 255) or a .bed, whose
    // 2-bit calls count the first allele as BEDMatrix does (00 two copies,
    // 10 one, 11 none, 01 missing); after `missing` is set
    void setByteCodes(const double* table = nullptr);
    // the double matrix of the registered routines
    static GenotypeInput doubles(const double* data, std::int64_t rows) {
        GenotypeInput in;
        in.data = data;
        in.rows = rows;
        return in;
    }
};

// A thread's buffer of file cells: a few consecutive columns at a time.
struct ColumnReader {
    std::vector<unsigned char> bytes;
    int first = 0;  // SNPs [first, first + count) of the call are held
    int count = 0;
    // The cells of SNP s of the call (column sourceColumn(s) of the source),
    // reading it and the next SNPs up to `last` (exclusive) whose source
    // columns follow on from it, when it is not held. Throws
    // std::runtime_error naming the file on a short read.
    const unsigned char* column(const GenotypeInput& in, int s, int last);
    // The cells of SNPs s, ..., s + count - 1 of the call all held at once,
    // SNP s + k at the returned pointer plus k * columnBytes (one read for
    // each run of them whose source columns follow on from each other),
    // reading on to SNPs up to `last` (exclusive) as column() does.
    const unsigned char* columns(const GenotypeInput& in, int s, int count, int last);
};

#endif
