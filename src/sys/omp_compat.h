// Builds without OpenMP run the parallel engine on one thread.
#ifndef ORDIX_OMP_COMPAT_H
#define ORDIX_OMP_COMPAT_H

#ifdef _OPENMP
#include <omp.h>
#else
inline void omp_set_num_threads(int) {}
inline int omp_get_num_threads() { return 1; }
inline int omp_get_thread_num() { return 0; }
inline int omp_get_num_procs() { return 1; }
inline int omp_get_max_threads() { return 1; }
#endif

#endif
