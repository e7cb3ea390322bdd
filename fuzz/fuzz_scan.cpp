// libFuzzer harness of the registered routines' scans (scanSerial,
// scanParallel): random sizes, codes, ties, NA/NaN, modes and thread counts.
// Every cell must equal a brute-force count pushed through the same
// statistic, and every thread count must give the serial bits. See run.sh
// for building and running it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "reference.h"

using namespace fuzz;

namespace {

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
    int nSamples = in.next() % 40;
    int nResponses = in.next() % 5;
    int nSnps = in.next() % 9;
    const std::uint8_t flags = in.next();
    const bool topOnly = flags & 1;
    int topCount = (flags >> 1) % 12;
    const int threads = 1 + (flags >> 5);
    const int extraRows = in.next() % 3;
    const std::uint8_t styles = in.next();
    const int yStyle = styles % 3, gStyle = (styles >> 2) % 4;

    // 1 in 256 inputs: wide columns (each costs as much as thousands of small
    // ones); 1 in 16: many levels
    const bool large = styles == 0xff;
    const bool manyLevels = (styles & 0xf0) == 0xe0;
    if (large || manyLevels) {
        nSamples = large ? 65534 + nSamples % 3 : 128 + 7 * nSamples;
        nResponses = large ? 1 : 1 + nResponses % 2;
        nSnps = 1 + nSnps % (large ? 2 : 4);
    }
    // 1 in 16: long top lists, where the ranking cuts its buffer and sorts
    // by radix (from 64 entries on)
    const bool longLists = (styles & 0xf0) == 0xd0;
    if (longLists) {
        nSnps = 64 + in.next() % 190;
        topCount = 60 + in.next() % (nSnps - 50);
    }

    const int genotypeRows = nSamples + extraRows;
    std::vector<double> response(static_cast<size_t>(nSamples) * nResponses);
    std::vector<double> genotype(static_cast<size_t>(genotypeRows) * nSnps);
    if (large || manyLevels) {
        // about 200 response values (ties), a few missing; levels on both
        // sides of the kernels' limits
        Stretch r{0x9e3779b9u ^ (static_cast<std::uint32_t>(in.next()) << 8 | in.next())};
        for (double& v : response) v = r.next() % 997 == 0 ? kNaN : (r.next() % 200) / 4.0;
        static const int kWide[] = {2, 3, 8, 200, 1025, 4097};
        static const int kMany[] = {63, 64, 65, 127, 128, 129, 256, 257};
        for (int s = 0; s < nSnps; ++s) {
            const int levels = large ? kWide[in.next() % 6] : kMany[in.next() % 8];
            double* col = genotype.data() + static_cast<size_t>(s) * genotypeRows;
            for (int i = 0; i < genotypeRows; ++i)
                col[i] = r.next() % 499 == 0 ? kNaN : (r.next() % levels) * 0.5 - 3;
        }
    } else if (longLists) {
        // few distinct values on both sides: ties in J* across the cutoff
        Stretch r{0x85ebca6bu ^ (static_cast<std::uint32_t>(in.next()) << 8 | in.next())};
        for (double& v : response) v = r.next() % 31 == 0 ? kNaN : (r.next() % 6) / 2.0;
        for (double& v : genotype) v = r.next() % 29 == 0 ? kNaN : r.next() % 3;
    } else {
        for (double& v : response) v = responseValue(in.next(), yStyle);
        for (double& v : genotype) v = genotypeCode(in.next(), gStyle);
    }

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
    d.naValue = kNA;

    // the serial default build is checked against the brute force below;
    // every build the processor runs, serial and threaded, must give its bits
    selectKernelBuild(KernelBuild::Default);
    const Output serial = run(d, 0);
    for (int b = 0; b < kKernelBuilds; ++b) {
        if (!selectKernelBuild(static_cast<KernelBuild>(b))) continue;
        for (int th : {0, threads}) {
            if (b == 0 && th == 0) continue;
            if (large && b > 0 && th > 0) continue;  // threads are checked once
            const Output other = run(d, th);
            if (!sameCells(serial.standardized, other.standardized) ||
                !sameCells(serial.raw, other.raw) || !sameCells(serial.index, other.index))
                fail(kernelBuildName(static_cast<KernelBuild>(b)), -1, th);
        }
    }

    for (int c = 0; c < nResponses; ++c) {
        const double* y = response.data() + static_cast<size_t>(c) * nSamples;
        std::vector<TrendStatistic> all(nSnps);
        std::vector<bool> testable(nSnps);
        for (int s = 0; s < nSnps; ++s) {
            const double* g = genotype.data() + static_cast<size_t>(s) * genotypeRows;
            const RefPair r = large ? tabulatedPair(rankColumn(y, nSamples), rankColumn(g, nSamples))
                                    : brutePair(y, g, nSamples);
            all[s] = r.stat;
            testable[s] = r.testable;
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
