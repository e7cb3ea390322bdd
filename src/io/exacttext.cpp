// Doubles as text that reads back exactly (see exacttext.h).
#include "exacttext.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#if __has_include(<charconv>)
#include <charconv>
#endif

namespace {

// Whether the decimal `text` lies inside the interval of numbers that round
// to `x` with room to spare: parsers that work in long double (fread's,
// R's) read a decimal with a relative error of a few units of 2^-64, so
// the shortest decimal, which can lie anywhere in the interval, may come
// back as a neighbour of `x` when it lies that close to the interval's end.
// Without a type wider than double nothing is taken as safe.
bool safelyInside(double x, const char* text) {
#if LDBL_MANT_DIG >= 64
    const long double d = std::strtold(text, nullptr);
    const long double lx = x;
    if (d == lx) return true;
    const bool above = d > lx;
    // the neighbour on the decimal's side, as a distance (exact in long double)
    long double step = std::nextafter(x, above ? HUGE_VAL : -HUGE_VAL) - lx;
    if (!std::isfinite(step)) step = lx - std::nextafter(x, 0.0);
    const long double end = lx + step / 2;
    return std::fabs(end - d) > std::fabs(lx) * 0x1p-58L;
#else
    (void)x;
    (void)text;
    return false;
#endif
}

}  // namespace

// The text of a finite double with the fewest significant digits (15 at
// most, else 16, else 17) that lies safely inside `x`'s interval, so that
// it reads back to `x`; 17 digits always do. Written as printf's %.*g
// would (no trailing zeros; exponent form for large and small numbers, so
// that no long run of digits reads as an integer). `buf` holds 32 bytes;
// returns the text's length.
int exactText(double x, char* buf) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    // the digits of the shortest decimal that a correctly rounded parser
    // reads back to x
    char shortest[32];
    const char* stop = std::to_chars(shortest, shortest + 32, x, std::chars_format::scientific).ptr;
    int digits = 0;
    for (const char* c = shortest; c < stop && *c != 'e'; ++c) digits += *c >= '0' && *c <= '9';
    for (int p = digits; p <= 17; ++p) {
        const int n = static_cast<int>(
            std::to_chars(buf, buf + 31, x, std::chars_format::general, p).ptr - buf);
        buf[n] = '\0';
        if (p == 17 || safelyInside(x, buf)) return n;
    }
    return 0;  // not reached
#else
    // a decimal of up to 15 digits that reads back is what %.15g gives
    int n = 0;
    for (int p = 15; p <= 17; ++p) {
        n = std::snprintf(buf, 32, "%.*g", p, x);
        if (p == 17 || safelyInside(x, buf)) break;
    }
    return n;
#endif
}

// Whether fwrite's own text of every value of `x` already reads back
// exactly: integral values below 1e15 in magnitude (counts, positions, J)
// and the non-finite ones.
bool plainlyExact(const double* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        if (!std::isfinite(v)) continue;
        if (v != std::trunc(v) || std::fabs(v) >= 1e15) return false;
    }
    return true;
}

// fwrite writes a number in the shorter of its fixed and exponent forms
// (the fixed one on a tie), to 15 significant digits, which for these
// values are all their digits.
int plainNumberText(double x, char* buf) {
    int n = 0;
    if (x < 0) {
        buf[n++] = '-';
        x = -x;
    }
    char digits[24];
    const int len = std::snprintf(digits, sizeof digits, "%.0f", x);
    int sig = len;
    while (sig > 1 && digits[sig - 1] == '0') --sig;
    const int exponent = len - 1;
    // "d.ddde+XX": the digits, a point when there are several, "e+" and two
    // digits of exponent (below 1e15 it never needs three)
    const int sciLength = sig + (sig > 1 ? 1 : 0) + 4;
    if (sciLength < len) {
        buf[n++] = digits[0];
        if (sig > 1) {
            buf[n++] = '.';
            for (int k = 1; k < sig; ++k) buf[n++] = digits[k];
        }
        n += std::snprintf(buf + n, 8, "e+%02d", exponent);
    } else {
        for (int k = 0; k < len; ++k) buf[n++] = digits[k];
    }
    return n;
}

std::size_t putQuoted(std::string& out, const char* s, std::size_t len) {
    std::size_t lines = 0;
    out.push_back('"');
    for (std::size_t k = 0; k < len; ++k) {
        const char c = s[k];
        if (c == '"') out.push_back('"');
        lines += c == '\n';
        out.push_back(c);
    }
    out.push_back('"');
    return lines;
}
