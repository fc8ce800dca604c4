/* The clock of the C benchmarks (file_calls.c, fixed_cost.c, getimage_harness.c,
 * thread_start.c): a monotonic time in nanoseconds, from
 * QueryPerformanceCounter on Windows and CLOCK_MONOTONIC elsewhere. */
#ifndef OMBA_BENCH_CLOCK_H_
#define OMBA_BENCH_CLOCK_H_

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

static inline double NowNs(void) {
#ifdef _WIN32
  static LARGE_INTEGER frequency;
  LARGE_INTEGER t;
  if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&t);
  return (double)t.QuadPart * 1e9 / (double)frequency.QuadPart;
#else
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
#endif
}

#endif /* OMBA_BENCH_CLOCK_H_ */
