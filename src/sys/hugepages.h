// A hint to the kernel that a large, not yet touched buffer be backed by
// huge pages where the system grants them on request (Linux's transparent
// huge pages in "madvise" mode): the first writes to a table of hundreds of
// megabytes then fault once per 2 MB instead of once per 4 KB page. Nothing
// changes in what the buffer holds; elsewhere, and for small buffers, it
// does nothing. Plain C++, no R.
#ifndef ORDIX_HUGEPAGES_H
#define ORDIX_HUGEPAGES_H

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

inline void adviseHugePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
    if (bytes < 4 * kHuge) return;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t to = (begin + bytes) & ~(kHuge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    static_cast<void>(data);
    static_cast<void>(bytes);
#endif
}

#endif
