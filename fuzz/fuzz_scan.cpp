// libFuzzer harness for the R-free scan core: random sizes, codes, ties,
// NA/NaN, modes and thread counts. Every cell must equal a brute-force count
// pushed through the same statistic, and every thread count must give the
// serial bits. See run.sh for building and running it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "../src/scan.h"

namespace {

struct Bytes {
    const std::uint8_t* p;
    size_t n;
    size_t at = 0;
    std::uint8_t next() { return at < n ? p[at++] : 0; }
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

double responseValue(std::uint8_t b, int style) {
    if (b >= 250) return kNaN;
    switch (style) {
    case 0: return (b % 5) / 2.0;                      // heavy ties
    case 1: return static_cast<double>(b) - 120.0;     // few ties
    default: return b % 2 ? -0.0 : (b % 7 == 0 ? 0.0 : std::ldexp(b, -3));
    }
}

double genotypeCode(std::uint8_t b, int style) {
    if (b >= 240) return kNaN;
    switch (style) {
    case 0: return b % 3;                              // 0/1/2
    case 1: return (b % 21) / 10.0;                    // dosages
    case 2: return (b % 4) * -1.5 + 2.25;              // negative, unsorted
    default: return b % 2;                             // two groups
    }
}

// Plain count of one pair: J from every cross-group pair, ties by sorting.
TrendStatistic brutePair(const double* y, const double* g, int n, bool& testable) {
    std::vector<double> ky, kg;
    for (int i = 0; i < n; ++i)
        if (!std::isnan(y[i]) && !std::isnan(g[i])) {
            ky.push_back(y[i]);
            kg.push_back(g[i]);
        }
    std::vector<double> codes(kg);
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    testable = codes.size() >= 2;
    if (!testable) return TrendStatistic{0, 0};
    std::vector<int> sizes(codes.size(), 0);
    for (double c : kg) ++sizes[std::lower_bound(codes.begin(), codes.end(), c) - codes.begin()];
    long long greater = 0, tied = 0;
    for (size_t a = 0; a < ky.size(); ++a)
        for (size_t b = 0; b < ky.size(); ++b)
            if (kg[a] < kg[b]) {
                if (ky[b] > ky[a]) ++greater;
                if (ky[b] == ky[a]) ++tied;
            }
    std::vector<double> sorted(ky);
    std::sort(sorted.begin(), sorted.end());
    TieSums ties;
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i;
        while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
        ties.add(static_cast<long long>(j - i));
        i = j;
    }
    return trendStatistic(static_cast<long long>(ky.size()), sizes.data(),
                          static_cast<int>(sizes.size()), ties, greater, tied);
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameCells(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

[[noreturn]] void fail(const char* what, int c, int s) {
    std::fprintf(stderr, "mismatch in %s at response %d, row %d\n", what, c, s);
    std::abort();
}

struct Output {
    std::vector<double> standardized, raw, index;
};

Output run(const ScanData& shape, int threads) {
    Output out;
    out.standardized.assign(shape.outRows * shape.nResponses, 0.0);
    out.raw.assign(shape.outRows * shape.nResponses, 0.0);
    out.index.assign(shape.indexRows * shape.nResponses, 0.0);
    ScanData d = shape;
    d.standardized = out.standardized.data();
    d.raw = out.raw.data();
    d.index = out.index.data();
    if (threads == 0)
        scanSerial(d);
    else
        scanParallel(d, threads);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    Bytes in{data, size};
    const int nSamples = in.next() % 40;
    const int nResponses = in.next() % 5;
    const int nSnps = in.next() % 9;
    const std::uint8_t flags = in.next();
    const bool topOnly = flags & 1;
    const int topCount = (flags >> 1) % 12;
    const int threads = 1 + (flags >> 5);
    const int extraRows = in.next() % 3;
    const std::uint8_t styles = in.next();
    const int yStyle = styles % 3, gStyle = (styles >> 2) % 4;

    std::vector<double> response(static_cast<size_t>(nSamples) * nResponses);
    for (double& v : response) v = responseValue(in.next(), yStyle);
    const int genotypeRows = nSamples + extraRows;
    std::vector<double> genotype(static_cast<size_t>(genotypeRows) * nSnps);
    for (double& v : genotype) v = genotypeCode(in.next(), gStyle);

    ScanData d{};
    d.response = response.data();
    d.responseRows = nSamples;
    d.genotype = genotype.data();
    d.genotypeRows = genotypeRows;
    d.nSamples = nSamples;
    d.nResponses = nResponses;
    d.nSnps = nSnps;
    d.topOnly = topOnly;
    d.outRows = topOnly ? std::min(topCount, nSnps) : nSnps;
    d.indexRows = topCount;
    d.naValue = -kNaN;  // any distinctive NaN stands in for R's NA here

    const Output serial = run(d, 0);
    const Output parallel = run(d, threads);
    if (!sameCells(serial.standardized, parallel.standardized) ||
        !sameCells(serial.raw, parallel.raw) || !sameCells(serial.index, parallel.index))
        fail("thread count", -1, threads);

    for (int c = 0; c < nResponses; ++c) {
        const double* y = response.data() + static_cast<size_t>(c) * nSamples;
        std::vector<TrendStatistic> all(nSnps);
        std::vector<bool> testable(nSnps);
        for (int s = 0; s < nSnps; ++s) {
            bool ok;
            all[s] = brutePair(y, genotype.data() + static_cast<size_t>(s) * genotypeRows, nSamples, ok);
            testable[s] = ok;
        }
        const size_t base = static_cast<size_t>(c) * d.outRows;
        if (!topOnly) {
            for (int s = 0; s < nSnps; ++s) {
                const double wantStd = testable[s] ? all[s].jStar : d.naValue;
                const double wantRaw = testable[s] ? all[s].j : d.naValue;
                if (!sameBits(serial.standardized[base + s], wantStd)) fail("J*", c, s);
                if (!sameBits(serial.raw[base + s], wantRaw)) fail("J", c, s);
            }
            continue;
        }
        // ranking: |J*| descending, lower SNP first, NaN last
        std::vector<int> order;
        for (int s = 0; s < nSnps; ++s)
            if (testable[s]) order.push_back(s);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const bool na = std::isnan(all[a].jStar), nb = std::isnan(all[b].jStar);
            if (na != nb) return nb;
            if (na) return false;
            return std::fabs(all[a].jStar) > std::fabs(all[b].jStar);
        });
        for (long r = 0; r < d.indexRows; ++r) {
            const bool listed = r < d.outRows && r < static_cast<long>(order.size());
            const double idx = listed ? order[r] : 0.0;
            if (!sameBits(serial.index[static_cast<size_t>(c) * d.indexRows + r], idx)) fail("index", c, r);
            if (r >= d.outRows) continue;
            const double wantStd = listed ? all[order[r]].jStar : 0.0;
            const double wantRaw = listed ? all[order[r]].j : 0.0;
            if (!sameBits(serial.standardized[base + r], wantStd)) fail("top J*", c, r);
            if (!sameBits(serial.raw[base + r], wantRaw)) fail("top J", c, r);
        }
    }
    return 0;
}
