/* What the file calls of a view cost on this platform, for the reader's cost
 * model (how far apart two rows may lie and still come in one read): a read
 * of n bytes at an offset, fitted as one call's cost plus n times a byte's,
 * and the calls made around an open. Built for Linux with gcc and for
 * Windows with i686-w64-mingw32-gcc (run under Wine), from this one file:
 *
 *   file_calls FILE [ROUNDS [OUTDIR]]
 *
 * FILE is any file of at least 16 MiB (a benchmark raster), read once
 * first so that the page cache holds it. Prints one line per measure, the
 * median over ROUNDS (default 9) rounds of many calls each, in nanoseconds.
 * With OUTDIR, also the file calls of a 10 x 10 window of FILE alone, step
 * by step, into two new outputs there and over the same outputs left from
 * the round before (the colour file looked for is FILE's name with ".clr"
 * added, which names no file).
 * C and the platform's own calls only: it shares no code with the library. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0602 /* FILE_ID_INFO */
#endif
#include <windows.h>
typedef HANDLE File;
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
typedef int File;
#endif

#include "clock.h"

enum { kSpan = 16 << 20, kLargest = 1 << 20, kMostRounds = 64 };

static double Now(void) { return NowNs(); }

static File OpenRead(const char* path) {
#ifdef _WIN32
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, NULL);
#else
  return open(path, O_RDONLY | O_CLOEXEC);
#endif
}

static int Opened(File f) {
#ifdef _WIN32
  return f != INVALID_HANDLE_VALUE;
#else
  return f >= 0;
#endif
}

static void CloseFile(File f) {
#ifdef _WIN32
  CloseHandle(f);
#else
  close(f);
#endif
}

static long ReadAt(File f, int64_t offset, void* dst, long n) {
#ifdef _WIN32
  /* As the library reads: the position set, then a plain read. */
  LARGE_INTEGER at;
  DWORD got = 0;
  at.QuadPart = offset;
  if (!SetFilePointerEx(f, at, NULL, FILE_BEGIN)) return -1;
  return ReadFile(f, dst, (DWORD)n, &got, NULL) ? (long)got : -1;
#else
  return (long)pread(f, dst, (size_t)n, (off_t)offset);
#endif
}

static int CompareDoubles(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double Median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, CompareDoubles);
  return v[n / 2];
}

static unsigned char* g_buffer;

/* The median time of one read of `n` bytes, reads spread over the span. */
static double TimeReads(File f, long n, int rounds) {
  double per[kMostRounds];
  const int calls = n >= 65536 ? 200 : 2000;
  const int64_t step = (kSpan - kLargest) / calls;
  for (int r = 0; r < rounds; ++r) {
    const double start = Now();
    for (int i = 0; i < calls; ++i) {
      if (ReadAt(f, (int64_t)i * step, g_buffer, n) != n) {
        fprintf(stderr, "file_calls: a read of %ld bytes failed\n", n);
        exit(1);
      }
    }
    per[r] = (Now() - start) / calls;
  }
  return Median(per, rounds);
}

/* One check after an open, on `f`; 0 when it failed. */
typedef int (*Check)(File f);

static int CheckType(File f) {
#ifdef _WIN32
  return GetFileType(f) == FILE_TYPE_DISK;
#else
  struct stat st;
  return fstat(f, &st) == 0;
#endif
}

#ifdef _WIN32
static int CheckInformation(File f) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(f, &info) != 0;
}

static int CheckIdentity(File f) {
  FILE_ID_INFO id;
  return GetFileInformationByHandleEx(f, FileIdInfo, &id, sizeof id) != 0;
}

/* A read that carries its offset instead. */
static int ReadOverlapped(File f) {
  OVERLAPPED at;
  DWORD got = 0;
  memset(&at, 0, sizeof at);
  at.Offset = 8192;
  return ReadFile(f, g_buffer, 512, &got, &at) && got == 512;
}

static int CheckSize(File f) {
  LARGE_INTEGER size;
  return GetFileSizeEx(f, &size) != 0;
}
#endif

