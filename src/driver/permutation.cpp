// Permutation scans over each response's own window: the response itself
// (its best SNP and that pair's p-value by the scan's law), then its
// shuffles in rounds and chunks, each chunk shuffled and scanned top-1 by
// the thread that owns the response. The response is sorted once; a
// shuffle's order is that order permuted by the shuffle (shuffleOrders()),
// so no shuffle is sorted or even written out as values.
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
    std::vector<ColumnOrder> observed{1};  // the response's own order
    std::vector<int> place;                // each row's place in it
    RadixScratch sort;
    std::vector<ColumnOrder> shuffled;     // a chunk of shuffles' orders
    std::vector<double> z, raw, index, p;
    std::vector<std::int32_t> law;
};

// A top-1 scan of the `nColumns` columns whose orders are `orders` over the
// window of response r; the best J* of column c goes to z[c] (naValue when
// nothing is listed or J* is NaN), with its SNP, p-value and law when
// `withP`. `y`: the columns' values when they exist (the response itself),
// else null. `onCaller`: the scan runs on the calling thread, outside any
// parallel region, and may poll.
ScanSummary topOne(const PermutationJob& job, int r, const double* y,
                   const std::vector<ColumnOrder>& orders, int nColumns, bool withP, int threads,
                   bool onCaller, PermutationScratch& w) {
    ScanData d{};
    d.response = y;
    d.orders = &orders;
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
    // the shuffles' best pairs take the law the response's own best pair
    // takes by the rule, so that the beta fit and p.nominal share it
    const bool shuffleP = job.exact != ExactMode::Never;
    double* permP = out.permP.data() + static_cast<std::int64_t>(r) * out.permutations;
    if (job.windowLength[r] <= 0) return;
    const std::int64_t n = job.nSamples;
    const double* y = job.responses + r * n;

    w.observed[0].build(y, job.nSamples, w.sort);
    const ScanSummary first = topOne(job, r, y, w.observed, 1, true, threads, onCaller, w);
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

    if (job.nRounds > 0) orderPlaces(w.observed[0], job.nSamples, w.place);
    int drawn = 0;
    for (int k = 0; k < job.nRounds; ++k) {
        for (int done = 0; done < job.rounds[k];) {
            const int m = static_cast<int>(std::min<std::int64_t>(chunk, job.rounds[k] - done));
            shuffleOrders(w.observed[0], w.place, job.nSamples, job.seeds[r], drawn + done, m,
                          threads, w.shuffled);
            topOne(job, r, nullptr, w.shuffled, m, shuffleP, threads, onCaller, w);
            std::copy(w.z.begin(), w.z.begin() + m, permZ + drawn + done);
            if (shuffleP)
                for (int i = 0; i < m; ++i)
                    permP[drawn + done + i] = std::isnan(w.z[i]) ? na : w.p[i];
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
    // the count behind p.perm and, where every pair has the normal law, the
    // beta fit's p-values 2 * pnorm(-|J*|), on this thread
    if (!shuffleP) trendPValues(permZ, permP, drawn, Alternative::TwoSided);
    double reached = 0;
    for (int i = 0; i < drawn; ++i) {
        if (std::isnan(permZ[i])) permP[i] = na;
        else reached += has && std::fabs(permZ[i]) >= std::fabs(zObs);
    }
    for (int i = drawn; i < out.permutations; ++i) permP[i] = na;
    out.exceed[r] = reached;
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
    out.permP.assign(out.permZ.size(), job.naValue);
    out.exceed.assign(nr, 0.0);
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
