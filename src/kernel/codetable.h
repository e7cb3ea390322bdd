// The distinct genotype codes of a column, each with an id in order of first
// appearance and, once the column is read, a level: the code's rank among
// the column's codes. An open-addressing hash table keyed on the code's
// bits, so a column is read once without comparing codes with each other.
#ifndef ORDIX_CODETABLE_H
#define ORDIX_CODETABLE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "missing.h"
#include "radixsort.h"

// Multiplicative hashing: the top bits of the product depend on every bit of
// the code, so codes that differ only in low mantissa bits still spread.
inline std::uint64_t codeHash(std::uint64_t bits) { return bits * 0x9E3779B97F4A7C15ull; }

class CodeTable {
public:
    // Forgets the last column's codes; the first call allocates (and may
    // throw std::bad_alloc), later ones do not. The table shrinks back to its
    // first size, so a column of a few codes after one of thousands probes a
    // table that stays in the first-level cache.
    void clear() {
        for (std::size_t id = 0; id < size_; ++id) slots_[slotOf_[id]].bits = kEmpty;
        size_ = 0;
        if (slots_.size() < kFirstSlots) {
            slots_.resize(kFirstSlots, Slot{kEmpty, 0});
            bits_.resize(kFirstSlots / 2);
            slotOf_.resize(kFirstSlots / 2);
        }
        setSize(kFirstSlots);
    }

    // Records the id of each row's code of column `g` from row `from` on in
    // `ids` (`missingId` for a missing genotype) and counts the rows with a
    // genotype into `present`. Stops at the first row whose code would be
    // code number limit + 1, before recording it, and returns that row; n
    // when there is none. Only after clear().
    template <class Id>
    int record(const double* g, int from, int n, Id* ids, Id missingId, int limit, int& present) {
        // the table's state in locals: the stores below could alias members
        Slot* slots = slots_.data();
        std::uint64_t* bitsOf = bits_.data();
        std::uint32_t* slotOf = slotOf_.data();
        std::size_t size = size_, mask = mask_;
        int shift = shift_;
        int kept = 0;
        int r = from;
        for (; r < n; ++r) {
            const double v = g[r];
            if (isMissing(v)) {
                ids[r] = missingId;
                continue;
            }
            const std::uint64_t bits = codeBits(v);
            std::size_t s = static_cast<std::size_t>(codeHash(bits) >> shift);
            for (;;) {
                const Slot& slot = slots[s];
                if (slot.bits == bits || slot.bits == kEmpty) break;
                s = (s + 1) & mask;  // another code's slot: rare, the table is under half full
            }
            if (slots[s].bits == bits) {
                ids[r] = static_cast<Id>(slots[s].id);
                ++kept;
                continue;
            }
            if (static_cast<int>(size) >= limit) break;
            slots[s] = Slot{bits, static_cast<std::int32_t>(size)};
            bitsOf[size] = bits;
            slotOf[size] = static_cast<std::uint32_t>(s);
            ids[r] = static_cast<Id>(size);
            ++kept;
            ++size;
            // under half full, so probes stay short and the lists by id keep room
            if (2 * size >= mask + 1) {
                size_ = size;
                grow();
                slots = slots_.data();
                bitsOf = bits_.data();
                slotOf = slotOf_.data();
                mask = mask_;
                shift = shift_;
            }
        }
        size_ = size;
        present += kept;
        return r;
    }

    int size() const { return static_cast<int>(size_); }
    // the code of id `id` (a zero without its sign)
    double code(int id) const {
        double v;
        std::memcpy(&v, &bits_[static_cast<std::size_t>(id)], sizeof v);
        return v;
    }

    // levelOfId[id] = the rank of code `id` among the table's codes, in the
    // order of doubles. A comparison sort for a few codes (dosages), a radix
    // sort for more: sorting is most of the cost of a column whose distinct
    // codes are a good part of its rows.
    template <class Level>
    void levels(Level* levelOfId) {
        const std::size_t n = size_;
        if (sortFrom_.size() < n) {
            sortFrom_.resize(n);
            sortTo_.resize(n);
        }
        for (std::size_t id = 0; id < n; ++id)
            sortFrom_[id] = RankSlot{orderedCodeBits(bits_[id]), static_cast<std::uint32_t>(id)};
        const RankSlot* sorted = sortFrom_.data();
        if (n <= kComparisonSort)
            std::sort(sortFrom_.begin(), sortFrom_.begin() + static_cast<std::ptrdiff_t>(n),
                      [](const RankSlot& a, const RankSlot& b) { return a.key < b.key; });
        else
            sorted = radixSort<8>(sortFrom_.data(), sortTo_.data(), n, counts_);
        for (std::size_t k = 0; k < n; ++k) levelOfId[sorted[k].at] = static_cast<Level>(k);
    }

private:
    // A NaN's bits: no code has them.
    static constexpr std::uint64_t kEmpty = 0x7FF0000000000001ull;
    // The 254 codes a tile's levels hold fit before it grows; 8 KB stay in
    // the first-level cache.
    static constexpr std::size_t kFirstSlots = 512;
    // Up to this many codes std::sort beats clearing the radix counters.
    static constexpr std::size_t kComparisonSort = 32;

    struct Slot {
        std::uint64_t bits;
        std::int32_t id;
    };

    void setSize(std::size_t slots) {
        mask_ = slots - 1;
        shift_ = 64;
        for (std::size_t s = slots; s > 1; s >>= 1) --shift_;
    }

    // Out of line: record()'s loop over the rows stays small.
    void grow();

    std::vector<Slot> slots_;            // every slot beyond mask_ is empty
    // by id: the code's bits and its slot, room for as many codes as the
    // table holds before it grows (sized with it: no allocation per code)
    std::vector<std::uint64_t> bits_;
    std::vector<std::uint32_t> slotOf_;
    std::size_t size_ = 0;
    std::vector<RankSlot> sortFrom_, sortTo_;
    std::vector<std::uint32_t> counts_;
    std::size_t mask_ = 0;
    int shift_ = 64;
};

#endif
