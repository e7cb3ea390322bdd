// SIGTERM and SIGHUP, what timeout, scancel, workflow managers and a closed
// terminal send, taken as an interrupt (SIGINT): a run stopped by any of
// them unwinds as R unwinds an interrupt, so its temporaries are removed and
// the outputs of earlier runs are left as they were. The handler only
// records the signal and raises SIGINT, whose own handler (R's) marks the
// interrupt for the next check; both are async-signal-safe.
#include <R.h>
#include <Rinternals.h>

#include <csignal>

namespace {

volatile std::sig_atomic_t lastSignal = 0;

#ifndef _WIN32
const int taken[] = {SIGTERM, SIGHUP};
const int nTaken = sizeof taken / sizeof taken[0];
struct sigaction before[nTaken];
bool installed = false;

extern "C" void asInterrupt(int sig) {
    lastSignal = sig;
    std::raise(SIGINT);
}
#endif

}  // namespace

// ordix_signalsAsInterrupt(on): TRUE takes SIGTERM and SIGHUP as SIGINT
// (and forgets the signal last taken), FALSE puts back the handlers they
// had before.
extern "C" SEXP ordix_signalsAsInterrupt(SEXP on) {
#ifndef _WIN32
    if (Rf_asLogical(on) == TRUE) {
        lastSignal = 0;
        if (installed) return R_NilValue;
        struct sigaction act;
        act.sa_handler = asInterrupt;
        sigemptyset(&act.sa_mask);
        act.sa_flags = 0;
        for (int k = 0; k < nTaken; ++k) sigaction(taken[k], &act, &before[k]);
        installed = true;
    } else if (installed) {
        for (int k = 0; k < nTaken; ++k) sigaction(taken[k], &before[k], nullptr);
        installed = false;
    }
#endif
    return R_NilValue;
}

// The signal last taken as an interrupt (0: none, so an interrupt was SIGINT).
extern "C" SEXP ordix_lastSignal() { return Rf_ScalarInteger(static_cast<int>(lastSignal)); }
