// Doubles as text that reads back exactly, and fwrite's own text of the
// numbers it already writes exactly. A text table read back must give the
// doubles that were written: fwrite writes 15 significant digits (and
// subnormals wrongly), so non-integral doubles are written as the shortest
// decimal that parses back to the same double by a correctly rounded parser
// and by the long double ones (fread's, R's).
#ifndef ORDIX_EXACTTEXT_H
#define ORDIX_EXACTTEXT_H

#include <cstddef>
#include <string>

// The text of a finite double with the fewest significant digits (15 at
// most, else 16, else 17) that reads back to `x`, as printf's %.*g writes
// it. `buf` holds 32 bytes; returns the text's length (not terminated
// beyond it).
int exactText(double x, char* buf);

// Whether fwrite's own text of every value of `x` already reads back
// exactly: integral values below 1e15 in magnitude (counts, positions, J)
// and the non-finite ones.
bool plainlyExact(const double* x, std::size_t n);

// A finite integral double below 1e15 in magnitude as fwrite writes it:
// the digits, or the exponent form where that is shorter ("1e+05",
// "1.2e+07"; "10000" and "120000" stay). `buf` holds 32 bytes; returns the
// length.
int plainNumberText(double x, char* buf);

// A name as a quoted text field, "name" with each " inside doubled, appended
// to `out` (its bytes as they are); returns the line ends it holds.
std::size_t putQuoted(std::string& out, const char* s, std::size_t len);

#endif
