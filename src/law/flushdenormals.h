// Subnormal doubles off while a null law is computed: the far tails of a
// law are products of many small probabilities, and arithmetic on
// subnormals (below about 2.2e-308) runs tens of times slower on x86. With
// flush-to-zero such values are 0, so the tails are exact to about 1e-308
// absolute; every law is computed under this mode, so results stay the
// same on every thread. Restores the thread's mode on exit.
#ifndef ORDIX_FLUSHDENORMALS_H
#define ORDIX_FLUSHDENORMALS_H

#if defined(__SSE2__)
#include <xmmintrin.h>
class FlushDenormals {
public:
    FlushDenormals() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040); }  // FTZ | DAZ
    ~FlushDenormals() { _mm_setcsr(saved); }
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
    unsigned int saved;
};
#else
class FlushDenormals {};
#endif

#endif
