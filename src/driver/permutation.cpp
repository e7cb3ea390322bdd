// Permutation scans over each response's own window: the response itself
// (its best SNP and that pair's p-value by the scan's law), then its
// shuffles in rounds and chunks, each chunk shuffled and scanned top-1 by
// the thread that owns the response.
#include "permutation.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "omp_compat.h"
#include "scan.h"
#include "shuffle.h"
#include "threads.h"

namespace {

// Shuffle columns per chunk on one thread: at most about 8 MB of doubles,
// at least one chunk of the scan's columns.
constexpr double kChunkCells = 1 << 20;

// One thread's buffers, kept from response to response.
struct PermutationScratch {
    std::vector<double> columns;  // a chunk of shuffles
    std::vector<double> z, raw, index, p;
    std::vector<std::int32_t> law;
};

// A top-1 scan of `nColumns` columns at `y` over the window of response r;
// the best J* of column c goes to z[c] (naValue when nothing is listed or
// J* is NaN), with its SNP, p-value and law when `withP`.
// `onCaller`: the scan runs on the calling thread, outside any parallel
// region, and may poll.
ScanSummary topOne(const PermutationJob& job, int r, const double* y, int nColumns, bool withP,
                   int threads, bool onCaller, PermutationScratch& w) {
    ScanData d{};
    d.response = y;
    d.responseRows = job.nSamples;
    d.genotype = nullptr;
    d.genotypeRows = job.input->rows;
    d.nSamples = job.nSamples;
    d.nResponses = nColumns;
    d.nSnps = job.windowLength[r];
    d.topOnly = true;
    d.outRows = 1;
    w.z.assign(nColumns, 0.0);
    w.raw.assign(nColumns, 0.0);
    w.index.assign(nColumns, 0.0);
    d.standardized = w.z.data();
    d.raw = w.raw.data();
    d.index = w.index.data();
    d.indexRows = 1;
    d.naValue = job.naValue;
    if (withP) {
        w.p.assign(nColumns, 0.0);
        w.law.assign(nColumns, 0);
        d.pValue = w.p.data();
        d.law = w.law.data();
        d.exact = job.exact;
    }
    d.alternative = Alternative::TwoSided;
    d.input = job.input;
    d.inputFirst = job.windowStart[r];
    d.needSpread = true;
    if (onCaller) {
        d.poll = job.poll;
        d.pollData = job.pollData;
    }
    ScanSummary sum = scanOnePass(d, threads);
    for (int c = 0; c < nColumns; ++c)
        if (sum.listed[c] == 0 || std::isnan(w.z[c])) w.z[c] = job.naValue;
    return sum;
}

// Response r from start to finish on `threads` threads.
void permuteOne(const PermutationJob& job, int r, int threads, bool onCaller, std::int64_t chunk,
                PermutationResult& out, PermutationScratch& w,
                std::vector<std::pair<std::int64_t, double>>& lowCodes) {
    const double na = job.naValue;
    out.snp[r] = -1;
    out.z[r] = out.p[r] = na;
    out.law[r] = 0;
    out.drawn[r] = 0;
    double* permZ = out.permZ.data() + static_cast<std::int64_t>(r) * out.permutations;
    if (job.windowLength[r] <= 0) return;
    const std::int64_t n = job.nSamples;
    const double* y = job.responses + r * n;

    const ScanSummary first = topOne(job, r, y, 1, true, threads, onCaller, w);
    for (const auto& low : first.lowCodes)
        lowCodes.emplace_back(job.windowStart[r] + low.first, low.second);
    const double zObs = w.z[0];
    const bool has = !std::isnan(zObs);
    if (has) {
        out.z[r] = zObs;
        out.snp[r] = static_cast<int>(w.index[0]);
        out.p[r] = w.p[0];
        out.law[r] = w.law[0];
    }

    int drawn = 0;
    for (int k = 0; k < job.nRounds; ++k) {
        for (int done = 0; done < job.rounds[k];) {
            const int m = static_cast<int>(std::min<std::int64_t>(chunk, job.rounds[k] - done));
            w.columns.resize(static_cast<std::size_t>(m * n));
            ShuffleJob sj;
            sj.columns = y;
            sj.nSamples = job.nSamples;
            sj.nColumns = 1;
            sj.seeds = job.seeds + r;
            sj.shuffles = m;
            sj.first = drawn + done;
            sj.withOriginal = false;
            shuffleColumns(sj, threads, w.columns.data());
            topOne(job, r, w.columns.data(), m, false, threads, onCaller, w);
            std::copy(w.z.begin(), w.z.begin() + m, permZ + drawn + done);
            done += m;
        }
        drawn += job.rounds[k];
        if (job.stopAfter > 0) {
            if (!has) break;
            int reached = 0;
            for (int i = 0; i < drawn; ++i) reached += std::fabs(permZ[i]) >= std::fabs(zObs);
            if (reached >= job.stopAfter) break;
        }
    }
    out.drawn[r] = drawn;
    for (int i = drawn; i < out.permutations; ++i) permZ[i] = na;
}

}  // namespace

PermutationResult permutationScan(const PermutationJob& job, int threadCount) {
    PermutationResult out;
    const int nr = job.nResponses;
    int total = 0;
    for (int k = 0; k < job.nRounds; ++k) total += job.rounds[k];
    out.permutations = total;
    out.snp.assign(nr, -1);
    out.z.assign(nr, job.naValue);
    out.p.assign(nr, job.naValue);
    out.law.assign(nr, 0);
    out.drawn.assign(nr, 0);
    out.permZ.assign(static_cast<std::size_t>(nr) * total, job.naValue);
    const int threads = usableThreads(threadCount);
    const std::int64_t perThread = std::max<std::int64_t>(
        kColumnChunk, static_cast<std::int64_t>(kChunkCells / std::max(1, job.nSamples)));
    std::vector<std::vector<std::pair<std::int64_t, double>>> low(nr);

    if (threads == 1 || nr < threads) {
        // few responses: each over all threads, the columns shared out
        PermutationScratch w;
        for (int r = 0; r < nr; ++r)
            permuteOne(job, r, threads, true, perThread * threads, out, w, low[r]);
    } else {
        std::vector<std::exception_ptr> failure(nr);
        std::vector<PermutationScratch> scratch(threads);
        // a response is shuffled and scanned by one thread from its own
        // column, seed and window, and writes only its own cells, so which
        // thread takes it changes no bit; responses are handed out as
        // threads come free, so that a thread slowed by other work on the
        // machine holds up none of the others
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
        for (int r = 0; r < nr; ++r) {
            try {
                permuteOne(job, r, 1, false, perThread, out, scratch[omp_get_thread_num()], low[r]);
            } catch (...) {
                failure[r] = std::current_exception();
            }
        }
        for (const std::exception_ptr& f : failure)
            if (f) std::rethrow_exception(f);
    }
    for (const auto& l : low) out.lowCodes.insert(out.lowCodes.end(), l.begin(), l.end());
    return out;
}
