// The one thread-count rule of every parallel region: the fork flag and the
// cap at the processors.
#include "threads.h"

#include <atomic>

#include "omp_compat.h"

namespace {
std::atomic<bool> forkedChild{false};
}  // namespace

void markForkedChild() { forkedChild = true; }
bool inForkedChild() { return forkedChild; }

// More threads than processors would only cost thread start-up, and a
// mistyped huge request would make the runtime fail to create threads.
int usableThreads(int requested) {
    if (inForkedChild()) return 1;
    int n = requested < 1 ? 1 : requested;
    const int procs = omp_get_num_procs();
    if (n > procs) n = procs;
    return n < 1 ? 1 : n;
}
