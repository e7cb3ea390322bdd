// What the fuzz targets share: reading the fuzz input, the genotype sources
// they build from it (matrices in memory, .bed and backing files on disk),
// and the references every scan is checked against, each computed here
// without the scan's code: the counts of a pair by a double loop over its
// samples, the normal p-value of J* from erfc(), the exact laws of J (untied,
// or given the ties) by complete enumeration of the label arrangements, and
// a plain decoder of every cell type.
#ifndef ORDIX_FUZZ_REFERENCE_H
#define ORDIX_FUZZ_REFERENCE_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "scan.h"

namespace fuzz {

// The input's bytes, then past its end bytes of a generator seeded by the
// whole input: a short input still fills its cells with varied codes.
struct Bytes {
    const std::uint8_t* p;
    size_t n;
    size_t at = 0;
    std::uint32_t tail = 0;
    std::uint8_t next() {
        if (at < n) return p[at++];
        if (tail == 0) {
            tail = 2166136261u;
            for (size_t i = 0; i < n; ++i) tail = (tail ^ p[i]) * 16777619u;
            tail |= 1;
        }
        tail ^= tail << 13;
        tail ^= tail >> 17;
        tail ^= tail << 5;
        return static_cast<std::uint8_t>(tail >> 24);
    }
    bool flag() { return next() & 1; }
};

// A small generator that stretches a few input bytes over a large column.
struct Stretch {
    std::uint32_t x;
    std::uint32_t next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// any distinctive NaN stands in for R's NA
const double kNA = -kNaN;

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <class T>
bool sameCells(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

[[noreturn]] inline void fail(const char* what, long a = -1, long b = -1, double got = 0,
                              double want = 0) {
    std::fprintf(stderr, "mismatch in %s at %ld, %ld: got %.17g, want %.17g\n", what, a, b, got,
                 want);
    std::abort();
}

inline double responseValue(std::uint8_t b, int style) {
    if (b >= 250) return kNaN;
    switch (style) {
    case 0: return (b % 5) / 2.0;                      // heavy ties
    case 1: return static_cast<double>(b) - 120.0;     // few ties
    case 2: return b % 2 ? -0.0 : (b % 7 == 0 ? 0.0 : std::ldexp(b, -3));
    default: return b % 11 == 0 ? HUGE_VAL : b % 13 == 0 ? -HUGE_VAL : b % 3;  // infinities
    }
}

// ---------------------------------------------------------------------------
// The counts of one pair by a double loop over its samples.

// One pair's facts as the scans report them, from its kept samples (those
// with a response and a genotype).
struct RefPair {
    bool testable = false;  // at least two genotype groups
    bool spread = false;    // kept responses not all equal
    long long kept = 0;
    TrendStatistic stat{0, 0};
    double between = 0;  // sample pairs in different groups
    bool tied = false;
    std::vector<int> groups;  // sizes in ascending order of the code
    std::vector<int> blocks;  // tie blocks in ascending order of the response
    bool has() const { return testable && spread && !std::isnan(stat.jStar); }
    double effect() const { return (2 * stat.j - between) / between; }
};

inline std::vector<double> distinctSorted(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// Each kept sample's rank among the distinct values of v.
inline std::vector<int> ranksOf(const std::vector<double>& v, const std::vector<double>& distinct) {
    std::vector<int> r(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        r[i] = static_cast<int>(std::lower_bound(distinct.begin(), distinct.end(), v[i]) -
                                distinct.begin());
    return r;
}

// A pair's facts from its counts: the kept samples' group sizes (ascending
// code) and tie blocks (ascending response), and J's pair totals.
inline RefPair finishPair(std::vector<int> groups, std::vector<int> blocks, long long greater,
                          long long tied) {
    RefPair r;
    groups.erase(std::remove(groups.begin(), groups.end(), 0), groups.end());
    blocks.erase(std::remove(blocks.begin(), blocks.end(), 0), blocks.end());
    for (int s : groups) r.kept += s;
    r.testable = groups.size() >= 2;
    r.spread = blocks.size() >= 2;
    r.tied = static_cast<long long>(blocks.size()) < r.kept;
    r.groups = std::move(groups);
    r.blocks = std::move(blocks);
    if (!r.testable) return r;
    long long same = 0;
    for (int s : r.groups) same += static_cast<long long>(s) * s;
    r.between = static_cast<double>((r.kept * r.kept - same) / 2);
    TieSums ties;
    for (int t : r.blocks) ties.add(t);
    r.stat = trendStatistic(r.kept, r.groups.data(), static_cast<int>(r.groups.size()), ties,
                            greater, tied);
    return r;
}

// J's counts from every ordered pair of the samples with a response and a
// genotype.
inline RefPair brutePair(const double* y, const double* g, int n) {
    std::vector<double> ky, kg;
    for (int i = 0; i < n; ++i)
        if (!std::isnan(y[i]) && !std::isnan(g[i])) {
            ky.push_back(y[i]);
            kg.push_back(g[i]);
        }
    long long greater = 0, tied = 0;
    for (size_t a = 0; a < ky.size(); ++a)
        for (size_t b = 0; b < ky.size(); ++b)
            if (kg[a] < kg[b]) {
                if (ky[b] > ky[a]) ++greater;
                if (ky[b] == ky[a]) ++tied;
            }
    const std::vector<double> codes = distinctSorted(kg), values = distinctSorted(ky);
    std::vector<int> groups(codes.size(), 0), blocks(values.size(), 0);
    for (int l : ranksOf(kg, codes)) ++groups[l];
    for (int v : ranksOf(ky, values)) ++blocks[v];
    return finishPair(groups, blocks, greater, tied);
}

// A column's values as ranks among its distinct values (-1 missing), for
// the tabulated count.
struct Ranked {
    std::vector<int> rank;
    int distinct = 0;
};

inline Ranked rankColumn(const double* x, int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        if (!std::isnan(x[i])) v.push_back(x[i]);
    const std::vector<double> d = distinctSorted(v);
    Ranked r;
    r.distinct = static_cast<int>(d.size());
    r.rank.assign(n, -1);
    for (int i = 0; i < n; ++i)
        if (!std::isnan(x[i]))
            r.rank[i] = static_cast<int>(std::lower_bound(d.begin(), d.end(), x[i]) - d.begin());
    return r;
}

// The same counts from a value-by-level table, O(N + values x levels): for
// the large columns, where comparing every pair of samples is out of reach.
inline RefPair tabulatedPair(const Ranked& y, const Ranked& g) {
    const size_t nv = y.distinct, nl = g.distinct;
    std::vector<long long> table(nv * nl, 0);  // value-major
    for (size_t i = 0; i < y.rank.size(); ++i)
        if (y.rank[i] >= 0 && g.rank[i] >= 0) ++table[y.rank[i] * nl + g.rank[i]];
    long long greater = 0, tied = 0;
    std::vector<long long> lowerAt(nv, 0);  // samples of the levels below, per value
    std::vector<int> groups(nl, 0), blocks(nv, 0);
    for (size_t lv = 0; lv < nl; ++lv) {
        long long lowerBelow = 0;  // ... at smaller values
        for (size_t x = 0; x < nv; ++x) {
            const long long c = table[x * nl + lv];
            greater += c * lowerBelow;
            tied += c * lowerAt[x];
            lowerBelow += lowerAt[x];
            groups[lv] += static_cast<int>(c);
        }
        for (size_t x = 0; x < nv; ++x) lowerAt[x] += table[x * nl + lv];
    }
    for (size_t x = 0; x < nv; ++x) blocks[x] = static_cast<int>(lowerAt[x]);
    return finishPair(groups, blocks, greater, tied);
}

// Every pair of response columns and SNPs: the double loop up to a few
// hundred samples, the table beyond.
inline std::vector<std::vector<RefPair>> referencePairs(const double* y, int nSamples,
                                                        int nResponses,
                                                        const std::vector<const double*>& snps) {
    std::vector<std::vector<RefPair>> ref(nResponses, std::vector<RefPair>(snps.size()));
    const bool large = nSamples > 300;
    std::vector<Ranked> ranked;
    if (large)
        for (const double* g : snps) ranked.push_back(rankColumn(g, nSamples));
    for (int c = 0; c < nResponses; ++c) {
        const double* yc = y + static_cast<size_t>(c) * nSamples;
        const Ranked ry = large ? rankColumn(yc, nSamples) : Ranked();
        for (size_t k = 0; k < snps.size(); ++k)
            ref[c][k] = large ? tabulatedPair(ry, ranked[k]) : brutePair(yc, snps[k], nSamples);
    }
    return ref;
}

// ---------------------------------------------------------------------------
// p-values.

// R's pnorm tails through erfc(): 2 * pnorm(-|z|), pnorm(z, lower.tail =
// FALSE) and pnorm(z).
inline double normalP(double z, Alternative alt) {
    switch (alt) {
    case Alternative::Increasing: return 0.5 * std::erfc(z / std::sqrt(2.0));
    case Alternative::Decreasing: return 0.5 * std::erfc(-z / std::sqrt(2.0));
    default: return std::erfc(std::fabs(z) / std::sqrt(2.0));
    }
}

// The law of 2J over every distinct arrangement of the group labels on the
// kept samples in ascending order of the response, each equally likely
// under the permutation null (ties inside a block count a half): untied
// responses give the exact law, tied ones the law given the ties. Counts,
// so the tails are exact fractions.
struct EnumeratedLaw {
    std::vector<double> count;  // by 2J
    double total = 0;
};

// Arrangements that the enumeration takes at most.
constexpr double kMaxArrangements = 4000;

inline double arrangements(const std::vector<int>& groups) {
    double a = 1;
    int n = 0;
    for (int s : groups)
        for (int k = 1; k <= s; ++k) a = a * (++n) / k;
    return a;
}

inline const EnumeratedLaw* enumeratedLaw(const std::vector<int>& groups,
                                          const std::vector<int>& blocks) {
    static std::map<std::vector<int>, EnumeratedLaw> cache;
    if (arrangements(groups) > kMaxArrangements) return nullptr;
    std::vector<int> key(groups);
    key.push_back(-1);
    key.insert(key.end(), blocks.begin(), blocks.end());
    auto it = cache.find(key);
    if (it != cache.end()) return &it->second;
    if (cache.size() > 4096) cache.clear();
    std::vector<int> label, block;
    for (size_t g = 0; g < groups.size(); ++g) label.insert(label.end(), groups[g], static_cast<int>(g));
    for (size_t b = 0; b < blocks.size(); ++b) block.insert(block.end(), blocks[b], static_cast<int>(b));
    const int n = static_cast<int>(label.size());
    long long pairs = 0;
    for (int s : groups) pairs += s;
    EnumeratedLaw law;
    law.count.assign(static_cast<size_t>(pairs * pairs + 1), 0.0);
    do {
        long long twoJ = 0;
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q)
                if (label[p] != label[q])
                    twoJ += block[p] == block[q] ? 1 : label[q] > label[p] ? 2 : 0;
        law.count[twoJ] += 1;
        law.total += 1;
    } while (std::next_permutation(label.begin(), label.end()));
    return &cache.emplace(key, std::move(law)).first->second;
}

// The plain tails' p-value (two-sided: twice the smaller, at most 1).
inline double enumeratedP(const EnumeratedLaw& law, double j, Alternative alt) {
    const long long at = std::llround(2 * j);
    double up = 0, lo = 0;
    for (size_t k = 0; k < law.count.size(); ++k) {
        if (static_cast<long long>(k) >= at) up += law.count[k];
        if (static_cast<long long>(k) <= at) lo += law.count[k];
    }
    up /= law.total;
    lo /= law.total;
    switch (alt) {
    case Alternative::Increasing: return up;
    case Alternative::Decreasing: return lo;
    default: return std::min(1.0, 2 * std::min(up, lo));
    }
}

inline bool closeTo(double got, double want, double rel) {
    if (got == want) return true;
    return std::fabs(got - want) <= rel * std::fabs(want) + 1e-300;
}

// The laws the `exact` mode may give a pair with a test, and whether the
// one it reports fits: with exact = FALSE the normal law; with TRUE the
// exact law of an untied pair, the law given the ties of a tied one. The
// default rule gives an untied pair of at most kUntiedExactSamples its exact
// law; any other pair's law it chooses from the pair's shape (pairlaw.h),
// which the harness leaves to that code: the normal law, the exact law of
// its kind or, for a tied pair, the split law of a sparse response.
inline bool lawFits(ExactMode mode, const RefPair& r, std::int32_t law) {
    if (mode == ExactMode::Never) return law == 0;
    if (mode == ExactMode::Always) return law == (r.tied ? 2 : 1);
    if (!r.tied) return r.kept <= kUntiedExactSamples ? law == 1 : law == 0 || law == 1;
    return law == 0 || law == 2 || law == 3;
}

// Whether a threshold scan by the default rule may leave a pair out on its
// normal p-value alone: one that may take another law, whose normal p-value
// is at least the screen (pairlaw.h's kLawScreen) and the threshold.
inline bool screenable(ExactMode mode, const RefPair& r, Alternative alt, double threshold) {
    return mode == ExactMode::Auto && (r.tied || r.kept > kUntiedExactSamples) &&
           !(normalP(r.stat.jStar, alt) < std::max(kLawScreen, threshold) * (1 - 1e-9));
}

// Checks one pair's p-value against the reference of the law it reports.
inline void checkPValue(ExactMode mode, const RefPair& r, Alternative alt, double p,
                        std::int32_t law, long a, long b) {
    if (!lawFits(mode, r, law)) fail("law", a, b, law, r.tied);
    if (law == 0) {
        if (!closeTo(p, normalP(r.stat.jStar, alt), 1e-11)) fail("normal p", a, b, p,
                                                                 normalP(r.stat.jStar, alt));
        return;
    }
    const EnumeratedLaw* e = law == 3 ? nullptr : enumeratedLaw(r.groups, r.blocks);
    if (e) {
        const double want = enumeratedP(*e, r.stat.j, alt);
        if (!closeTo(p, want, 1e-9)) fail(law == 1 ? "exact p" : "conditional p", a, b, p, want);
    } else if (!(p > 0 && p <= 1)) {
        fail("p of a law out of range", a, b, p, law);
    }
}

// A SNP's allele counts as tensorQTL gives them (af, ma_samples, ma_count)
// from its codes, NaN and -1 unless every called code is 0, 1 or 2.
inline AlleleCounts referenceAlleles(const double* g, int n) {
    int called = 0, ones = 0, twos = 0;
    for (int i = 0; i < n; ++i) {
        if (std::isnan(g[i])) continue;
        if (g[i] != 0 && g[i] != 1 && g[i] != 2) return {kNaN, -1, -1};
        ++called;
        ones += g[i] == 1;
        twos += g[i] == 2;
    }
    if (called == 0) return {kNaN, -1, -1};
    const int zeros = called - ones - twos, sum = ones + 2 * twos;
    const double af = sum / (2.0 * called);
    if (af <= 0.5) return {af, ones + twos, sum};
    return {af, ones + zeros, 2 * called - sum};
}

inline bool sameAlleles(const AlleleCounts& a, const AlleleCounts& b) {
    return sameBits(a.af, b.af) && a.maSamples == b.maSamples && a.maCount == b.maCount;
}

// Two lists of kept pairs alike to the bit (with the SNPs' allele counts
// unless the driver leaves them out).
inline bool sameHit(const Hit& x, const Hit& y, bool alleles) {
    return x.column == y.column && x.snp == y.snp && x.kept == y.kept && sameBits(x.j, y.j) &&
           sameBits(x.jStar, y.jStar) && sameBits(x.p, y.p) && sameBits(x.effect, y.effect) &&
           x.law == y.law &&
           (!alleles || sameAlleles(AlleleCounts{x.af, x.maSamples, x.maCount},
                                    AlleleCounts{y.af, y.maSamples, y.maCount}));
}
inline bool sameHits(const std::vector<Hit>& a, const std::vector<Hit>& b, bool alleles) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameHit(a[i], b[i], alleles)) return false;
    return true;
}

// A threshold scan's hits against the pairs wanted, in order, of which
// those marked mayMiss may be left out (see screenable()).
inline void checkHitList(const std::vector<Hit>& got, const std::vector<Hit>& want,
                         const std::vector<char>& mayMiss, bool alleles) {
    std::size_t w = 0;
    for (const Hit& h : got) {
        while (w < want.size() && mayMiss[w] && !sameHit(h, want[w], alleles)) ++w;
        if (w == want.size() || !sameHit(h, want[w], alleles)) {
            std::fprintf(stderr, "%zu hits, %zu wanted\n", got.size(), want.size());
            fail("hit", h.column, h.snp, h.p, w < want.size() ? want[w].p : -1);
        }
        ++w;
    }
    for (; w < want.size(); ++w)
        if (!mayMiss[w]) fail("a hit left out", want[w].column, want[w].snp, want[w].p);
}

// Two runs fail alike (the same message) or not at all; true when they
// failed, whose cells are then unspecified.
inline bool failedAlike(const std::string& a, const std::string& b, const char* what) {
    if (a != b) {
        std::fprintf(stderr, "errors: '%s' against '%s'\n", a.c_str(), b.c_str());
        fail(what);
    }
    return !a.empty();
}

// ---------------------------------------------------------------------------
// Genotype sources, and what their cells decode to.

// A source built from the fuzz input: the input the scan reads, and every
// cell decoded by the plain rules into `codes` (rows x cols doubles, NaN
// missing), which the references use.
struct Source {
    GenotypeInput input;
    std::int64_t rows = 0, cols = 0;
    std::vector<double> codes;
    std::vector<double> doubles;
    std::vector<std::int32_t> ints;
    std::vector<std::uint8_t> bytes;
    std::string path;
    std::int64_t fileBytes = 0;  // as written, before any cut
    std::int64_t cutAt = -1;     // the file was cut to this many bytes
    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() {
        if (input.fd >= 0) ::close(input.fd);
        if (!path.empty()) ::unlink(path.c_str());
    }
    const double* column(std::int64_t c) const { return codes.data() + c * rows; }
    bool onDisk() const { return input.fd >= 0; }
};

enum class SourceKind { Double, Int32, Logical, Byte, Bed, FileDouble, FileInt32, FileFloat,
                        FileUInt16, FileByte };
constexpr int kSourceKinds = 10;

inline double genotypeCode(std::uint8_t b, int style) {
    if (b >= 240) return kNaN;
    switch (style) {
    case 0: return b % 3;                  // 0/1/2
    case 1: return (b % 21) / 10.0;        // dosages
    case 2: return (b % 4) * -1.5 + 2.25;  // negative, unsorted
    case 3: return b % 2;                  // two groups
    default: return b % 19 == 0 ? -9 : b % 3;  // a missing-call code
    }
}

// The plain .bed decoding: sample i of a column in bits 2(i % 4) of byte
// i / 4; 00 two copies of the first allele, 01 missing, 10 one, 11 none.
inline double bedCall(const std::uint8_t* column, std::int64_t i) {
    static const double calls[4] = {2, kNaN, 1, 0};
    return calls[(column[i / 4] >> (2 * (i % 4))) & 3];
}

inline std::string scratchPath(const char* name) {
    return "/tmp/ordix-fuzz-" + std::to_string(::getpid()) + "-" + name;
}

// Builds a source of `kind` of rows x cols cells from the input's bytes,
// with the missing-call codes `missing`. Files are written, opened and
// described as the R boundary does after its checks; with `cut`, the file
// is then cut short somewhere, as a file truncated during a scan.
inline void buildSource(Bytes& in, SourceKind kind, std::int64_t rows, std::int64_t cols,
                        int style, const std::vector<double>& missing, bool cut, Source& s) {
    GenotypeInput& g = s.input;
    s.rows = rows;
    s.cols = cols;
    g.rows = rows;
    g.missing = missing;
    g.lookForMissingCodes = missing.empty();
    const std::int64_t cells = rows * cols;
    s.codes.assign(cells, kNaN);
    const auto isMissing = [&](double v) {
        return std::isnan(v) || std::find(missing.begin(), missing.end(), v) != missing.end();
    };
    std::vector<std::uint8_t> file;
    switch (kind) {
    case SourceKind::Double:
    case SourceKind::FileDouble:
    case SourceKind::FileFloat: {
        s.doubles.resize(cells);
        for (std::int64_t i = 0; i < cells; ++i) s.doubles[i] = genotypeCode(in.next(), style);
        if (kind == SourceKind::FileFloat) {
            std::vector<float> f(s.doubles.begin(), s.doubles.end());
            for (std::int64_t i = 0; i < cells; ++i) s.doubles[i] = f[i];
            file.resize(cells * sizeof(float));
            if (cells) std::memcpy(file.data(), f.data(), file.size());
        } else if (kind == SourceKind::FileDouble) {
            file.resize(cells * sizeof(double));
            if (cells) std::memcpy(file.data(), s.doubles.data(), file.size());
        }
        for (std::int64_t i = 0; i < cells; ++i)
            s.codes[i] = isMissing(s.doubles[i]) ? kNaN : s.doubles[i];
        g.type = kind == SourceKind::FileFloat ? CellType::Float : CellType::Double;
        g.data = kind == SourceKind::Double ? s.doubles.data() : nullptr;
        g.columnBytes = rows * (kind == SourceKind::FileFloat ? 4 : 8);
        break;
    }
    case SourceKind::Int32:
    case SourceKind::Logical:
    case SourceKind::FileInt32: {
        s.ints.resize(cells);
        for (std::int64_t i = 0; i < cells; ++i) {
            const std::uint8_t b = in.next();
            s.ints[i] = b >= 245 ? INT_MIN
                        : kind == SourceKind::Logical ? b % 2
                        : style == 2 ? static_cast<int>(b) - 100 : b % (style + 2);
        }
        if (kind == SourceKind::FileInt32) {
            file.resize(cells * sizeof(std::int32_t));
            if (cells) std::memcpy(file.data(), s.ints.data(), file.size());
        }
        for (std::int64_t i = 0; i < cells; ++i)
            s.codes[i] = s.ints[i] == INT_MIN || isMissing(s.ints[i]) ? kNaN : s.ints[i];
        g.type = CellType::Int32;
        g.data = kind == SourceKind::FileInt32 ? nullptr : s.ints.data();
        g.columnBytes = rows * 4;
        break;
    }
    case SourceKind::FileUInt16: {
        std::vector<std::uint16_t> u(cells);
        for (std::int64_t i = 0; i < cells; ++i)
            u[i] = static_cast<std::uint16_t>(style == 2 ? in.next() * 257 : in.next() % (style + 2));
        file.resize(cells * 2);
        if (cells) std::memcpy(file.data(), u.data(), file.size());
        for (std::int64_t i = 0; i < cells; ++i) s.codes[i] = isMissing(u[i]) ? kNaN : u[i];
        g.type = CellType::UInt16;
        g.columnBytes = rows * 2;
        break;
    }
    case SourceKind::Byte:
    case SourceKind::FileByte: {
        s.bytes.resize(cells);
        for (std::int64_t i = 0; i < cells; ++i)
            s.bytes[i] = style == 2 ? in.next() : static_cast<std::uint8_t>(in.next() % (style + 3));
        g.type = CellType::Byte;
        // a backing file of bytes decodes through its code table (as
        // bigsnpr's FBM.code256), a raw matrix as the byte's value
        std::vector<double> table(256);
        for (int b = 0; b < 256; ++b)
            table[b] = b % 7 == 3 ? kNaN : b < 3 ? b : (b % 5) * 0.5;
        const bool coded = kind == SourceKind::FileByte;
        g.setByteCodes(coded ? table.data() : nullptr);
        for (std::int64_t i = 0; i < cells; ++i) {
            const double v = coded ? table[s.bytes[i]] : s.bytes[i];
            s.codes[i] = isMissing(v) ? kNaN : v;
        }
        if (coded) file = s.bytes;
        else g.data = s.bytes.data();
        g.columnBytes = rows;
        break;
    }
    case SourceKind::Bed: {
        g.type = CellType::Bed;
        g.offset = 3;
        g.columnBytes = (rows + 3) / 4;
        file.assign(3 + g.columnBytes * cols, 0);
        file[0] = 0x6c;
        file[1] = 0x1b;
        file[2] = 0x01;
        for (size_t i = 3; i < file.size(); ++i) file[i] = in.next();
        g.setByteCodes();
        for (std::int64_t c = 0; c < cols; ++c)
            for (std::int64_t i = 0; i < rows; ++i) {
                const double v = bedCall(file.data() + 3 + c * g.columnBytes, i);
                s.codes[c * rows + i] = isMissing(v) ? kNaN : v;
            }
        break;
    }
    }
    const bool onDisk = kind == SourceKind::Bed || kind >= SourceKind::FileDouble;
    if (!onDisk) return;
    s.path = scratchPath("genotype");
    const int fd = ::open(s.path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || (!file.empty() && ::write(fd, file.data(), file.size()) !=
                                        static_cast<ssize_t>(file.size()))) {
        std::perror("writing the genotype file");
        std::abort();
    }
    s.fileBytes = static_cast<std::int64_t>(file.size());
    if (cut && s.fileBytes > 0) {
        s.cutAt = static_cast<std::int64_t>(in.next()) * s.fileBytes / 256;
        if (::ftruncate(fd, s.cutAt) != 0) std::abort();
    }
    g.fd = fd;
    g.path = s.path;
}

// Whether reading source columns `used` (0-based) needs bytes past a cut.
inline bool readsPastCut(const Source& s, const std::vector<std::int64_t>& used) {
    if (s.cutAt < 0) return false;
    for (std::int64_t c : used)
        if (s.input.offset + (c + 1) * s.input.columnBytes > s.cutAt) return true;
    return false;
}

// The levels the conversion gives SNPs first .. first + n - 1 of the call
// (source columns by input.sourceColumn()) against the plain decoding of
// their codes: missing where the code is, otherwise the same order as the
// codes (equal codes the same level, a lower code a lower level), 0/1/2
// codes as themselves, present rows and allele sums as counted here.
inline void checkLevels(const Source& s, int nSamples, int first, int n) {
    SnpLevels lv;
    lv.allocate(nSamples, n);
    LevelScratch scratch;
    scratch.allocate(nSamples);
    for (int t = 0; t < lv.nTiles; ++t) convertTile(s.input, first, lv, t, scratch);
    for (int k = 0; k < n; ++k) {
        const double* g = s.column(s.input.sourceColumn(first + k));
        const std::int8_t* tile = lv.tile(k / kTile) + k % kTile;
        std::vector<std::pair<double, int>> seen;
        bool plain = true;
        int present = 0, sum = 0, twos = 0;
        for (int r = 0; r < nSamples; ++r) {
            const int level = lv.wide[k].empty() ? tileLevel(tile[static_cast<std::size_t>(r) * kTile])
                                                 : lv.wide[k][r];
            if (std::isnan(g[r])) {
                if (level != kMissingLevel) fail("level of a missing call", k, r, level, g[r]);
                continue;
            }
            if (level < 0 || level >= lv.levelCount[k]) fail("level range", k, r, level, g[r]);
            seen.emplace_back(g[r], level);
            ++present;
            plain = plain && (g[r] == 0 || g[r] == 1 || g[r] == 2);
            sum += g[r] == 1 ? 1 : g[r] == 2 ? 2 : 0;
            twos += g[r] == 2;
        }
        std::sort(seen.begin(), seen.end());
        for (size_t i = 1; i < seen.size(); ++i)
            if ((seen[i].first == seen[i - 1].first) != (seen[i].second == seen[i - 1].second) ||
                seen[i].second < seen[i - 1].second)
                fail("level order", k, static_cast<long>(i), seen[i].second, seen[i].first);
        if (plain)
            for (const auto& e : seen)
                if (e.first != e.second) fail("0/1/2 level", k, -1, e.second, e.first);
        if (lv.present[k] != present) fail("present rows", k, -1, lv.present[k], present);
        const bool counted = plain && lv.alleleSum[k] >= 0;
        if (plain && present > 0 && !counted) fail("allele sum missing", k);
        if (counted && (lv.alleleSum[k] != sum || lv.twos[k] != twos))
            fail("allele sum", k, -1, lv.alleleSum[k], sum);
    }
}

}  // namespace fuzz

#endif
