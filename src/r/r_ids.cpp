// Ids of long character vectors (the SNP ids of a position table and the
// genotype's names) checked for duplicates and matched with a hash of
// string pointers: R caches strings, so equal text in one encoding is one
// CHARSXP, and the ids need neither be compared byte by byte nor copied.
// Text that is not ASCII may be the same in two encodings (latin1 and UTF-8,
// or native and UTF-8), which anyDuplicated() and match() count as equal:
// such ids are keyed by the cached string of their UTF-8 text. Strings in
// the "bytes" encoding, which R compares by their bytes only, are left to
// R. The strings are looked over with the R API on R's thread first, then
// hashed in plain C++ on up to `threads` threads (the keys are only
// compared as pointers there), whose memory is released before any R error.
#include <cstdint>
#include <new>
#include <vector>

#include "omp_compat.h"
#include "threads.h"

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

namespace {

// How many ids ahead a string, or a hash slot, is fetched.
constexpr R_xlen_t kAhead = 32;
// Below this many ids one thread hashes them (starting the team costs more).
constexpr R_xlen_t kThreadIds = 1 << 16;

bool isAscii(SEXP s) {
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(R_CHAR(s)); *c; ++c)
        if (*c > 127) return false;
    return true;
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

// The keys of `ids`, one per id, equal where R finds the ids equal: the ids
// themselves (NA included), or for text that is not ASCII the UTF-8 string
// of it, made here; a plain vector. R_NilValue when some id is in the
// "bytes" encoding.
SEXP idKeys(SEXP ids) {
    const R_xlen_t n = XLENGTH(ids);
    SEXP keys = PROTECT(ALTREP(ids) ? plainCopy(ids) : ids);
    bool copied = keys != ids;
    const SEXP* key = STRING_PTR_RO(keys);
    for (R_xlen_t i = 0; i < n; ++i) {
        // the strings lie all over the heap: asked for well ahead, the
        // reads of their headers (and of the text after them, often on the
        // next cache line) overlap: 2.3 ms instead of 3.5 ms for 200,000
        // ids out of cache
        if (i + kAhead < n) {
            const char* ahead = reinterpret_cast<const char*>(key[i + kAhead]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 63);
        }
        const SEXP s = key[i];
        if (s == NA_STRING) continue;
        const cetype_t enc = Rf_getCharCE(s);
        if (enc == CE_BYTES) {
            UNPROTECT(1);
            return R_NilValue;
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
    UNPROTECT(1);
    return keys;
}

// The first place of each key among keys[0..n): open addressing (linear
// probing, a multiplicative hash, a power-of-two table at least twice the
// keys) of places into `keys`, filled by any number of threads at once
// (a slot is claimed by compare-and-swap; of equal keys the smallest place
// stays, whatever the threads' order). The table is malloc'ed, not R's: an
// R vector of its size would count towards R's next collection.
class KeyIndex {
public:
    KeyIndex(const SEXP* keys, R_xlen_t n) : keys_(keys) {
        std::size_t size = 16;
        while (size < 2 * static_cast<std::size_t>(n)) size *= 2;
        mask_ = size - 1;
        slots_.assign(size, kEmpty);
    }
    // adds place `at`; true when a key equal to keys[at] was there already
    bool add(int at) {
        const SEXP key = keys_[at];
        for (std::size_t i = home(key);; i = (i + 1) & mask_) {
            int* slot = slots_.data() + i;
            int held = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
            for (;;) {
                if (held == kEmpty) {
                    if (__atomic_compare_exchange_n(slot, &held, at, false, __ATOMIC_ACQ_REL,
                                                    __ATOMIC_ACQUIRE))
                        return false;
                    continue;  // taken meanwhile: `held` is its place now
                }
                if (keys_[held] != key) break;
                if (held < at ||
                    __atomic_compare_exchange_n(slot, &held, at, false, __ATOMIC_ACQ_REL,
                                                __ATOMIC_ACQUIRE))
                    return true;
            }
        }
    }
    // the place of `key`, -1 when it has none (once the adding is done)
    int find(SEXP key) const {
        for (std::size_t i = home(key);; i = (i + 1) & mask_) {
            if (slots_[i] == kEmpty) return -1;
            if (keys_[slots_[i]] == key) return slots_[i];
        }
    }
    // the slots are read at random: asked for ahead
    void fetch(SEXP key) const { __builtin_prefetch(slots_.data() + home(key)); }

private:
    static constexpr int kEmpty = -1;
    // the low bits of an address are its alignment: mixed into the high
    std::size_t home(SEXP key) const {
        std::uint64_t h = reinterpret_cast<std::uintptr_t>(key);
        h = (h ^ (h >> 29)) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>(h >> 32) & mask_;
    }
    const SEXP* keys_;
    std::vector<int> slots_;
    std::size_t mask_ = 0;
};

// Adds keys[0..n) to `index` on `team` threads, each a range of them;
// whether some key equals another.
bool addAll(KeyIndex& index, const SEXP* keys, R_xlen_t n, int team) {
    bool repeated = false;
#pragma omp parallel num_threads(team) reduction(|| : repeated)
    {
        const int t = omp_get_thread_num(), size = omp_get_num_threads();
        const R_xlen_t from = n * t / size, to = n * (t + 1) / size;
        for (R_xlen_t i = from; i < to; ++i) {
            if (i + kAhead < to) index.fetch(keys[i + kAhead]);
            repeated = index.add(static_cast<int>(i)) || repeated;
        }
    }
    return repeated;
}

int teamFor(R_xlen_t n, SEXP threads) {
    const int requested = Rf_asInteger(threads);
    return n < kThreadIds || requested == NA_INTEGER ? 1 : usableThreads(requested);
}

void checkIds(SEXP ids, const char* what) {
    if (TYPEOF(ids) != STRSXP) Rf_error("%s must be a character vector", what);
    if (XLENGTH(ids) > INT32_MAX) Rf_error("%s: too many ids", what);
}

}  // namespace

// anyDuplicated(ids): the 1-based place of the first id equal to an earlier
// one, 0 when there is none; NA (for R's anyDuplicated() to answer) when
// some id is in the "bytes" encoding. Hashed on up to `threads` threads;
// the place of a duplicate, when there is one, is found on one.
extern "C" SEXP ordix_firstDuplicate(SEXP ids, SEXP threads) {
    checkIds(ids, "ids");
    const R_xlen_t n = XLENGTH(ids);
    const int team = teamFor(n, threads);
    SEXP keys = PROTECT(idKeys(ids));
    if (keys == R_NilValue) {
        UNPROTECT(1);
        return Rf_ScalarInteger(NA_INTEGER);
    }
    const SEXP* key = STRING_PTR_RO(keys);
    R_xlen_t first = -1;
    bool failed = false;
    try {
        bool repeated = true;
        if (team > 1) {
            KeyIndex index(key, n);
            repeated = addAll(index, key, n, team);
        }
        if (repeated) {
            KeyIndex index(key, n);
            for (R_xlen_t i = 0; i < n && first < 0; ++i) {
                if (i + kAhead < n) index.fetch(key[i + kAhead]);
                if (index.add(static_cast<int>(i))) first = i;
            }
        }
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    UNPROTECT(1);
    if (failed) Rf_error("firstDuplicate: out of memory");
    return Rf_ScalarInteger(static_cast<int>(first + 1));
}

// match(x, table) of character vectors: for each of x the 1-based place of
// its first equal in table, NA where it has none; NULL (for R's match() to
// answer) when some string is in the "bytes" encoding. On up to `threads`
// threads, the same places on any count.
extern "C" SEXP ordix_matchIds(SEXP x, SEXP table, SEXP threads) {
    checkIds(x, "x");
    checkIds(table, "table");
    const R_xlen_t n = XLENGTH(x), m = XLENGTH(table);
    const int team = teamFor(n > m ? n : m, threads);
    SEXP xKeys = PROTECT(idKeys(x));
    SEXP tKeys = PROTECT(idKeys(table));
    if (xKeys == R_NilValue || tKeys == R_NilValue) {
        UNPROTECT(2);
        return R_NilValue;
    }
    SEXP out = PROTECT(Rf_allocVector(INTSXP, n));
    int* at = INTEGER(out);
    const SEXP* xKey = STRING_PTR_RO(xKeys);
    const SEXP* tKey = STRING_PTR_RO(tKeys);
    bool failed = false;
    const int na = NA_INTEGER;
    try {
        KeyIndex index(tKey, m);
        addAll(index, tKey, m, team);
#pragma omp parallel num_threads(team)
        {
            const int t = omp_get_thread_num(), size = omp_get_num_threads();
            const R_xlen_t from = n * t / size, to = n * (t + 1) / size;
            for (R_xlen_t i = from; i < to; ++i) {
                if (i + kAhead < to) index.fetch(xKey[i + kAhead]);
                const int k = index.find(xKey[i]);
                at[i] = k < 0 ? na : k + 1;
            }
        }
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    UNPROTECT(3);
    if (failed) Rf_error("matchIds: out of memory");
    return out;
}
