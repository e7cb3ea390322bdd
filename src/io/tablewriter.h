// Long tables written as tab-separated text, block by block, in bounded
// memory: the rows of each block are formatted on threads into buffers that
// are kept for the next block, and written plain or as gzip members
// compressed on threads (independent members, concatenated, which every
// gzip reader reads as one stream). The text is the one that fwrite gives
// for the exact columns of R/exacttext.R: doubles that read back exactly,
// names quoted with their quotes doubled, NA as an empty field.
//
// Files opened together (one per chromosome, say) share a pool: its
// buffers, and a bound on the text that all of them hold unwritten, so that
// many small blocks make few writes (and few gzip members) without the
// memory growing with the number of files.
#ifndef ORDIX_TABLEWRITER_H
#define ORDIX_TABLEWRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// One column of a block, as the caller holds it; `length` rows at least.
struct TextColumn {
    enum Kind { Integer, Logical, Double, String };
    Kind kind = Integer;
    const int* ints = nullptr;        // Integer, Logical (NA as INT_MIN)
    const double* doubles = nullptr;  // Double (NA as R's NA bit pattern)
    // String: each row's bytes and length, nullptr for NA
    const char* const* text = nullptr;
    const int* textLength = nullptr;
};

class TableFile;

class TablePool {
public:
    explicit TablePool(int threads);
    ~TablePool();
    int threads() const { return threads_; }

private:
    friend class TableFile;
    struct Scratch;
    void add(TableFile* f);
    void remove(TableFile* f);
    // writes what every file holds when all of them hold more than the bound
    void relieve();

    int threads_;
    std::size_t held_ = 0;  // unwritten text over the pool's files
    std::vector<TableFile*> files_;
    std::unique_ptr<Scratch> scratch_;
};

class TableFile {
public:
    TableFile(std::shared_ptr<TablePool> pool, bool gzip);
    ~TableFile();
    // Creates (or truncates) `path`, the file to write. False on failure
    // (see error()).
    bool open(const char* path);
    // Writes `header` (a line, its end included) then the first `rows` rows
    // of `columns`. The columns are read only during the call. False once a
    // write has failed.
    bool append(const std::string& header, const std::vector<TextColumn>& columns,
                std::size_t rows);
    // Writes what is held and closes the file; false if anything failed.
    bool close();
    const std::string& error() const { return error_; }
    // The line ends of the closed file read back from the disk (a gzip file
    // member by member, on threads); -1 if the file holds less than was
    // written (a member that does not inflate whole, a cut last line).
    double countLines();
    // Line ends inside the names written (a name holding one spans lines).
    double extraLines() const { return extraLines_; }

private:
    friend class TablePool;
    bool flushHeld();
    bool writePieces(const std::vector<const std::string*>& pieces);
    bool writeBytes(const void* data, std::size_t n);
    bool begin();
    bool end();
    void fail(const char* what);

    std::shared_ptr<TablePool> pool_;
    bool gzip_;
    std::string path_;
    std::FILE* file_ = nullptr;
    std::string held_;
    // bytes written, and for gzip where each member starts and its size
    std::uint64_t bytes_ = 0;
    std::vector<std::uint64_t> memberStart_, memberSize_;
    std::string error_;
    double extraLines_ = 0;
};

#endif
