// Growth of the table of a column's codes.
#include "codetable.h"

// Twice the slots, every code placed again under the new hash width.
void CodeTable::grow() {
    const std::size_t slots = 2 * (mask_ + 1);
    for (std::size_t id = 0; id < size_; ++id) slots_[slotOf_[id]].bits = kEmpty;
    if (slots_.size() < slots) {
        slots_.resize(slots, Slot{kEmpty, 0});
        bits_.resize(slots / 2);
        slotOf_.resize(slots / 2);
    }
    setSize(slots);
    for (std::size_t id = 0; id < size_; ++id) {
        std::size_t s = static_cast<std::size_t>(codeHash(bits_[id]) >> shift_);
        while (slots_[s].bits != kEmpty) s = (s + 1) & mask_;
        slots_[s] = Slot{bits_[id], static_cast<std::int32_t>(id)};
        slotOf_[id] = static_cast<std::uint32_t>(s);
    }
}