static double TimeCheck(File f, Check check, int rounds) {
  double per[kMostRounds];
  const int calls = 500;
  for (int r = 0; r < rounds; ++r) {
    const double start = Now();
    for (int i = 0; i < calls; ++i) {
      if (!check(f)) {
        fprintf(stderr, "file_calls: a check failed\n");
        exit(1);
      }
    }
    per[r] = (Now() - start) / calls;
  }
  return Median(per, rounds);
}

static double TimeOpenClose(const char* path, int rounds) {
  double per[kMostRounds];
  const int calls = 200;
  for (int r = 0; r < rounds; ++r) {
    const double start = Now();
    for (int i = 0; i < calls; ++i) {
      File f = OpenRead(path);
      if (!Opened(f)) exit(1);
      CloseFile(f);
    }
    per[r] = (Now() - start) / calls;
  }
  return Median(per, rounds);
}

/* The file calls GetImage makes for a 10 x 10 window, alone: the raster
 * opened, checked, and read three times (its header, its row index, a row),
 * the ".hdr" created and written in one write, the colour file looked for
 * and not found, the raw file created and written in ten writes, every file
 * closed. Each output is made new, or, over the round before's, opened in
 * place and emptied. Times in microseconds, one slot per step. */
enum { kWindowSteps = 6 };
static const char* const kWindowStepNames[kWindowSteps] = {
    "the raster's open and its check",         "three reads of the raster",
    "the .hdr's create, write, close",         "the colour file looked for",
    "the raw file's create, 10 writes, close", "the raster's close"};

#ifdef _WIN32
static File CreateOutput(const char* path, int replace, int text) {
  const DWORD access = text ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
  const DWORD share = text ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  File f = CreateFileA(path, access, share, NULL, replace ? OPEN_EXISTING : CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, NULL);
  if (!Opened(f) || GetFileType(f) != FILE_TYPE_DISK) exit(1);
  if (replace) {
    FILE_END_OF_FILE_INFO end;
    memset(&end, 0, sizeof end);
    if (!SetFileInformationByHandle(f, FileEndOfFileInfo, &end, sizeof end)) exit(1);
  }
  return f;
}

static void WriteOut(File f, long n) {
  DWORD put = 0;
  if (!WriteFile(f, g_buffer, (DWORD)n, &put, NULL) || put != (DWORD)n) exit(1);
}

static void RemoveFile(const char* path) { DeleteFileA(path); }
#else
static File CreateOutput(const char* path, int replace, int text) {
  const int flags = (text ? O_WRONLY : O_RDWR) | O_CLOEXEC | (replace ? 0 : O_CREAT | O_EXCL);
  File f = open(path, flags, 0666);
  struct stat st;
  if (f < 0 || fstat(f, &st) != 0 || (replace && ftruncate(f, 0) != 0)) exit(1);
  return f;
}

static void WriteOut(File f, long n) {
  if (write(f, g_buffer, (size_t)n) != n) exit(1);
}

static void RemoveFile(const char* path) { unlink(path); }
#endif

