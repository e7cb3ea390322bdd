// The R side of the table writer (tablewriter.h): pools and files as
// external pointers, and a block's columns taken as pointers into the R
// vectors for the length of one call, so that a block makes no R objects.
#include <R.h>
#include <Rinternals.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "r_namecolumn.h"
#include "tablewriter.h"

namespace {

struct PoolHandle {
    std::shared_ptr<TablePool> pool;
    // the names of a block's text columns, kept from block to block
    std::vector<std::vector<const char*>> text;
    std::vector<std::vector<int>> textLength;
    std::vector<TextColumn> columns;
};

void finalizePool(SEXP p) {
    delete static_cast<PoolHandle*>(R_ExternalPtrAddr(p));
    R_ClearExternalPtr(p);
}

void finalizeFile(SEXP p) {
    delete static_cast<TableFile*>(R_ExternalPtrAddr(p));
    R_ClearExternalPtr(p);
}

PoolHandle* poolOf(SEXP p) {
    if (TYPEOF(p) != EXTPTRSXP || !R_ExternalPtrAddr(p)) Rf_error("not an open table pool");
    return static_cast<PoolHandle*>(R_ExternalPtrAddr(p));
}

TableFile* fileOf(SEXP p) {
    if (TYPEOF(p) != EXTPTRSXP || !R_ExternalPtrAddr(p)) Rf_error("not an open table file");
    return static_cast<TableFile*>(R_ExternalPtrAddr(p));
}

SEXP failure(const TableFile* f) { return Rf_mkString(f->error().c_str()); }

}  // namespace

// ordix_tablePool(threads): a pool for the files of one table (or of one
// per chromosome).
extern "C" SEXP ordix_tablePool(SEXP threads) {
    PoolHandle* h = new PoolHandle;
    h->pool = std::make_shared<TablePool>(Rf_asInteger(threads));
    SEXP p = PROTECT(R_MakeExternalPtr(h, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(p, finalizePool, TRUE);
    UNPROTECT(1);
    return p;
}

// ordix_tableOpen(pool, path, gzip): a file of the pool, created empty, or
// the reason it could not be.
extern "C" SEXP ordix_tableOpen(SEXP pool, SEXP path, SEXP gzip) {
    PoolHandle* h = poolOf(pool);
    const char* name = R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
    TableFile* f = new TableFile(h->pool, Rf_asLogical(gzip) == TRUE);
    if (!f->open(name)) {
        SEXP err = PROTECT(failure(f));
        delete f;
        UNPROTECT(1);
        return err;
    }
    // the file keeps its pool's handle alive
    SEXP p = PROTECT(R_MakeExternalPtr(f, R_NilValue, pool));
    R_RegisterCFinalizerEx(p, finalizeFile, TRUE);
    UNPROTECT(1);
    return p;
}

// ordix_tableAppend(file, pool, part, rows, header): writes `header` (a
// string, "" for none) and the first `rows` rows of the list of columns
// `part`. NULL, or the reason of a failed write.
extern "C" SEXP ordix_tableAppend(SEXP file, SEXP pool, SEXP part, SEXP rows, SEXP header) {
    TableFile* f = fileOf(file);
    PoolHandle* h = poolOf(pool);
    const double k = Rf_asReal(rows);
    if (TYPEOF(part) != VECSXP || !(k >= 0)) Rf_error("a block is a list of columns and a row count");
    const std::size_t n = static_cast<std::size_t>(k);
    const R_xlen_t nCol = Rf_xlength(part);
    h->columns.assign(static_cast<std::size_t>(nCol), TextColumn());
    if (h->text.size() < static_cast<std::size_t>(nCol)) {
        h->text.resize(static_cast<std::size_t>(nCol));
        h->textLength.resize(static_cast<std::size_t>(nCol));
    }
    for (R_xlen_t j = 0; j < nCol; ++j) {
        SEXP x = VECTOR_ELT(part, j);
        TextColumn& c = h->columns[static_cast<std::size_t>(j)];
        if (static_cast<double>(Rf_xlength(x)) < k) {
            Rf_error("column %d of the block has fewer than %.0f rows", (int)j + 1, k);
        }
        // a factor's labels are its text, quoted like the names, and so are
        // the names that a name column's rows index
        const bool factor = Rf_isFactor(x);
        const NameColumnParts named = isNameColumn(x) ? nameColumnParts(x)
                                                      : NameColumnParts{nullptr, R_NilValue, 0};
        if (TYPEOF(x) == STRSXP || factor) {
            const int* codes = factor ? INTEGER(x) : named.index;
            SEXP labels = factor ? Rf_getAttrib(x, R_LevelsSymbol) : named.names;
            const R_xlen_t nLabels = codes ? Rf_xlength(labels) : 0;
            const int origin = factor ? 1 : named.origin;
            std::vector<const char*>& text = h->text[static_cast<std::size_t>(j)];
            std::vector<int>& len = h->textLength[static_cast<std::size_t>(j)];
            text.resize(n);
            len.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                SEXP s;
                if (codes) {
                    s = nameOf(codes[i], labels, nLabels, origin);
                } else {
                    s = STRING_ELT(x, static_cast<R_xlen_t>(i));
                }
                text[i] = s == NA_STRING ? nullptr : CHAR(s);
                len[i] = s == NA_STRING ? 0 : LENGTH(s);
            }
            c.kind = TextColumn::String;
            c.text = text.data();
            c.textLength = len.data();
        } else if (TYPEOF(x) == INTSXP && !OBJECT(x)) {
            c.kind = TextColumn::Integer;
            c.ints = INTEGER(x);
        } else if (TYPEOF(x) == LGLSXP) {
            c.kind = TextColumn::Logical;
            c.ints = LOGICAL(x);
        } else if (TYPEOF(x) == REALSXP && !OBJECT(x)) {
            c.kind = TextColumn::Double;
            c.doubles = REAL(x);
        } else {
            Rf_error("column %d of the block is neither numbers, logicals nor text", (int)j + 1);
        }
    }
    std::string head;
    if (TYPEOF(header) == STRSXP && Rf_xlength(header) == 1) {
        head.assign(CHAR(STRING_ELT(header, 0)));
    }
    // no R object is touched from here on
    if (!f->append(head, h->columns, n)) return failure(f);
    return R_NilValue;
}

// ordix_tableClose(file): writes what is held and closes the file. Its
// rows as read back from the disk (its lines less the line ends inside its
// names; -1 if it holds less than was written), or the reason it failed.
extern "C" SEXP ordix_tableClose(SEXP file) {
    TableFile* f = fileOf(file);
    if (!f->close()) return failure(f);
    const double lines = f->countLines();
    // the header is a line of its own
    return Rf_ScalarReal(lines < 0 ? -1 : lines - f->extraLines() - 1);
}

// ordix_tableDiscard(file): closes the file without a word (after an
// error or an interrupt, before its temporary is removed).
extern "C" SEXP ordix_tableDiscard(SEXP file) {
    if (TYPEOF(file) == EXTPTRSXP && R_ExternalPtrAddr(file)) {
        delete static_cast<TableFile*>(R_ExternalPtrAddr(file));
        R_ClearExternalPtr(file);
    }
    return R_NilValue;
}
