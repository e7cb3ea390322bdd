// The cis driver: a chunk of the SNP list at a time, its tiles that some
// window needs converted on the threads, then the (group of windows, tile)
// pieces of work shared out by weight, in rounds between which an interrupt
// is looked for.
#include "cisscan.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>

#include "lanelaw.h"
#include "omp_compat.h"
#include "spandistance.h"
#include "threads.h"

namespace {

// Sample updates of the pair kernels per thread in one round (about 60 ms
// of a core on 0/1/2 codes, as the one-pass scan's batches), so that an
// interrupt is seen soon whatever the windows.
constexpr double kRoundWork = 4e8;
// Threads are used from about this many sample updates each on: on less
// work, starting them costs more than they give.
constexpr double kThreadWork = 1e6;
// Runs of items per thread in a round, taken by whichever thread is free.
constexpr int kRunsPerThread = 8;

// One piece of work: the windows of a group that reach tile `tile` of the
// chunk, `weight` of them.
struct Item {
    int group;
    int tile;
    int weight;
};

// A thread's memory, kept from chunk to chunk (fresh pages cost a fault
// each); the kernels' scratch is on the heap, as worker threads may have
// small stacks.
struct CisThread {
    LevelScratch convert;
    int convertRows = -1;
    std::unique_ptr<PairScratch> pairs;
    std::unique_ptr<TileResult> res;
    LawScratch laws;
    std::vector<Hit> hits;
    std::vector<double> tests;
    std::exception_ptr failure;
};

void raiseFirst(std::vector<CisThread>& threads) {
    for (CisThread& w : threads)
        if (w.failure) std::rethrow_exception(w.failure);
}

// The pairs of the windows members[0 .. nMembers) with the SNPs of tile t of
// the chunk that starts at SNP c0 of the list.
void scanItem(const CisData& d, const SnpLevels& lv, int c0, const int* members, int nMembers,
              int t, const std::vector<std::int64_t>& base, const AlleleCounts* alleles,
              int firstSnp, CisThread& w) {
    const ScanData& st = d.settings;
    const TilePlan plan = planTile(lv, t);
    const int p0 = c0 + plan.firstSnp, p1 = p0 + plan.lanes - 1;
    TileResult& res = *w.res;
    for (int k = 0; k < nMembers; ++k) {
        const int wi = members[k];
        const CisWindow& win = d.windows[wi];
        const int a = std::max(win.lo, p0), b = std::min(win.hi, p1);
        if (a > b) continue;
        const ColumnOrder& order = (*st.orders)[win.column];
        tilePairs(lv, t, plan, order, *w.pairs, res);
        double tested = 0;
        for (int pos = a; pos <= b; ++pos) {
            const int j = pos - p0;
            // as in every scan: a pair has a test when its samples fall in
            // two genotype groups at least and its responses spread
            const bool ok = res.testable[j] && (res.spread[j] || !st.needSpread);
            const double js = res.jStar[j];
            const bool has = ok && !std::isnan(js);
            tested += has;
            if (d.countOnly) continue;
            const auto pValue = [&] {
                return lanePValue(st.exact, static_cast<TailSide>(st.alternative), lv,
                                  plan.firstSnp, order, res, j,
                                  [&] { return trendPValue(js, st.alternative); }, w.laws);
            };
            const double effect = pairEffect(res, j);
            if (st.hitsOnly) {
                // the tail only for pairs near or beyond the cutoff, or that
                // an exact law may give a p-value
                if (!has || belowCutoff(st, res, j, w.laws)) continue;
                const PairPValue pv = pValue();
                if (pv.p < st.pThreshold) {
                    Hit h{wi, pos, res.kept[j], res.j[j], js, pv.p, effect};
                    h.law = static_cast<std::int32_t>(pv.law);
                    w.hits.push_back(h);
                }
                continue;
            }
            const CisPairColumns& out = d.pairs;
            const std::int64_t slot = base[wi] + (pos - win.lo);
            if (out.response)
                out.response[slot] = out.responseOf ? out.responseOf[win.column] : win.column + 1;
            out.snp[slot] = out.snpOf ? out.snpOf[pos] : pos + 1;
            if (out.snpNameIndex) out.snpNameIndex[slot] = out.snp[slot];
            out.n[slot] = res.kept[j];
            if (has) {
                const PairPValue pv = pValue();
                out.j[slot] = res.j[j];
                out.z[slot] = js;
                out.p[slot] = pv.p;
                if (out.law) out.law[slot - out.lawOrigin] = static_cast<std::int32_t>(pv.law);
                out.effect[slot] = effect;
            } else {
                out.j[slot] = out.z[slot] = out.p[slot] = out.effect[slot] = st.naValue;
                if (out.law) out.law[slot - out.lawOrigin] = d.naInteger;
            }
            if (out.distance) {
                const double x = out.position[out.snp[slot] - 1];
                out.snpPos[slot] = x;
                out.distance[slot] = spanDistance(x, out.spanStart[win.column], out.spanEnd[win.column]);
            }
            if (out.af) {
                const AlleleCounts& c = alleles[pos - firstSnp];
                out.af[slot] = std::isnan(c.af) ? st.naValue : c.af;
                out.maSamples[slot] = c.maSamples < 0 ? d.naInteger : c.maSamples;
                out.maCount[slot] = c.maCount < 0 ? d.naInteger : c.maCount;
            }
        }
        w.tests[wi] += tested;
    }
}

// Converts the tiles `need` of the chunk into lv on up to maxThreads threads.
void convertChunk(const CisData& d, int c0, const std::vector<int>& need, SnpLevels& lv,
                  std::vector<CisThread>& threads, int maxThreads) {
    const int team = std::max(1, std::min<int>(maxThreads, static_cast<int>(need.size() / 2)));
    const int nTiles = static_cast<int>(need.size());
    static_cast<void>(team);  // without OpenMP
#pragma omp parallel num_threads(team)
    {
        CisThread& w = threads[omp_get_thread_num()];
        try {
            if (w.convertRows != lv.nSamples) {
                w.convert.allocate(lv.nSamples);
                w.convertRows = lv.nSamples;
            }
        } catch (...) {
            w.failure = std::current_exception();
        }
#pragma omp for schedule(dynamic, 4)
        for (int k = 0; k < nTiles; ++k) {
            if (w.failure) continue;
            try {
                convertTile(*d.settings.input, c0, lv, need[k], w.convert);
            } catch (...) {
                w.failure = std::current_exception();
            }
        }
    }
    raiseFirst(threads);
}

}  // namespace

