// How many threads a parallel region of this package may use. After fork()
// only the calling thread exists in the child, and OpenMP runtimes that
// kept a thread pool in the parent hang in it, so a forked child runs every
// region on one thread. markForkedChild() is installed as a pthread_atfork
// child handler by the R boundary.
#ifndef ORDIX_THREADS_H
#define ORDIX_THREADS_H

void markForkedChild();
bool inForkedChild();

// The requested count (at least 1) capped at the processors; 1 in a forked
// child. Every OpenMP region of the package takes its count from here.
int usableThreads(int requested);

#endif
