// libFuzzer harness of the cis driver: random windows (empty, overlapping,
// several per response, in any order) over a SNP list of source columns
// (repeats, any order), converted in chunks of random size, in every mode
// (all pairs into their own slots or the slots of a wider table, pairs
// below a p-value threshold, counts only) and exact mode. Every pair of a
// window is checked against the double-loop count and the p-value
// references of reference.h, the table columns (distances, positions,
// allele counts, name indices) against plain formulas, the hits against the
// all-pairs call's pairs below the threshold; every thread count and chunk
// size must give the same bits. See run.sh.
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "cisscan.h"
#include "spandistance.h"
#include "reference.h"

using namespace fuzz;

namespace {

enum Mode { AllPairs = 0, Threshold = 2, CountOnly = 3 };

// The pair columns, one per slot.
struct Columns {
    std::vector<std::int32_t> response, snp, n, law, nameIndex, maSamples, maCount;
    std::vector<double> j, z, p, effect, distance, snpPos, af;
    bool operator==(const Columns& o) const {
        return response == o.response && snp == o.snp && n == o.n && law == o.law &&
               nameIndex == o.nameIndex && maSamples == o.maSamples && maCount == o.maCount &&
               sameCells(j, o.j) && sameCells(z, o.z) && sameCells(p, o.p) &&
               sameCells(effect, o.effect) && sameCells(distance, o.distance) &&
               sameCells(snpPos, o.snpPos) && sameCells(af, o.af);
    }
};

struct Result {
    Columns cols;
    CisSummary sum;
    std::string error;
};

// What the R boundary (src/r_cisscan.cpp) gives the driver.
struct Call {
    const std::vector<double>* response;
    int nSamples, nResponses;
    const Source* source;
    int listLength;
    std::vector<CisWindow> windows;
    // the table's layout: window k's pairs from row base[k] (empty: the
    // driver's own slots), the SNP's index in the scan, positions, spans
    std::vector<std::int64_t> base;
    std::int64_t rows = 0;
    bool table = false;
    std::vector<std::int32_t> snpOf, responseOf;
    std::vector<double> position, start, end;
};

const std::int32_t kNAInt = INT_MIN;
const std::int32_t kUnset = -77;

Result run(const Call& call, int mode, ExactMode exact, Alternative alt, double threshold,
           int chunk, int threads, const std::vector<ColumnOrder>& orders) {
    Result out;
    CisData d;
    ScanData& st = d.settings;
    st.response = call.response->data();
    st.responseRows = call.nSamples;
    st.nSamples = call.nSamples;
    st.nResponses = call.nResponses;
    st.orders = &orders;
    st.input = &call.source->input;
    st.alternative = alt;
    st.exact = exact;
    st.hitsOnly = mode == Threshold;
    st.pThreshold = threshold;
    if (st.hitsOnly) {
        st.keepAbove = keepCutoff(threshold, alt);
        st.keepAboveTied = keepCutoff(std::max(threshold, kLawScreen), alt);
    }
    st.needSpread = true;
    st.naValue = kNA;
    d.naInteger = kNAInt;
    d.nSnps = call.listLength;
    d.windows = call.windows;
    d.countOnly = mode == CountOnly;
    d.chunkSnps = chunk;
    const std::int64_t slots =
        mode != AllPairs ? 0 : call.table ? call.rows : cisPairCount(call.windows);
    Columns& c = out.cols;
    c.response.assign(slots, kUnset);
    c.snp.assign(slots, kUnset);
    c.n.assign(slots, kUnset);
    c.law.assign(exact != ExactMode::Never || call.table ? slots : 0, kUnset);
    c.j.assign(slots, kUnset);
    c.z.assign(slots, kUnset);
    c.p.assign(slots, kUnset);
    c.effect.assign(slots, kUnset);
    d.pairs = CisPairColumns{c.response.data(), c.snp.data(), c.n.data(), c.j.data(), c.z.data(),
                             c.p.data(), c.law.empty() ? nullptr : c.law.data(), c.effect.data()};
    if (call.table && mode == AllPairs) {
        c.nameIndex.assign(slots, kUnset);
        c.distance.assign(slots, kUnset);
        c.snpPos.assign(slots, kUnset);
        c.af.assign(slots, kUnset);
        c.maSamples.assign(slots, kUnset);
        c.maCount.assign(slots, kUnset);
        CisPairColumns& o = d.pairs;
        o.snpOf = call.snpOf.data();
        o.responseOf = call.responseOf.empty() ? nullptr : call.responseOf.data();
        o.snpNameIndex = c.nameIndex.data();
        o.distance = c.distance.data();
        o.snpPos = c.snpPos.data();
        o.position = call.position.data();
        o.spanStart = call.start.data();
        o.spanEnd = call.end.data();
        o.af = c.af.data();
        o.maSamples = c.maSamples.data();
        o.maCount = c.maCount.data();
        d.slotBase = call.base;
    }
    try {
        out.sum = cisScan(d, threads);
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    return out;
}

void requireSame(const Result& a, const Result& b, const char* what) {
    if (failedAlike(a.error, b.error, what)) return;
    if (!(a.cols == b.cols)) fail(what, 0);
    if (!sameHits(a.sum.hits, b.sum.hits, false)) fail(what, 1);
    if (!sameCells(a.sum.tests, b.sum.tests) || a.sum.firstSnp != b.sum.firstSnp) fail(what, 2);
    if (a.sum.alleles.size() != b.sum.alleles.size()) fail(what, 3);
    for (std::size_t i = 0; i < a.sum.alleles.size(); ++i)
        if (!sameAlleles(a.sum.alleles[i], b.sum.alleles[i])) fail(what, 3, static_cast<long>(i));
    if (a.sum.lowCodes != b.sum.lowCodes) fail(what, 4);
}

const double kThresholds[] = {1e-300, 1e-6, 1e-3, 0.01, 0.05, 0.5, 1.0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    Bytes in{data, size};
    int nSamples = in.next() % 16;
    const int extraRows = in.next() % 2;
    const int nResponses = 1 + in.next() % 4;
    const int srcCols = 1 + in.next() % 40;
    const SourceKind kind = static_cast<SourceKind>(in.next() % kSourceKinds);
    const int gStyle = in.next() % 5, yStyle = in.next() % 4;
    static const std::vector<double> kMissing[] = {{}, {-9}, {1}};
    const std::vector<double>& missing = kMissing[in.next() % 3];
    const int mode = std::vector<int>{AllPairs, Threshold, CountOnly}[in.next() % 3];
    ExactMode exact = static_cast<ExactMode>(in.next() % 3);
    const Alternative alt = static_cast<Alternative>(in.next() % 3);
    const double threshold = kThresholds[in.next() % 7];
    const int threads = 2 + in.next() % 3;
    static const int kChunks[] = {32, 64, 96, 4096};
    const int chunk = kChunks[in.next() % 4];
    const bool table = mode == AllPairs && in.flag();
    const bool ownOrders = in.flag();

    // the SNP list: source columns, in the source's order or any
    const bool withList = in.flag();
    const int listLength = withList ? in.next() % 100 : srcCols;
    std::vector<std::int32_t> list;
    if (withList)
        for (int k = 0; k < listLength; ++k) list.push_back(1 + in.next() % srcCols);

    // most small pairs take a law given their ties, which for a dozen
    // samples in several groups may take a second under the sanitizers
    if (exact != ExactMode::Never) nSamples = std::min(nSamples, exact == ExactMode::Always ? 8 : 10);
    Source src;
    buildSource(in, kind, nSamples + extraRows, srcCols, gStyle, missing, false, src);
    if (withList) src.input.columns = list.data();
    std::vector<double> response(static_cast<std::size_t>(nSamples) * nResponses);
    for (double& v : response) v = responseValue(in.next(), yStyle);

    Call call;
    call.response = &response;
    call.nSamples = nSamples;
    call.nResponses = nResponses;
    call.source = &src;
    call.listLength = listLength;
    const int nWindows = in.next() % 9;
    for (int k = 0; k < nWindows; ++k) {
        const int column = in.next() % nResponses;
        const int lo = listLength ? in.next() % listLength : 0;
        const int width = in.next() % 48;
        // some windows hold no SNP, as a response far from every SNP
        if (listLength == 0 || width >= 44) call.windows.push_back(CisWindow{column, 0, -1});
        else call.windows.push_back(CisWindow{column, lo, std::min(listLength - 1, lo + width)});
    }
    if (table) {
        // window k's rows from base[k], with gaps between windows
        call.table = true;
        for (const CisWindow& w : call.windows) {
            call.rows += in.next() % 3;
            call.base.push_back(call.rows);
            call.rows += std::max(0, w.hi - w.lo + 1);
        }
        const int nScanSnps = 1 + listLength + in.next() % 4;
        for (int s = 0; s < listLength; ++s) call.snpOf.push_back(1 + in.next() % nScanSnps);
        for (int s = 0; s < nScanSnps; ++s) call.position.push_back(in.next() * 1000.0 - 5e4);
        for (int c = 0; c < nResponses; ++c) {
            const double a = in.next() * 1000.0 - 5e4;
            call.start.push_back(a);
            call.end.push_back(a + in.next() * 100.0);
        }
        if (in.flag())
            for (int c = 0; c < nResponses; ++c) call.responseOf.push_back(1 + in.next() % 9);
    }

    // the orders of the columns some window names, or of every column
    std::vector<ColumnOrder> orders(nResponses);
    if (ownOrders) orderWindowColumns(response.data(), nSamples, nSamples, call.windows, 1, orders);
    else orders = buildOrders(response.data(), nSamples, nSamples, nResponses, 1);

    // every pair of every window by the references
    std::vector<const double*> snps;
    for (int s = 0; s < listLength; ++s) snps.push_back(src.column(src.input.sourceColumn(s)));
    const std::vector<std::vector<RefPair>> ref =
        referencePairs(response.data(), nSamples, nResponses, snps);

    const Result all = run(call, AllPairs, exact, alt, threshold, chunk, 1, orders);
    if (!all.error.empty()) {
        std::fprintf(stderr, "error '%s'\n", all.error.c_str());
        fail("an error of a cis scan");
    }
    const CisSummary& sum = all.sum;
    std::vector<Hit> hits;
    std::vector<char> mayMiss;
    std::int64_t slot = 0;
    int first = INT_MAX;
    for (const CisWindow& w : call.windows)
        if (w.hi >= w.lo) first = std::min(first, w.lo);
    for (int k = 0; k < nWindows; ++k) {
        const CisWindow& w = call.windows[k];
        double tests = 0;
        for (int pos = w.lo; pos <= w.hi; ++pos, ++slot) {
            const RefPair& q = ref[w.column][pos];
            const std::int64_t at = call.table ? call.base[k] + (pos - w.lo) : slot;
            const Columns& c = all.cols;
            const int wantResponse = call.responseOf.empty() ? w.column + 1 : call.responseOf[w.column];
            const int wantSnp = call.table ? call.snpOf[pos] : pos + 1;
            if (c.response[at] != wantResponse || c.snp[at] != wantSnp || c.n[at] != q.kept)
                fail("cis pair's ids", k, pos, c.snp[at], wantSnp);
            tests += q.has();
            const std::int32_t law = c.law.empty() ? 0 : c.law[at];
            if (!q.has()) {
                if (!sameBits(c.j[at], kNA) || !sameBits(c.z[at], kNA) || !sameBits(c.p[at], kNA) ||
                    !sameBits(c.effect[at], kNA) || (!c.law.empty() && law != kNAInt))
                    fail("cis pair without a test", k, pos, c.z[at]);
            } else {
                if (!sameBits(c.j[at], q.stat.j) || !sameBits(c.z[at], q.stat.jStar) ||
                    !sameBits(c.effect[at], q.effect()))
                    fail("cis J", k, pos, c.z[at], q.stat.jStar);
                checkPValue(exact, q, alt, c.p[at], law, k, pos);
                if (c.p[at] < threshold) {
                    Hit h{k, pos, static_cast<int>(q.kept), q.stat.j, q.stat.jStar, c.p[at], q.effect()};
                    h.law = law;
                    hits.push_back(h);
                    mayMiss.push_back(screenable(exact, q, alt, threshold));
                }
            }
            if (call.table) {
                const double x = call.position[wantSnp - 1];
                if (c.nameIndex[at] != wantSnp || !sameBits(c.snpPos[at], x) ||
                    !sameBits(c.distance[at], spanDistance(x, call.start[w.column], call.end[w.column])))
                    fail("cis table's SNP columns", k, pos, c.distance[at]);
                const AlleleCounts a = referenceAlleles(snps[pos], nSamples);
                const AlleleCounts got{c.af[at], c.maSamples[at], c.maCount[at]};
                const AlleleCounts want{std::isnan(a.af) ? kNA : a.af,
                                        a.maSamples < 0 ? kNAInt : a.maSamples,
                                        a.maCount < 0 ? kNAInt : a.maCount};
                if (!sameAlleles(got, want)) fail("cis allele counts", k, pos, got.af, want.af);
            }
        }
        if (sum.tests[k] != tests) fail("cis tests", k, -1, sum.tests[k], tests);
    }
    // slots no window owns are not written
    if (call.table) {
        std::vector<char> owned(call.rows, 0);
        for (int k = 0; k < nWindows; ++k)
            for (int i = 0; i <= call.windows[k].hi - call.windows[k].lo; ++i) owned[call.base[k] + i] = 1;
        for (std::int64_t r = 0; r < call.rows; ++r)
            if (!owned[r] && (all.cols.snp[r] != kUnset || all.cols.p[r] != kUnset))
                fail("a table row no window owns", r);
    }
    // the allele counts of SNPs first, first + 1, ... of the list
    if (first != INT_MAX) {
        if (sum.firstSnp != first) fail("first SNP", sum.firstSnp, first);
        std::vector<char> inWindow(listLength, 0);
        for (const CisWindow& w : call.windows)
            for (int pos = w.lo; pos <= w.hi; ++pos) inWindow[pos] = 1;
        for (std::size_t i = 0; i < sum.alleles.size(); ++i) {
            const int pos = first + static_cast<int>(i);
            // a SNP in no window may have its counts too (its tile was read)
            const AlleleCounts want = referenceAlleles(snps[pos], nSamples);
            if (!sameAlleles(sum.alleles[i], want) &&
                (inWindow[pos] || !sameAlleles(sum.alleles[i], AlleleCounts{kNaN, -1, -1})))
                fail("cis SNP allele counts", pos, -1, sum.alleles[i].af, want.af);
        }
    }

    // the other modes, thread counts and chunk sizes against this call
    Result other = run(call, mode, exact, alt, threshold, chunk, 1, orders);
    if (mode == Threshold) checkHitList(other.sum.hits, hits, mayMiss, false);
    if (!sameCells(other.sum.tests, sum.tests)) fail("cis tests of the mode");
    requireSame(other, run(call, mode, exact, alt, threshold, chunk, threads, orders), "cis threads");
    requireSame(other, run(call, mode, exact, alt, threshold, 4096, threads, orders), "cis chunks");
    return 0;
}