void orderWindowColumns(const double* response, std::int64_t responseRows, int nSamples,
                        const std::vector<CisWindow>& windows, int threadCount,
                        std::vector<ColumnOrder>& orders) {
    std::vector<int> used;
    std::vector<char> seen(orders.size(), 0);
    for (const CisWindow& w : windows)
        if (w.hi >= w.lo && !seen[w.column]) {
            seen[w.column] = 1;
            used.push_back(w.column);
        }
    buildOrdersOf(response, responseRows, nSamples, used, threadCount, orders);
}

std::int64_t cisPairCount(const std::vector<CisWindow>& windows) {
    std::int64_t n = 0;
    for (const CisWindow& w : windows) n += std::max(0, w.hi - w.lo + 1);
    return n;
}

CisSummary cisScan(const CisData& d, int threadCount) {
    const ScanData& st = d.settings;
    const int n = st.nSamples;
    const int nWindows = static_cast<int>(d.windows.size());
    CisSummary sum;
    sum.tests.assign(nWindows, 0.0);
    int first = std::numeric_limits<int>::max(), last = -1;
    std::vector<std::int64_t> base(nWindows, 0);
    std::int64_t slots = 0;
    const bool ownSlots = d.slotBase.empty();
    for (int k = 0; k < nWindows; ++k) {
        const CisWindow& w = d.windows[k];
        base[k] = ownSlots ? slots : d.slotBase[k];
        if (w.hi < w.lo) continue;
        slots += w.hi - w.lo + 1;
        first = std::min(first, w.lo);
        last = std::max(last, w.hi);
    }
    if (last < 0) return sum;
    sum.firstSnp = first;
    sum.alleles.assign(last - first + 1,
                       AlleleCounts{std::numeric_limits<double>::quiet_NaN(), -1, -1});

    const int maxThreads = usableThreads(threadCount);
    std::vector<CisThread> threads(maxThreads);
    for (CisThread& w : threads) {
        w.pairs.reset(new PairScratch());
        w.res.reset(new TileResult());
        w.tests.assign(nWindows, 0.0);
    }
    const int chunk = std::max(kTile, d.chunkSnps / kTile * kTile);
    SnpLevels lv;
    std::vector<int> active, need, cover, members;
    std::vector<Item> items;
    std::vector<double> prefix;
    for (int c0 = first; c0 <= last; c0 += chunk) {
        const int c1 = std::min(last + 1, c0 + chunk);
        const int nTiles = (c1 - c0 + kTile - 1) / kTile;
        // the windows that reach the chunk, in call order, and the tiles
        // that some of them need
        active.clear();
        cover.assign(nTiles + 1, 0);
        for (int k = 0; k < nWindows; ++k) {
            const CisWindow& w = d.windows[k];
            if (w.hi < w.lo || w.lo >= c1 || w.hi < c0) continue;
            active.push_back(k);
            ++cover[(std::max(w.lo, c0) - c0) / kTile];
            --cover[(std::min(w.hi, c1 - 1) - c0) / kTile + 1];
        }
        if (active.empty()) continue;
        need.clear();
        for (int t = 0, run = 0; t < nTiles; ++t)
            if ((run += cover[t]) > 0) need.push_back(t);
        lv.allocate(n, c1 - c0);
        convertChunk(d, c0, need, lv, threads, maxThreads);
        lv.findMaxLevels();
        for (int t : need)
            for (int s = t * kTile; s < std::min(lv.nSnps, (t + 1) * kTile); ++s) {
                sum.alleles[c0 + s - first] = alleleCounts(lv, s);
                if (st.input->lookForMissingCodes && !std::isnan(lv.lowCode[s]))
                    sum.lowCodes.emplace_back(c0 + s, lv.lowCode[s]);
            }
        for (CisThread& w : threads) w.pairs->allocate(lv);  // sized by the chunk's most levels

        // groups of kColumnChunk windows share each tile while it is in cache
        items.clear();
        members = active;
        for (int g0 = 0; g0 < static_cast<int>(members.size()); g0 += kColumnChunk) {
            const int g1 = std::min<int>(static_cast<int>(members.size()), g0 + kColumnChunk);
            int tLo = nTiles, tHi = -1;
            for (int k = g0; k < g1; ++k) {
                const CisWindow& w = d.windows[members[k]];
                tLo = std::min(tLo, (std::max(w.lo, c0) - c0) / kTile);
                tHi = std::max(tHi, (std::min(w.hi, c1 - 1) - c0) / kTile);
            }
            cover.assign(tHi - tLo + 2, 0);
            for (int k = g0; k < g1; ++k) {
                const CisWindow& w = d.windows[members[k]];
                ++cover[(std::max(w.lo, c0) - c0) / kTile - tLo];
                --cover[(std::min(w.hi, c1 - 1) - c0) / kTile - tLo + 1];
            }
            for (int t = tLo, run = 0; t <= tHi; ++t)
                if ((run += cover[t - tLo]) > 0) items.push_back(Item{g0, t, run});
        }

        // rounds of about kRoundWork per thread; a round is cut into runs of
        // items of about equal weight, handed to whichever thread is free
        // (the cores do not all run at one speed, and a window's pairs cost
        // more or less than its weight says). Each pair has its own slot,
        // kept pairs are sorted and the tests are whole counts: which thread
        // takes a run changes no result.
        const double perWeight = static_cast<double>(kTile) * std::max(1, n);
        const int nItems = static_cast<int>(items.size());
        for (int i0 = 0; i0 < nItems;) {
            double work = 0;
            int i1 = i0;
            while (i1 < nItems && (i1 == i0 || work + items[i1].weight * perWeight <=
                                                    kRoundWork * maxThreads)) {
                work += items[i1].weight * perWeight;
                ++i1;
            }
            prefix.assign(i1 - i0 + 1, 0.0);
            for (int i = i0; i < i1; ++i) prefix[i - i0 + 1] = prefix[i - i0] + items[i].weight;
            const int team = std::max(
                1, std::min({maxThreads, i1 - i0, static_cast<int>(work / kThreadWork)}));
            static_cast<void>(team);  // without OpenMP
            const int runs = std::min(i1 - i0, kRunsPerThread * team);
            // the items whose weight starts in run k's share
            const auto runStart = [&](int k) {
                return i0 + static_cast<int>(std::lower_bound(prefix.begin(), prefix.end() - 1,
                                                              prefix.back() * k / runs) -
                                             prefix.begin());
            };
#pragma omp parallel for num_threads(team) schedule(dynamic, 1)
            for (int k = 0; k < runs; ++k) {
                CisThread& w = threads[omp_get_thread_num()];
                const int to = k + 1 == runs ? i1 : runStart(k + 1);
                for (int i = runStart(k); i < to && !w.failure; ++i) {
                    try {
                        const Item& it = items[i];
                        const int g1 = std::min<int>(static_cast<int>(members.size()),
                                                     it.group + kColumnChunk);
                        scanItem(d, lv, c0, members.data() + it.group, g1 - it.group, it.tile,
                                 base, sum.alleles.data(), first, w);
                    } catch (...) {
                        w.failure = std::current_exception();
                    }
                }
            }
            raiseFirst(threads);
            i0 = i1;
            // no thread runs: a pending interrupt ends the call here
            if (st.poll) st.poll(st.pollData);
        }
    }

    for (CisThread& w : threads) {
        for (int k = 0; k < nWindows; ++k) sum.tests[k] += w.tests[k];
        sum.hits.insert(sum.hits.end(), w.hits.begin(), w.hits.end());
    }
    std::sort(sum.hits.begin(), sum.hits.end(), [](const Hit& a, const Hit& b) {
        return a.column != b.column ? a.column < b.column : a.snp < b.snp;
    });
    return sum;
}
