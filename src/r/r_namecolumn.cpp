// Character columns held as row indices into names (see r_namecolumn.h).
// data1 is the index vector; data2 the list (names, origin, expanded), where
// `expanded` is NULL until some caller needs the column as an ordinary
// character vector (its data pointer, or an element set), after which that
// vector is the column.
#include "r_namecolumn.h"

#include <R_ext/Altrep.h>

namespace {

R_altrep_class_t nameColumnClass;

enum { kNames = 0, kOrigin = 1, kExpanded = 2 };

SEXP expandedOf(SEXP x) { return VECTOR_ELT(R_altrep_data2(x), kExpanded); }

R_xlen_t columnLength(SEXP x) {
    SEXP full = expandedOf(x);
    return full != R_NilValue ? XLENGTH(full) : XLENGTH(R_altrep_data1(x));
}

// Element i through the names.
SEXP indexedName(SEXP x, R_xlen_t i) {
    SEXP info = R_altrep_data2(x);
    SEXP names = VECTOR_ELT(info, kNames);
    return nameOf(INTEGER(R_altrep_data1(x))[i], names, XLENGTH(names),
                  INTEGER(VECTOR_ELT(info, kOrigin))[0]);
}

SEXP element(SEXP x, R_xlen_t i) {
    SEXP full = expandedOf(x);
    return full != R_NilValue ? STRING_ELT(full, i) : indexedName(x, i);
}

// The column as an ordinary character vector, made once.
SEXP expand(SEXP x) {
    SEXP full = expandedOf(x);
    if (full != R_NilValue) return full;
    const R_xlen_t n = XLENGTH(R_altrep_data1(x));
    full = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) SET_STRING_ELT(full, i, indexedName(x, i));
    SET_VECTOR_ELT(R_altrep_data2(x), kExpanded, full);
    UNPROTECT(1);
    return full;
}

R_xlen_t lengthMethod(SEXP x) { return columnLength(x); }

SEXP eltMethod(SEXP x, R_xlen_t i) { return element(x, i); }

void setEltMethod(SEXP x, R_xlen_t i, SEXP v) { SET_STRING_ELT(expand(x), i, v); }

void* dataptrMethod(SEXP x, Rboolean) {
    return const_cast<SEXP*>(STRING_PTR_RO(expand(x)));
}

const void* dataptrOrNullMethod(SEXP x) {
    SEXP full = expandedOf(x);
    return full != R_NilValue ? static_cast<const void*>(STRING_PTR_RO(full)) : nullptr;
}

// A copy keeps its own index vector (four bytes a row, not eight), unless
// the column was already expanded, which R then copies as it would any
// character vector.
SEXP duplicateMethod(SEXP x, Rboolean) {
    if (expandedOf(x) != R_NilValue) return nullptr;
    SEXP info = R_altrep_data2(x);
    SEXP index = PROTECT(Rf_duplicate(R_altrep_data1(x)));
    SEXP out = newNameColumn(index, VECTOR_ELT(info, kNames), INTEGER(VECTOR_ELT(info, kOrigin))[0]);
    UNPROTECT(1);
    return out;
}

// x[indx] (1-based indices, integer or double; NA or past the end gives
// NA) as an ordinary character vector, read straight from the indices.
SEXP extractSubsetMethod(SEXP x, SEXP indx, SEXP) {
    if ((TYPEOF(indx) != INTSXP && TYPEOF(indx) != REALSXP) || expandedOf(x) != R_NilValue)
        return nullptr;
    SEXP info = R_altrep_data2(x);
    const int* index = INTEGER(R_altrep_data1(x));
    SEXP names = VECTOR_ELT(info, kNames);
    const int origin = INTEGER(VECTOR_ELT(info, kOrigin))[0];
    const R_xlen_t n = XLENGTH(indx), size = XLENGTH(R_altrep_data1(x)), nNames = XLENGTH(names);
    const int* ints = TYPEOF(indx) == INTSXP ? INTEGER(indx) : nullptr;
    const double* reals = ints ? nullptr : REAL(indx);
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t k = 0; k < n; ++k) {
        R_xlen_t i = -1;
        if (ints) {
            if (ints[k] != NA_INTEGER) i = static_cast<R_xlen_t>(ints[k]) - 1;
        } else if (!ISNAN(reals[k]) && reals[k] >= 1 && reals[k] < static_cast<double>(size) + 1) {
            i = static_cast<R_xlen_t>(reals[k]) - 1;
        }
        SET_STRING_ELT(out, k, i >= 0 && i < size ? nameOf(index[i], names, nNames, origin)
                                                  : NA_STRING);
    }
    UNPROTECT(1);
    return out;
}

Rboolean inspectMethod(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
    Rprintf(" ordix name column (%s)\n", expandedOf(x) != R_NilValue ? "expanded" : "indices");
    return TRUE;
}

}  // namespace

void registerNameColumns(DllInfo* dll) {
    nameColumnClass = R_make_altstring_class("ordix_name_column", "ordix", dll);
    R_set_altrep_Length_method(nameColumnClass, lengthMethod);
    R_set_altrep_Duplicate_method(nameColumnClass, duplicateMethod);
    R_set_altrep_Inspect_method(nameColumnClass, inspectMethod);
    R_set_altvec_Dataptr_method(nameColumnClass, dataptrMethod);
    R_set_altvec_Dataptr_or_null_method(nameColumnClass, dataptrOrNullMethod);
    R_set_altvec_Extract_subset_method(nameColumnClass, extractSubsetMethod);
    R_set_altstring_Elt_method(nameColumnClass, eltMethod);
    R_set_altstring_Set_elt_method(nameColumnClass, setEltMethod);
}

SEXP newNameColumn(SEXP index, SEXP names, int origin) {
    if (TYPEOF(index) != INTSXP || TYPEOF(names) != STRSXP)
        Rf_error("a name column needs integer indices and character names");
    SEXP info = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(info, kNames, names);
    SET_VECTOR_ELT(info, kOrigin, Rf_ScalarInteger(origin));
    SEXP out = R_new_altrep(nameColumnClass, index, info);
    UNPROTECT(1);
    return out;
}

bool isNameColumn(SEXP x) {
    return ALTREP(x) && R_altrep_inherits(x, nameColumnClass);
}

int* nameColumnIndex(SEXP x) {
    SET_VECTOR_ELT(R_altrep_data2(x), kExpanded, R_NilValue);
    return INTEGER(R_altrep_data1(x));
}

NameColumnParts nameColumnParts(SEXP x) {
    SEXP info = R_altrep_data2(x);
    if (VECTOR_ELT(info, kExpanded) != R_NilValue) return NameColumnParts{nullptr, R_NilValue, 0};
    return NameColumnParts{INTEGER(R_altrep_data1(x)), VECTOR_ELT(info, kNames),
                           INTEGER(VECTOR_ELT(info, kOrigin))[0]};
}
