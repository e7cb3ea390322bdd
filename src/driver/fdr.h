// Benjamini-Hochberg adjusted p-values over a scan's tests, formed with the
// operations of stats::p.adjust(p, "BH", n) in their order, so that every
// value is the same double: with the p-values sorted decreasingly and i the
// rank counted from the smallest (m down to 1), q = min(1, running minimum
// of (n / i) * p). Equal p-values get the same q whatever their order
// among themselves (the running minimum reaches the last of them first), so
// any sort gives the same result, and so does any thread count. Plain C++,
// no R.
#ifndef ORDIX_FDR_H
#define ORDIX_FDR_H

#include <cmath>
#include <cstddef>

// Which p-values of a long table take part: every one (both null), those
// whose flag is 1 (a logical vector), or those whose value is a number (the
// table's z column: a pair without a test has NaN there).
struct FdrUse {
    const int* flags = nullptr;
    const double* values = nullptr;
    bool takes(std::size_t k) const {
        return flags ? flags[k] == 1 : values ? !std::isnan(values[k]) : true;
    }
};

// The p-values of a long table: p[k] takes part where use.takes(k) and
// p[k] is not NaN. q[k] is then its adjusted value over n tests (n NaN: as
// many as take part; n <= 1 leaves p as it is); q[k] is naValue where
// use does not take k and p[k] (a NaN) where p[k] is NaN. Returns false, q
// unwritten beyond that, when n is below the number taking part.
// Sorts and adjusts on up to threadCount threads (the R-free core's
// usableThreads() cap applies).
bool bhAdjust(const double* p, FdrUse use, std::size_t len, double n, double naValue,
              double* q, int threadCount);

#endif