static void TimeWindowCalls(const char* raster, const char* outdir, int replace, int rounds) {
  char colours[600], header[600], raw[600];
  const char sep = strchr(outdir, '\\') != NULL ? '\\' : '/';
  snprintf(colours, sizeof colours, "%.500s.clr", raster);
  snprintf(header, sizeof header, "%.500s%cwindow-calls.hdr", outdir, sep);
  snprintf(raw, sizeof raw, "%.500s%cwindow-calls", outdir, sep);
  double steps[kWindowSteps][kMostRounds], total[kMostRounds];
  const int calls = 50;
  if (replace) { /* the outputs of a call before the first */
    RemoveFile(header);
    RemoveFile(raw);
    CloseFile(CreateOutput(header, 0, 1));
    CloseFile(CreateOutput(raw, 0, 0));
  }
  for (int r = 0; r < rounds; ++r) {
    double sum[kWindowSteps] = {0};
    double whole = 0;
    for (int i = 0; i < calls; ++i) {
      if (!replace) {
        RemoveFile(header);
        RemoveFile(raw);
      }
      double t[kWindowSteps + 1];
      t[0] = Now();
      File f = OpenRead(raster);
      if (!Opened(f) || !CheckType(f)) exit(1);
      t[1] = Now();
      if (ReadAt(f, 0, g_buffer, 4096) != 4096 || ReadAt(f, kSpan / 2, g_buffer, 65536) < 0 ||
          ReadAt(f, kSpan / 4, g_buffer, 6844) < 0) {
        exit(1);
      }
      t[2] = Now();
      File h = CreateOutput(header, replace, 1);
      WriteOut(h, 84);
      CloseFile(h);
      t[3] = Now();
      File c = OpenRead(colours);
      if (Opened(c)) CloseFile(c);
      t[4] = Now();
      File w = CreateOutput(raw, replace, 0);
      for (int k = 0; k < 10; ++k) WriteOut(w, 10);
      CloseFile(w);
      t[5] = Now();
      CloseFile(f);
      t[6] = Now();
      for (int k = 0; k < kWindowSteps; ++k) sum[k] += t[k + 1] - t[k];
      whole += t[6] - t[0];
    }
    for (int k = 0; k < kWindowSteps; ++k) steps[k][r] = sum[k] / calls / 1e3;
    total[r] = whole / calls / 1e3;
  }
  const char* how = replace ? "over the outputs before" : "into new outputs";
  for (int k = 0; k < kWindowSteps; ++k) {
    printf("10 x 10 window %-24s %-40s %7.1f us\n", how, kWindowStepNames[k],
           Median(steps[k], rounds));
  }
  printf("10 x 10 window %-24s %-40s %7.1f us\n", how, "all its file calls", Median(total, rounds));
  RemoveFile(header);
  RemoveFile(raw);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: file_calls FILE [ROUNDS [OUTDIR]]\n");
    return 2;
  }
  int rounds = argc > 2 ? atoi(argv[2]) : 9;
  if (rounds < 1) rounds = 1;
  if (rounds > kMostRounds) rounds = kMostRounds;
  const char* path = argv[1];
  File f = OpenRead(path);
  if (!Opened(f)) {
    fprintf(stderr, "file_calls: cannot open %s\n", path);
    return 1;
  }
  g_buffer = (unsigned char*)malloc(kLargest);
  for (int64_t at = 0; at < kSpan; at += kLargest) {
    if (ReadAt(f, at, g_buffer, kLargest) != kLargest) {
      fprintf(stderr, "file_calls: %s is shorter than 16 MiB\n", path);
      return 1;
    }
  }

  /* A call's cost from the smallest read, a byte's from the slope between
   * the 4 KiB and the 256 KiB reads: a line fitted through all five leans
   * on whichever size the machine's noise struck. */
  static const long sizes[] = {512, 4096, 16384, 65536, 262144};
  const int count = (int)(sizeof sizes / sizeof sizes[0]);
  double times[5];
  TimeReads(f, sizes[0], rounds); /* the first calls of a process cost more under Wine */
  for (int i = 0; i < count; ++i) {
    times[i] = TimeReads(f, sizes[i], rounds);
    printf("read %7ld bytes  %10.0f ns\n", sizes[i], times[i]);
  }
  const double per_byte = (times[4] - times[1]) / (double)(sizes[4] - sizes[1]);
  const double per_call = times[0] - per_byte * (double)sizes[0];
  printf("a read's call      %10.0f ns\n", per_call);
  printf("a byte read        %10.4f ns\n", per_byte);
  printf("break-even gap     %10.0f bytes\n", per_call / per_byte);

  printf("open and close     %10.0f ns\n", TimeOpenClose(path, rounds));
#ifdef _WIN32
  printf("GetFileType        %10.0f ns\n", TimeCheck(f, CheckType, rounds));
  printf("GetFileInformationByHandle %10.0f ns\n", TimeCheck(f, CheckInformation, rounds));
  printf("GetFileSizeEx      %10.0f ns\n", TimeCheck(f, CheckSize, rounds));
  printf("ReadFile of 512 bytes with an OVERLAPPED %10.0f ns\n",
         TimeCheck(f, ReadOverlapped, rounds));
  printf("GetFileInformationByHandleEx(FileIdInfo) %10.0f ns\n",
         TimeCheck(f, CheckIdentity, rounds));
#else
  printf("fstat              %10.0f ns\n", TimeCheck(f, CheckType, rounds));
#endif
  CloseFile(f);
  if (argc > 3) {
    TimeWindowCalls(path, argv[3], 0, rounds);
    TimeWindowCalls(path, argv[3], 1, rounds);
  }
  free(g_buffer);
  return 0;
}
