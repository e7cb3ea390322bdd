// The cis windows of a scan: the SNPs sorted by chromosome (the names in
// byte order of their UTF-8 text, as R's radix sort orders strings, a
// missing chromosome last) and then position (ties in their given order),
// and for every response the run lo..hi of that order within cisDistance of
// its span on its chromosome. Formed in one pass over the SNPs, without the
// SNP-length vectors that order(), the sorted copies and match() make in R
// (some 60 MB for a million SNPs). Runs on R's thread.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

namespace {

// Chromosome names to groups: a cached string is one CHARSXP, so names are
// first told apart by pointer, and pointers of the same text (the same name
// in two encodings) are then joined by their UTF-8 text.
class ChromosomeNames {
public:
    // the group of a name, a new one for a name not seen; -1 for NA
    int add(SEXP name) {
        // SNPs come chromosome by chromosome: most names are the last one
        if (name != last_) {
            last_ = name;
            lastGroup_ = lookUp(name);
        }
        return lastGroup_;
    }
    // the group of a name, -1 for NA or a name no SNP has
    int find(SEXP name) const {
        if (name == NA_STRING) return -1;
        auto at = byPointer_.find(name);
        if (at != byPointer_.end()) return at->second;
        auto known = byText_.find(Rf_translateCharUTF8(name));
        return known != byText_.end() ? known->second : -1;
    }
    int size() const { return static_cast<int>(names_.size()); }
    SEXP name(int group) const { return names_[group]; }
    const std::string& text(int group) const { return texts_[group]; }

private:
    int lookUp(SEXP name) {
        if (name == NA_STRING) return -1;
        auto at = byPointer_.find(name);
        if (at != byPointer_.end()) return at->second;
        const std::string text = Rf_translateCharUTF8(name);
        auto known = byText_.find(text);
        int group;
        if (known != byText_.end()) {
            group = known->second;
        } else {
            group = static_cast<int>(names_.size());
            byText_.emplace(text, group);
            names_.push_back(name);
            texts_.push_back(text);
        }
        byPointer_.emplace(name, group);
        return group;
    }

    SEXP last_ = nullptr;
    int lastGroup_ = -1;
    std::unordered_map<SEXP, int> byPointer_;
    std::map<std::string, int> byText_;
    std::vector<SEXP> names_;
    std::vector<std::string> texts_;
};

void check(bool ok, const char* what) {
    if (!ok) Rf_error("cisWindows: %s", what);
}

}  // namespace

