// The instruction sets the loops over a tile's lanes (the statistic, the
// lanes' facts) are compiled for, chosen with the tile kernels' build (see
// kernels.h), so that selecting a kernel build for a test runs these too.
// They only add, multiply, divide, take square roots and compare, each
// rounded as IEEE 754 asks, so every build gives the same bits.
#ifndef ORDIX_LANEBUILDS_H
#define ORDIX_LANEBUILDS_H

#include "kernels.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && !defined(_WIN32)
#define ORDIX_LANE_BUILDS 1
#include <immintrin.h>
#define ORDIX_LANES_AVX2 __attribute__((target("avx2")))
// AVX-512DQ also converts and multiplies 64-bit integers in the vector unit
#if defined(__clang__)
#define ORDIX_LANES_AVX512 __attribute__((target("avx512f,avx512dq"), min_vector_width(512)))
#else
#define ORDIX_LANES_AVX512 __attribute__((target("avx512f,avx512dq,prefer-vector-width=512")))
#endif
#endif
#if defined(__GNUC__)
#define ORDIX_LANES_INLINE inline __attribute__((always_inline))
#else
#define ORDIX_LANES_INLINE inline
#endif

enum class LaneBuild { Default = 0, Avx2 = 1, Avx512 = 2 };

// The lane loops' build that goes with the selected kernel build.
inline LaneBuild laneBuild() {
#ifdef ORDIX_LANE_BUILDS
    switch (selectedKernelBuild()) {
    case KernelBuild::Avx512bw:
        if (__builtin_cpu_supports("avx512dq")) return LaneBuild::Avx512;
        return LaneBuild::Avx2;
    case KernelBuild::Avx2: return LaneBuild::Avx2;
    default: return LaneBuild::Default;
    }
#else
    return LaneBuild::Default;
#endif
}

#endif
