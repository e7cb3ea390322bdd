// Duplicate ids of a long character vector (the SNP ids of a position table)
// found with a hash of string pointers: R caches strings, so equal text in
// one encoding is one CHARSXP, and the ids need neither be compared byte by
// byte nor copied. Text that is not ASCII may be the same in two encodings
// (latin1 and UTF-8, or native and UTF-8), which anyDuplicated() counts as
// equal: such ids are keyed by the cached string of their UTF-8 text.
// Runs on R's thread: the strings are looked over with the R API first, then
// hashed in plain C++, whose memory is released before any R error.
#include <cstdint>
#include <new>
#include <vector>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

namespace {

// How many ids ahead a string's header is fetched.
constexpr R_xlen_t kAhead = 32;

bool isAscii(SEXP s) {
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(R_CHAR(s)); *c; ++c)
        if (*c > 127) return false;
    return true;
}

// The 0-based place of the first key equal to an earlier one, -1 when none:
// an open-addressing set of pointers (linear probing, multiplicative hash, a
// power-of-two table at least twice the keys). The table is malloc'ed, not
// R's: an R vector of its size would count towards R's next collection.
R_xlen_t firstRepeat(const SEXP* keys, R_xlen_t n) {
    std::size_t size = 16;
    while (size < 2 * static_cast<std::size_t>(n)) size *= 2;
    const std::size_t mask = size - 1;
    std::vector<SEXP> slots(size, nullptr);
    // the low bits of an address are its alignment: mixed into the high
    const auto home = [&](SEXP key) {
        std::uint64_t h = reinterpret_cast<std::uintptr_t>(key);
        h = (h ^ (h >> 29)) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>(h >> 32) & mask;
    };
    for (R_xlen_t k = 0; k < n; ++k) {
        // the slots are read at random: asked for ahead too
        if (k + kAhead < n) __builtin_prefetch(slots.data() + home(keys[k + kAhead]));
        const SEXP key = keys[k];
        for (std::size_t i = home(key);; i = (i + 1) & mask) {
            if (slots[i] == key) return k;
            if (slots[i] == nullptr) {
                slots[i] = key;
                break;
            }
        }
    }
    return -1;
}

// A plain (not ALTREP) vector of the same strings, whose elements can be
// set and read through its data pointer.
SEXP plainCopy(SEXP ids) {
    const R_xlen_t n = XLENGTH(ids);
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) SET_STRING_ELT(out, i, STRING_ELT(ids, i));
    UNPROTECT(1);
    return out;
}

}  // namespace

// anyDuplicated(ids) of a character vector without NA: the 1-based place of
// the first id equal to an earlier one, 0 when there is none; NA (for R's
// anyDuplicated() to answer) when some id is in the "bytes" encoding, which
// R compares by its bytes only.
extern "C" SEXP ordix_firstDuplicate(SEXP ids) {
    if (TYPEOF(ids) != STRSXP) Rf_error("firstDuplicate: ids must be a character vector");
    const R_xlen_t n = XLENGTH(ids);
    if (n > INT32_MAX) Rf_error("firstDuplicate: too many ids");
    // the keys: the ids themselves, or for text that is not ASCII the UTF-8
    // string of it, made here (and kept from the collector by `keys`)
    SEXP keys = PROTECT(ALTREP(ids) ? plainCopy(ids) : ids);
    bool copied = keys != ids;
    const SEXP* key = STRING_PTR_RO(keys);
    for (R_xlen_t i = 0; i < n; ++i) {
        // the strings lie all over the heap: asked for well ahead, the
        // reads of their headers overlap (2.3 ms instead of 3.5 ms for
        // 200,000 ids out of cache)
        // (the text follows the header, often on the next cache line)
        if (i + kAhead < n) {
            const char* ahead = reinterpret_cast<const char*>(key[i + kAhead]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 63);
        }
        const SEXP s = key[i];
        if (s == NA_STRING) Rf_error("firstDuplicate: ids must not be NA");
        const cetype_t enc = Rf_getCharCE(s);
        if (enc == CE_BYTES) {
            UNPROTECT(1);
            return Rf_ScalarInteger(NA_INTEGER);
        }
        if (enc == CE_NATIVE && isAscii(s)) continue;
        if (!copied) {
            UNPROTECT(1);
            keys = PROTECT(plainCopy(ids));
            key = STRING_PTR_RO(keys);
            copied = true;
        }
        const void* vmax = vmaxget();
        SET_STRING_ELT(keys, i, Rf_mkCharCE(Rf_translateCharUTF8(s), CE_UTF8));
        vmaxset(vmax);
    }
    R_xlen_t at = -1;
    bool failed = false;
    try {
        at = firstRepeat(key, n);
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    UNPROTECT(1);
    if (failed) Rf_error("firstDuplicate: out of memory");
    return Rf_ScalarInteger(static_cast<int>(at + 1));
}