// list(order = the sorted SNPs (1-based), lo, hi = each response's run of
// that order (1-based; lo = 1, hi = 0 for a response on a missing chromosome
// or on one without SNPs, hi < lo for a window without SNPs), chromosomes =
// the SNPs' chromosome names in their sorted order, without NA).
extern "C" SEXP ordix_cisWindows(SEXP snpChr, SEXP snpPos, SEXP respChr, SEXP respStart,
                                 SEXP respEnd, SEXP distance) {
    check(TYPEOF(snpChr) == STRSXP && TYPEOF(respChr) == STRSXP, "chromosomes must be character");
    check(TYPEOF(snpPos) == REALSXP && TYPEOF(respStart) == REALSXP && TYPEOF(respEnd) == REALSXP &&
              TYPEOF(distance) == REALSXP && XLENGTH(distance) == 1,
          "positions and the distance must be doubles");
    const R_xlen_t nSnp = XLENGTH(snpChr), nResp = XLENGTH(respChr);
    check(XLENGTH(snpPos) == nSnp && XLENGTH(respStart) == nResp && XLENGTH(respEnd) == nResp,
          "names and positions differ in number");
    check(nSnp < INT32_MAX, "too many SNPs");
    const double* pos = REAL(snpPos);
    const double d = REAL(distance)[0];

    ChromosomeNames names;
    std::vector<int> group(nSnp);
    {
        const SEXP* chr = ALTREP(snpChr) ? nullptr : STRING_PTR_RO(snpChr);
        for (R_xlen_t i = 0; i < nSnp; ++i) group[i] = names.add(chr ? chr[i] : STRING_ELT(snpChr, i));
    }
    const int nChr = names.size();
    // ranks of the groups in byte order of their text; NA after all
    std::vector<int> sorted(nChr);
    for (int k = 0; k < nChr; ++k) sorted[k] = k;
    std::sort(sorted.begin(), sorted.end(),
              [&](int a, int b) { return names.text(a) < names.text(b); });
    std::vector<int> rank(nChr);
    for (int k = 0; k < nChr; ++k) rank[sorted[k]] = k;
    // bucket starts by rank, the NA bucket last
    std::vector<R_xlen_t> start(nChr + 2, 0);
    for (R_xlen_t i = 0; i < nSnp; ++i) ++start[(group[i] < 0 ? nChr : rank[group[i]]) + 1];
    for (int k = 0; k <= nChr; ++k) start[k + 1] += start[k];

    SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
    SEXP order = Rf_allocVector(INTSXP, nSnp);
    SET_VECTOR_ELT(out, 0, order);
    int* o = INTEGER(order);
    {
        std::vector<R_xlen_t> next(start.begin(), start.end() - 1);
        for (R_xlen_t i = 0; i < nSnp; ++i)
            o[next[group[i] < 0 ? nChr : rank[group[i]]]++] = static_cast<int>(i);
    }
    // within a chromosome by position, ties in their given order; a map
    // already in order is left as it is
    for (int k = 0; k <= nChr; ++k) {
        int* from = o + start[k];
        int* to = o + start[k + 1];
        const bool inOrder =
            std::is_sorted(from, to, [&](int a, int b) { return pos[a] < pos[b]; });
        if (!inOrder) std::stable_sort(from, to, [&](int a, int b) { return pos[a] < pos[b]; });
    }
    std::vector<double> sortedPos(nSnp);
    for (R_xlen_t i = 0; i < nSnp; ++i) sortedPos[i] = pos[o[i]];
    for (R_xlen_t i = 0; i < nSnp; ++i) ++o[i];

    SEXP lo = Rf_allocVector(INTSXP, nResp);
    SET_VECTOR_ELT(out, 1, lo);
    SEXP hi = Rf_allocVector(INTSXP, nResp);
    SET_VECTOR_ELT(out, 2, hi);
    const double* a = REAL(respStart);
    const double* b = REAL(respEnd);
    for (R_xlen_t r = 0; r < nResp; ++r) {
        const int g = names.find(STRING_ELT(respChr, r));
        if (g < 0) {
            INTEGER(lo)[r] = 1;
            INTEGER(hi)[r] = 0;
            continue;
        }
        const double* first = sortedPos.data() + start[rank[g]];
        const double* last = sortedPos.data() + start[rank[g] + 1];
        // the first SNP at or after start - d, the last at or before end + d
        const double* l = std::lower_bound(first, last, a[r] - d);
        const double* h = std::upper_bound(first, last, b[r] + d);
        INTEGER(lo)[r] = static_cast<int>(l - sortedPos.data()) + 1;
        INTEGER(hi)[r] = static_cast<int>(h - sortedPos.data());
    }
    SEXP chrs = Rf_allocVector(STRSXP, nChr);
    SET_VECTOR_ELT(out, 3, chrs);
    for (int k = 0; k < nChr; ++k) SET_STRING_ELT(chrs, k, names.name(sorted[k]));

    SEXP labels = PROTECT(Rf_allocVector(STRSXP, 4));
    const char* tags[] = {"order", "lo", "hi", "chromosomes"};
    for (int k = 0; k < 4; ++k) SET_STRING_ELT(labels, k, Rf_mkChar(tags[k]));
    Rf_setAttrib(out, R_NamesSymbol, labels);
    UNPROTECT(2);
    return out;
}

// unique(x) of a character vector of few distinct values, such as the
// chromosomes of a million SNPs: the values in order of first appearance,
// NA once where it first appears; without unique()'s hash table of x's
// length.
extern "C" SEXP ordix_distinctStrings(SEXP x) {
    check(TYPEOF(x) == STRSXP, "x must be character");
    ChromosomeNames names;
    const R_xlen_t n = XLENGTH(x);
    std::vector<R_xlen_t> firsts;
    bool na = false;
    for (R_xlen_t i = 0; i < n; ++i) {
        const SEXP s = STRING_ELT(x, i);
        if (s == NA_STRING) {
            if (!na) firsts.push_back(i);
            na = true;
            continue;
        }
        const int before = names.size();
        if (names.add(s) == before) firsts.push_back(i);
    }
    SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(firsts.size())));
    for (std::size_t k = 0; k < firsts.size(); ++k)
        SET_STRING_ELT(out, static_cast<R_xlen_t>(k), STRING_ELT(x, firsts[k]));
    UNPROTECT(1);
    return out;
}
