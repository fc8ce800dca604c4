/* What a worker thread costs the call that starts it: the time of
 * _beginthreadex (pthread_create on Linux) on the caller, until the thread
 * runs, and its join once it ended, the medians over 31 threads in
 * microseconds. Built for Linux with gcc (-pthread) and for Windows with
 * i686-w64-mingw32-gcc (run under Wine), from this one file. */
#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <time.h>
#endif

#include "clock.h"

enum { kThreads = 31 };

static double NowUs(void) { return NowNs() / 1e3; }

static volatile double g_running_at;
static volatile int g_end;

#ifdef _WIN32
static unsigned __stdcall Run(void* arg) {
#else
static void* Run(void* arg) {
#endif
  (void)arg;
  g_running_at = NowUs();
  while (!g_end) {
  }
  return 0;
}

static int CompareDoubles(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double Median(double* v) {
  qsort(v, kThreads, sizeof *v, CompareDoubles);
  return v[kThreads / 2];
}

static void Pause(void) {
#ifdef _WIN32
  Sleep(2);
#else
  struct timespec t = {0, 2000000};
  nanosleep(&t, NULL);
#endif
}

int main(void) {
  double create[kThreads], running[kThreads], join[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    g_end = 0;
    g_running_at = 0;
    const double start = NowUs();
#ifdef _WIN32
    HANDLE thread = (HANDLE)_beginthreadex(NULL, 0, Run, NULL, 0, NULL);
    if (thread == NULL) return 1;
#else
    pthread_t thread;
    if (pthread_create(&thread, NULL, Run, NULL) != 0) return 1;
#endif
    create[i] = NowUs() - start;
    /* Yielding: a caller that kept its processor busy could keep a thread
     * placed beside it waiting for its time slice to end. */
    while (g_running_at == 0) {
#ifdef _WIN32
      SwitchToThread();
#else
      sched_yield();
#endif
    }
    running[i] = g_running_at - start;
    Pause();
    const double ending = NowUs();
    g_end = 1;
#ifdef _WIN32
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_join(thread, NULL);
#endif
    join[i] = NowUs() - ending;
  }
  printf("the start's call   %8.0f us\n", Median(create));
  printf("running after      %8.0f us\n", Median(running));
  printf("ending and join    %8.0f us\n", Median(join));
  return 0;
}
