// libFuzzer harness of the one-pass scan behind jtScan(): every mode (all
// pairs, top lists, pairs below a p-value threshold), every exact mode and
// alternative, on every genotype source (matrices of doubles, integers,
// logicals and bytes in memory; .bed and backing files on disk, some cut
// short), with column lists, prebuilt orders and cells written into a wider
// matrix. The all-pairs scan is checked cell by cell against the references
// of reference.h (counts by a double loop, normal p-values from erfc(),
// exact laws by enumeration); the other modes against that scan (a top list
// is its ranking, the hits of a threshold are its pairs below it, the same
// bits); every thread count must give the serial bits. See run.sh.
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "reference.h"

using namespace fuzz;

namespace {

enum Mode { AllPairs = 0, Top = 1, Threshold = 2 };

struct Settings {
    int mode = AllPairs;
    ExactMode exact = ExactMode::Never;
    Alternative alt = Alternative::TwoSided;
    double threshold = 0;
    int top = 0;
    bool raw = true, effect = true, law = true;
    long stride = 0, intoRow = 0;  // all pairs: cells in a wider matrix
    const std::vector<ColumnOrder>* orders = nullptr;
};

struct Result {
    long stride = 0, outRows = 0;
    std::vector<double> z, p, raw, index, effect;
    std::vector<std::int32_t> law;
    ScanSummary sum;
    std::string error;
};

// The call as scanAll() in src/r_scan.cpp fills it.
struct Call {
    const std::vector<double>* response;
    int nSamples, nResponses, nSnps;
    const Source* source;
    std::int64_t inputFirst;
};

const double kUnwritten = 12345.678;

// Cells from row `row` of a result matrix on; null for one of no cells (no
// response column), whose data pointer may be null.
template <class T>
T* cellsFrom(std::vector<T>& v, long row) { return v.empty() ? nullptr : v.data() + row; }

std::int32_t lawAt(const Result& r, std::size_t cell) { return r.law.empty() ? 0 : r.law[cell]; }

Result run(const Call& call, const Settings& s, int threads) {
    Result out;
    const bool topOnly = s.mode == Top, hitsOnly = s.mode == Threshold;
    const long outRows = hitsOnly ? 0 : topOnly ? std::min(s.top, call.nSnps) : call.nSnps;
    const bool inPlace = s.mode == AllPairs && s.stride > 0;
    const long stride = inPlace ? s.stride : outRows;
    const std::size_t cells = static_cast<std::size_t>(stride) * call.nResponses;
    out.stride = stride;
    out.outRows = outRows;
    const bool wantLaw = s.exact != ExactMode::Never && !hitsOnly && s.law;
    const bool wantEffect = (s.effect && s.mode == AllPairs) || topOnly;
    // top lists start from zeroed cells, as the R boundary allocates them
    const double fill = topOnly ? 0.0 : kUnwritten;
    out.z.assign(cells, fill);
    out.p.assign(cells, fill);
    out.raw.assign(s.raw || topOnly ? cells : 0, fill);
    out.effect.assign(wantEffect ? cells : 0, fill);
    out.law.assign(wantLaw ? cells : 0, topOnly ? 0 : -7);
    out.index.assign(topOnly ? static_cast<std::size_t>(outRows) * call.nResponses : 0, 0.0);

    ScanData d{};
    d.response = call.response->data();
    d.responseRows = call.nSamples;
    d.genotypeRows = call.source->rows;
    d.nSamples = call.nSamples;
    d.nResponses = call.nResponses;
    d.nSnps = call.nSnps;
    d.topOnly = topOnly;
    d.input = &call.source->input;
    d.inputFirst = call.inputFirst;
    d.orders = s.orders;
    d.outRows = stride;
    const long from = inPlace ? s.intoRow : 0;
    d.standardized = cellsFrom(out.z, from);
    d.raw = cellsFrom(out.raw, from);
    d.index = out.index.data();
    d.indexRows = outRows;
    d.naValue = kNA;
    d.pValue = cellsFrom(out.p, from);
    d.alternative = s.alt;
    d.hitsOnly = hitsOnly;
    d.pThreshold = s.threshold;
    if (hitsOnly) {
        d.keepAbove = keepCutoff(s.threshold, s.alt);
        d.keepAboveTied = keepCutoff(std::max(s.threshold, kLawScreen), s.alt);
    }
    d.exact = s.exact;
    d.law = cellsFrom(out.law, from);
    d.needSpread = true;
    d.effect = cellsFrom(out.effect, from);
    d.listExactCells = s.exact != ExactMode::Never && !hitsOnly && !s.law && s.mode == AllPairs;
    try {
        out.sum = scanOnePass(d, threads);
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    std::sort(out.sum.exactCells.begin(), out.sum.exactCells.end());
    return out;
}

void requireSame(const Result& a, const Result& b, const char* what) {
    if (failedAlike(a.error, b.error, what)) return;
    if (!sameCells(a.z, b.z) || !sameCells(a.p, b.p) || !sameCells(a.raw, b.raw) ||
        !sameCells(a.index, b.index) || !sameCells(a.effect, b.effect) || !sameCells(a.law, b.law))
        fail(what, 0);
    const ScanSummary &x = a.sum, &y = b.sum;
    if (!sameHits(x.hits, y.hits, true)) fail(what, 1);
    if (!sameCells(x.tests, y.tests) || x.listed != y.listed || x.exactLaws != y.exactLaws ||
        x.exactCells != y.exactCells || x.lowCodes.size() != y.lowCodes.size())
        fail(what, 2);
    for (std::size_t i = 0; i < x.lowCodes.size(); ++i)
        if (x.lowCodes[i].first != y.lowCodes[i].first ||
            !sameBits(x.lowCodes[i].second, y.lowCodes[i].second))
            fail(what, 3);
    if (x.alleles.size() != y.alleles.size()) fail(what, 4);
    for (std::size_t i = 0; i < x.alleles.size(); ++i)
        if (!sameAlleles(x.alleles[i], y.alleles[i])) fail(what, 4, static_cast<long>(i));
}

// The all-pairs scan (every matrix kept) against the references.
void checkAllPairs(const Call& call, const Settings& s, const Result& r,
                   const std::vector<std::vector<RefPair>>& ref,
                   const std::vector<AlleleCounts>& alleles) {
    long long exact = 0;
    for (int c = 0; c < call.nResponses; ++c) {
        double tests = 0;
        for (int k = 0; k < call.nSnps; ++k) {
            const RefPair& q = ref[c][k];
            const std::size_t cell = static_cast<std::size_t>(c) * r.stride + k;
            const bool ok = q.testable && q.spread;
            if (!sameBits(r.z[cell], ok ? q.stat.jStar : kNA)) fail("J*", c, k, r.z[cell], q.stat.jStar);
            if (!sameBits(r.raw[cell], ok ? q.stat.j : kNA)) fail("J", c, k, r.raw[cell], q.stat.j);
            if (!sameBits(r.effect[cell], ok ? q.effect() : kNA)) fail("effect", c, k, r.effect[cell]);
            tests += q.has();
            if (!q.has()) {
                if (!sameBits(r.p[cell], kNA) || lawAt(r, cell) != 0) fail("p of no test", c, k, r.p[cell]);
                continue;
            }
            checkPValue(s.exact, q, s.alt, r.p[cell], lawAt(r, cell), c, k);
            exact += lawAt(r, cell) != 0;
        }
        if (r.sum.tests[c] != tests) fail("tests", c, -1, r.sum.tests[c], tests);
    }
    if (s.exact != ExactMode::Never && r.sum.exactLaws != exact)
        fail("exact laws", -1, -1, static_cast<double>(r.sum.exactLaws), static_cast<double>(exact));
    if (static_cast<int>(r.sum.alleles.size()) != call.nSnps) fail("allele counts' length");
    for (int k = 0; k < call.nSnps; ++k)
        if (!sameAlleles(r.sum.alleles[k], alleles[k])) fail("allele counts", k, -1, r.sum.alleles[k].af, alleles[k].af);
}

// Another all-pairs call (some matrices left out, cells in a wider matrix,
// exact cells listed instead of a law matrix) against the full one.
void checkVariant(const Call& call, const Settings& s, const Result& base, const Result& r) {
    std::vector<std::pair<std::int64_t, std::int32_t>> exactCells;
    for (long row = 0; row < r.stride; ++row)
        for (int c = 0; c < call.nResponses; ++c) {
            const std::size_t cell = static_cast<std::size_t>(c) * r.stride + row;
            const long k = row - (s.stride > 0 ? s.intoRow : 0);
            if (k < 0 || k >= call.nSnps) {
                if (r.z[cell] != kUnwritten || r.p[cell] != kUnwritten ||
                    (!r.raw.empty() && r.raw[cell] != kUnwritten))
                    fail("a cell outside the call's rows", c, row);
                continue;
            }
            const std::size_t at = static_cast<std::size_t>(c) * base.stride + k;
            if (!sameBits(r.z[cell], base.z[at]) || !sameBits(r.p[cell], base.p[at]) ||
                (!r.raw.empty() && !sameBits(r.raw[cell], base.raw[at])) ||
                (!r.effect.empty() && !sameBits(r.effect[cell], base.effect[at])) ||
                (!r.law.empty() && r.law[cell] != lawAt(base, at)))
                fail("all-pairs variant", c, k);
            if (lawAt(base, at) != 0)
                exactCells.emplace_back(static_cast<std::int64_t>(c) * r.stride + k, lawAt(base, at));
        }
    std::sort(exactCells.begin(), exactCells.end());
    const bool listed = s.exact != ExactMode::Never && !s.law;
    if (listed && r.sum.exactCells != exactCells) fail("exact cells listed");
    if (!listed && !r.sum.exactCells.empty()) fail("exact cells listed unasked");
    if (!sameCells(r.sum.tests, base.sum.tests) || r.sum.exactLaws != base.sum.exactLaws)
        fail("all-pairs variant's counts");
}

// Top lists: each column's pairs with a test ranked by |J*| (NaN last), the
// lower SNP first among ties, with the all-pairs scan's cells.
void checkTop(const Call& call, const Result& base, const Result& r,
              const std::vector<std::vector<RefPair>>& ref) {
    for (int c = 0; c < call.nResponses; ++c) {
        std::vector<int> order;
        for (int k = 0; k < call.nSnps; ++k)
            if (ref[c][k].testable && ref[c][k].spread) order.push_back(k);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const double x = ref[c][a].stat.jStar, y = ref[c][b].stat.jStar;
            if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
            return std::fabs(x) > std::fabs(y);
        });
        const long listed = std::min<long>(r.outRows, static_cast<long>(order.size()));
        if (r.sum.listed[c] != listed) fail("listed", c, -1, r.sum.listed[c], listed);
        for (long row = 0; row < listed; ++row) {
            const std::size_t cell = static_cast<std::size_t>(c) * r.outRows + row;
            const std::size_t at = static_cast<std::size_t>(c) * base.stride + order[row];
            if (r.index[cell] != order[row]) fail("top index", c, row, r.index[cell], order[row]);
            if (!sameBits(r.z[cell], base.z[at]) || !sameBits(r.raw[cell], base.raw[at]) ||
                !sameBits(r.p[cell], base.p[at]) || !sameBits(r.effect[cell], base.effect[at]) ||
                lawAt(r, cell) != lawAt(base, at))
                fail("top cells", c, row, r.p[cell], base.p[at]);
        }
    }
    if (!sameCells(r.sum.tests, base.sum.tests)) fail("top tests");
}

