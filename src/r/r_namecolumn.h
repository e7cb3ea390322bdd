// Character columns held as row indices into a vector of names (an ALTREP
// class of R): a table's response, SNP, chromosome and law columns repeat a
// few names over millions of rows, so each row is kept as an integer, which
// the scan's threads can write like any number, where a character vector
// would need every element set on R's thread and be marked by R's collector
// on every collection. R reads the elements through the names; a caller
// that asks for the data pointer gets an ordinary character vector made
// once from them. On R's thread only.
#ifndef ORDIX_R_NAMECOLUMN_H
#define ORDIX_R_NAMECOLUMN_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

// Registers the class (from the package's init routine).
void registerNameColumns(DllInfo* dll);

// A column whose element i is names[index[i] - origin] (NA where index[i] is
// NA or names has no such element). `index` is an integer vector that the
// column keeps and that nothing else may hold: its owner writes the rows
// through nameColumnIndex().
SEXP newNameColumn(SEXP index, SEXP names, int origin);

bool isNameColumn(SEXP x);

// The rows of a name column for writing: its index vector, any character
// vector made from earlier rows dropped.
int* nameColumnIndex(SEXP x);

// What a name column's element i is made of: index[i] - origin into names;
// index is null once the column is an ordinary character vector (read it
// with STRING_ELT then).
struct NameColumnParts {
    const int* index;
    SEXP names;
    int origin;
};
NameColumnParts nameColumnParts(SEXP x);

// The name that index k stands for among nNames names counted from
// `origin` (a name column's, or a factor's codes from 1): NA for NA or an
// index outside the names.
inline SEXP nameOf(int k, SEXP names, R_xlen_t nNames, int origin) {
    if (k == NA_INTEGER) return NA_STRING;
    const R_xlen_t at = static_cast<R_xlen_t>(k) - origin;
    return at >= 0 && at < nNames ? STRING_ELT(names, at) : NA_STRING;
}

#endif
