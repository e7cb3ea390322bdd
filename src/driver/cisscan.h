// The cis driver: many responses, each tested against its own window of
// SNPs (a run lo..hi of the call's SNP list, which is a list of source
// columns, usually the SNPs sorted by position), in one call. The SNP list
// is converted a chunk at a time, so that the levels held are bounded
// whatever the windows' widths; within a chunk the threads share out the
// (group of windows, tile) pieces of work by their weight. Every pair's
// result goes to a slot fixed by its window and SNP before any thread
// starts, so results are the same bits on any thread count. Plain C++ on
// pointers and sizes, no R.
#ifndef ORDIX_CISSCAN_H
#define ORDIX_CISSCAN_H

#include <cstdint>
#include <utility>
#include <vector>

#include "scan.h"

// One response against SNPs lo..hi (0-based, of the call's SNP list);
// hi < lo: no SNP.
struct CisWindow {
    int column;  // the response column
    int lo;
    int hi;
};

// The pair columns of an all-pairs cis call, caller-owned, one slot per pair
// (see CisData::slotBase). A pair without a test has NA in j, z, p, law and
// effect (the caller's NA values in the settings). Null columns are not
// written; the table's columns (snpOf, distance, snpPos, the allele counts)
// are written only when given.
struct CisPairColumns {
    std::int32_t* response;  // the window's response column + 1, or responseOf of it
    std::int32_t* snp;     // the SNP's index in the list + 1, or snpOf of it
    std::int32_t* n;       // samples with a response and a genotype
    double* j;
    double* z;
    double* p;
    std::int32_t* law;     // or null: not kept; slot s at law[s - lawOrigin]
    double* effect;
    std::int64_t lawOrigin = 0;
    const std::int32_t* snpOf = nullptr;  // per SNP of the list, what snp holds
    const std::int32_t* responseOf = nullptr;  // per response column, what response holds
    std::int32_t* snpNameIndex = nullptr;  // or null: snp again, for the name columns
    // distance from position[SNP] to spanStart..spanEnd[response column],
    // and the position itself
    double* distance = nullptr;
    double* snpPos = nullptr;
    const double* position = nullptr;
    const double* spanStart = nullptr;
    const double* spanEnd = nullptr;
    // the SNP's allele counts per pair (NA: naValue, naInteger)
    double* af = nullptr;
    std::int32_t* maSamples = nullptr;
    std::int32_t* maCount = nullptr;
};

struct CisData {
    // the scan's settings: responses (response, responseRows, nSamples),
    // their orders (orders, one per response column, required), the
    // genotype (input, whose column list gives each SNP's source column),
    // alternative, exact, threshold mode (hitsOnly, pThreshold, keepAbove,
    // keepAboveTied), needSpread, naValue and poll
    ScanData settings;
    std::int32_t naInteger = 0;
    int nSnps = 0;  // SNPs in the list
    std::vector<CisWindow> windows;
    // only the counts of pairs with a test, no pairs
    bool countOnly = false;
    // SNPs of the list whose levels are held at once (a multiple of kTile)
    int chunkSnps = 4096;
    // all pairs (not hitsOnly, not countOnly): where they go; window k's
    // pair with SNP pos at slotBase[k] + (pos - lo), or when slotBase is
    // empty, one slot per pair of every window in window order, then SNP
    // order (see cisPairCount())
    CisPairColumns pairs{};
    std::vector<std::int64_t> slotBase;
};

// The orders of the response columns that some window with SNPs names
// (orders holds one per response column; the others are left empty), built
// on up to threadCount threads.
void orderWindowColumns(const double* response, std::int64_t responseRows, int nSamples,
                        const std::vector<CisWindow>& windows, int threadCount,
                        std::vector<ColumnOrder>& orders);

// The pairs of every window, the slots of an all-pairs call.
std::int64_t cisPairCount(const std::vector<CisWindow>& windows);

// What a call gives beside the pair columns.
struct CisSummary {
    // threshold mode: the pairs kept, by window then SNP (Hit::column is the
    // window's index, Hit::snp the SNP's in the list; no allele counts)
    std::vector<Hit> hits;
    std::vector<double> tests;  // per window: its pairs with a test
    // allele counts of SNPs firstSnp, firstSnp + 1, ... of the list (NaN
    // and -1 for a SNP in no window)
    int firstSnp = 0;
    std::vector<AlleleCounts> alleles;
    std::vector<std::pair<int, double>> lowCodes;  // SNP of the list, lowest far code
};

// The call on at most threadCount threads.
CisSummary cisScan(const CisData& d, int threadCount);

#endif