// Hits: the all-pairs scan's pairs with p below the threshold, by SNP then
// response column, with its bits and the SNP's allele counts.
void checkHits(const Call& call, const Settings& s, const Result& base, const Result& r,
               const std::vector<std::vector<RefPair>>& ref) {
    std::vector<Hit> want;
    std::vector<char> mayMiss;
    for (int k = 0; k < call.nSnps; ++k)
        for (int c = 0; c < call.nResponses; ++c) {
            const std::size_t at = static_cast<std::size_t>(c) * base.stride + k;
            if (!ref[c][k].has() || !(base.p[at] < s.threshold)) continue;
            Hit h{c, k, static_cast<int>(ref[c][k].kept), base.raw[at], base.z[at], base.p[at],
                  base.effect[at]};
            h.law = lawAt(base, at);
            const AlleleCounts& a = base.sum.alleles[k];
            h.af = a.af;
            h.maSamples = a.maSamples;
            h.maCount = a.maCount;
            want.push_back(h);
            mayMiss.push_back(screenable(s.exact, ref[c][k], s.alt, s.threshold));
        }
    checkHitList(r.sum.hits, want, mayMiss, true);
    if (!sameCells(r.sum.tests, base.sum.tests)) fail("threshold tests");
}

const double kThresholds[] = {1e-300, 1e-12, 1e-6, 1e-4, 1e-3, 3e-3, 0.01, 0.05, 0.2, 0.5, 1.0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    Bytes in{data, size};
    const std::uint8_t shape = in.next();
    int nSamples = in.next() % (shape % 4 == 0 ? 40 : 14);
    const int extraRows = in.next() % 3;
    int nResponses = in.next() % 6;
    int listLength = in.next() % 80;
    const SourceKind kind = static_cast<SourceKind>(in.next() % kSourceKinds);
    const int gStyle = in.next() % 5, yStyle = in.next() % 4;
    static const std::vector<double> kMissing[] = {{}, {-9}, {1}, {2, -9}};
    const std::vector<double>& missing = kMissing[in.next() % 4];
    const bool onDisk = kind == SourceKind::Bed || kind >= SourceKind::FileDouble;
    const bool cut = onDisk && in.next() % 16 == 0;

    // 1 in 256 inputs each: wide columns; more response columns than share
    // a tile; many levels; 1 in 1024 several batches of tiles (seconds each)
    const std::uint8_t sizeClass = in.next();
    const bool wide = sizeClass == 0xff, manyColumns = sizeClass == 0xfe,
               manyLevels = sizeClass == 0xfd, batches = sizeClass == 0xfc && in.next() % 4 == 0;
    if (wide) {
        nSamples = 2000 + in.next() * 8;
        nResponses = 1 + nResponses % 2;
        listLength = 1 + listLength % 3;
    } else if (manyColumns) {
        nResponses = 33 + nResponses;
    } else if (batches) {
        nSamples = 4096;
        nResponses = 2;
        listLength = 2050 + listLength;
    }

    Settings s;
    s.mode = in.next() % 3;
    s.exact = static_cast<ExactMode>(in.next() % 3);
    s.alt = static_cast<Alternative>(in.next() % 3);
    s.threshold = kThresholds[in.next() % 11];
    const bool thresholdAtAPair = in.flag();
    s.top = in.next() % 12;
    if (in.next() % 8 == 0) s.top = 40 + in.next();
    const int threads = 2 + in.next() % 3;
    const bool prebuilt = in.flag();
    const std::uint8_t variant = in.next();
    const bool clearLaws = in.next() % 8 == 0;

    // the SNP list: the source's own columns from inputFirst on, or a list
    // of source columns (repeats, any order)
    const bool withList = in.flag();
    const int inputFirst = listLength ? in.next() % (listLength / 4 + 1) : 0;
    const int nSnps = listLength - inputFirst;
    std::vector<std::int32_t> list;
    std::int64_t srcCols = listLength;
    if (withList) {
        srcCols = 1 + in.next() % 24;
        if (batches) srcCols = listLength;
        for (int k = 0; k < listLength; ++k)
            list.push_back(batches ? k + 1 : 1 + in.next() % srcCols);
    }

    Source src;
    const std::int64_t rows = nSamples + extraRows;
    if (wide || batches || manyLevels) {
        // codes stretched from two bytes: heavy ties, some missing; many
        // levels on both sides of the kernels' limits
        Stretch r{0x9e3779b9u ^ (static_cast<std::uint32_t>(in.next()) << 8 | in.next())};
        static const int kMany[] = {63, 64, 65, 127, 128, 129, 200, 257};
        const int levels = manyLevels ? kMany[in.next() % 8] : wide ? 2 + in.next() % 9 : 3;
        if (manyLevels) nSamples = 128 + in.next() % 160;
        const std::int64_t n = manyLevels ? nSamples + extraRows : rows;
        std::vector<double> codes(n * srcCols);
        for (double& v : codes) v = r.next() % 499 == 0 ? kNaN : (r.next() % levels) * 0.5 - 3;
        src.rows = n;
        src.cols = srcCols;
        src.doubles = codes;
        src.codes.resize(codes.size());
        for (std::size_t i = 0; i < codes.size(); ++i)
            src.codes[i] = std::find(missing.begin(), missing.end(), codes[i]) != missing.end()
                               ? kNaN : codes[i];
        src.input.rows = n;
        src.input.data = src.doubles.data();
        src.input.missing = missing;
        src.input.lookForMissingCodes = missing.empty();
    } else {
        buildSource(in, kind, rows, srcCols, gStyle, missing, cut, src);
    }
    if (withList) src.input.columns = list.data();
    // most small pairs take a law given their ties, which for a few dozen
    // samples in several groups may take a second under the sanitizers
    // (an exact law for every pair of thousands of samples is refused)
    if (s.exact != ExactMode::Never && !(wide || batches || manyLevels))
        nSamples = std::min(nSamples, manyColumns ? 6 : s.exact == ExactMode::Always ? 8 : 10);
    else if (s.exact == ExactMode::Always)
        s.exact = ExactMode::Auto;

    std::vector<double> response(static_cast<std::size_t>(nSamples) * nResponses);
    if (wide || batches || manyLevels) {
        Stretch r{0x85ebca6bu ^ (static_cast<std::uint32_t>(in.next()) << 8 | in.next())};
        for (double& v : response) v = r.next() % 997 == 0 ? kNaN : (r.next() % 200) / 4.0;
    } else {
        for (double& v : response) v = responseValue(in.next(), yStyle);
    }
    const Call call{&response, nSamples, nResponses, nSnps, &src, inputFirst};

    std::vector<std::int64_t> used;
    for (int k = 0; k < nSnps; ++k) used.push_back(src.input.sourceColumn(inputFirst + k));
    // a read past the cut fails; with no sample it may read nothing
    const bool mayFail = readsPastCut(src, used), mustFail = mayFail && nSamples > 0;

    // the levels of every SNP against the plain decoding of its cells
    if (!mayFail && !wide && !batches) checkLevels(src, nSamples, inputFirst, nSnps);

    std::vector<ColumnOrder> orders;
    if (prebuilt) {
        orders = buildOrders(response.data(), nSamples, nSamples, nResponses, threads);
        s.orders = &orders;
    }

    // the all-pairs scan with every matrix, on one thread
    Settings full = s;
    full.mode = AllPairs;
    full.raw = full.effect = full.law = true;
    full.stride = 0;
    const Result base = run(call, full, 1);
    if (mustFail || !base.error.empty()) {
        // a file cut short, and only then, fails the scan on every thread
        // count with the same message, which names the file
        const bool named = base.error.find("genotype file '" + src.path + "' could not be read") == 0;
        if (!mayFail || !named) {
            std::fprintf(stderr, "error '%s'\n", base.error.c_str());
            fail("short read", mayFail);
        }
        requireSame(base, run(call, full, threads), "short read on threads");
        if (s.mode != AllPairs) requireSame(run(call, s, 1), run(call, s, threads), "short read");
        return 0;
    }

    std::vector<const double*> snps;
    for (int k = 0; k < nSnps; ++k) snps.push_back(src.column(used[k]));
    const std::vector<std::vector<RefPair>> ref =
        referencePairs(response.data(), nSamples, nResponses, snps);
    std::vector<AlleleCounts> alleles(nSnps);
    for (int k = 0; k < nSnps; ++k) alleles[k] = referenceAlleles(src.column(used[k]), nSamples);
    checkAllPairs(call, full, base, ref, alleles);

    // a threshold at some pair's own p-value: kept only when strictly below
    if (thresholdAtAPair && s.mode == Threshold && nResponses > 0 && nSnps > 0) {
        const std::size_t at = (in.next() % nResponses) * base.stride + in.next() % nSnps;
        if (base.p[at] > 0 && base.p[at] <= 1) s.threshold = base.p[at];
    }
    if (s.mode == AllPairs) {
        s.raw = variant & 1;
        s.effect = variant & 2;
        s.law = variant & 4;
        if (variant & 8) {
            s.intoRow = (variant >> 4) % 3;
            s.stride = nSnps + s.intoRow + (variant >> 6);
        }
    }
    if (clearLaws) lawCache().clear();
    const Result serial = run(call, s, 1);
    if (!serial.error.empty()) {
        std::fprintf(stderr, "error '%s'\n", serial.error.c_str());
        fail("an error of a scan that read its input");
    }
    if (s.mode == AllPairs) checkVariant(call, s, base, serial);
    else if (s.mode == Top) checkTop(call, base, serial, ref);
    else checkHits(call, s, base, serial, ref);
    if (clearLaws) lawCache().clear();
    requireSame(serial, run(call, s, threads), "threads");
    return 0;
}
