// A fingerprint of R values: two 64-bit hashes over the bytes of numeric,
// integer, logical and raw vectors, the UTF-8 text of strings, and lists
// element by element, with each vector's type and length mixed in. It tells
// whether a resumed scan has the inputs and settings of the one that wrote
// its chunks; the values are large (every response value), so it is a word
// at a time over the data where they lie, never a serialized copy.
#include <R.h>
#include <Rinternals.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct Hash {
    std::uint64_t a = 0x243f6a8885a308d3ull, b = 0x13198a2e03707344ull;
    static std::uint64_t mix(std::uint64_t h, std::uint64_t w, std::uint64_t k) {
        h ^= w * k;
        h = (h << 29) | (h >> 35);
        return h * 0x9e3779b97f4a7c15ull + 0x632be59bd9b4e019ull;
    }
    void word(std::uint64_t w) {
        a = mix(a, w, 0xff51afd7ed558ccdull);
        b = mix(b, w ^ (a >> 17), 0xc4ceb9fe1a85ec53ull);
    }
    void bytes(const void* p, std::size_t n) {
        const unsigned char* c = static_cast<const unsigned char*>(p);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, c + i, 8);
            word(w);
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, c + i, n - i);
        word(tail ^ (static_cast<std::uint64_t>(n - i) << 56));
    }
};

void add(Hash& h, SEXP x) {
    const R_xlen_t n = Rf_xlength(x);
    h.word(static_cast<std::uint64_t>(TYPEOF(x)));
    h.word(static_cast<std::uint64_t>(n));
    switch (TYPEOF(x)) {
    case NILSXP: break;
    case REALSXP: h.bytes(REAL(x), sizeof(double) * n); break;
    case INTSXP: h.bytes(INTEGER(x), sizeof(int) * n); break;
    case LGLSXP: h.bytes(LOGICAL(x), sizeof(int) * n); break;
    case RAWSXP: h.bytes(RAW(x), n); break;
    case STRSXP:
        for (R_xlen_t i = 0; i < n; ++i) {
            SEXP s = STRING_ELT(x, i);
            if (s == NA_STRING) {
                h.word(~0ull);
                continue;
            }
            const char* t = Rf_translateCharUTF8(s);
            const std::size_t len = std::strlen(t);
            h.word(len);
            h.bytes(t, len);
        }
        break;
    case VECSXP:
        for (R_xlen_t i = 0; i < n; ++i) add(h, VECTOR_ELT(x, i));
        break;
    default: Rf_error("a fingerprint takes vectors and lists, not type %s", Rf_type2char(TYPEOF(x)));
    }
}

}  // namespace

// ordix_fingerprint(x): 32 hexadecimal digits for x (a vector or a list).
extern "C" SEXP ordix_fingerprint(SEXP x) {
    Hash h;
    add(h, x);
    char out[33];
    std::snprintf(out, sizeof out, "%016llx%016llx", static_cast<unsigned long long>(h.a),
                  static_cast<unsigned long long>(h.b));
    return Rf_mkString(out);
}
