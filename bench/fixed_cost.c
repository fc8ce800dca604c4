/* The fixed cost of a GetImage call as a host pays it: a centred 10 x 10
 * window at 1:1, called again and again from one process into one folder,
 * with its outputs new (the call before's removed first) or replacing the
 * call before's, and either right after other work or right after a call
 * of the whole raster at full size, whose output pushes the caches out (as
 * in getimage_harness.c, where the 10 x 10 window follows that view). One C
 * file built with gcc (it loads libombalib.so) and with
 * i686-w64-mingw32-gcc (it loads Ombalib.dll, run under Wine):
 *
 *   fixed_cost LIBRARY RASTER OUTDIR [ROUNDS]
 *
 * In each of ROUNDS rounds (default 30) every case runs once, in an order
 * that rotates. Prints one line per case, the median and the lower quartile
 * of its calls in milliseconds. The outputs are OUTDIR/fixed-cost (with
 * .hdr and .clr), removed at the end. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "clock.h"
#include "host_library.h"

enum { kCases = 4, kName = 512 };
static const char* const kCaseNames[kCases] = {
    "new outputs", "outputs of the call before", "new outputs, after a full-size view",
    "outputs of the call before, after a full-size view"};

static void RemoveOutputs(const char* raw) {
  static const char* const kBeside[] = {"", ".hdr", ".clr"};
  char name[kName + 8];
  for (int i = 0; i < 3; ++i) {
    snprintf(name, sizeof name, "%.*s%s", kName - 1, raw, kBeside[i]);
    remove(name);
  }
}

static int Compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: fixed_cost LIBRARY RASTER OUTDIR [ROUNDS]\n");
    return 2;
  }
  GetImageFn get_image;
  QueryFn query;
  if (LoadHostLibrary("fixed_cost", argv[1], &get_image, &query) != 0) return 1;
  const char* raster = argv[2];
  const char* outdir = argv[3];
  const int rounds = argc > 4 ? atoi(argv[4]) : 30;
  const char sep = strchr(outdir, '\\') != NULL ? '\\' : '/';
  int32_t first = 0, columns = 0, rows = 0;
  Bounds b;
  if (rounds < 1 || query(raster, &first, &columns, &rows, &b) != -1 || columns < 10 || rows < 10) {
    fprintf(stderr, "fixed_cost: %s is not a usable raster\n", raster);
    return 1;
  }
  const double dx = (b.right - b.left) / columns, dy = (b.top - b.bottom) / rows;
  Bounds window;
  window.left = b.left + (columns - 10) / 2 * dx;
  window.right = window.left + 10 * dx;
  window.top = b.top - (rows - 10) / 2 * dy;
  window.bottom = window.top - 10 * dy;
  char out[kName], full[kName];
  snprintf(out, sizeof out, "%.400s%cfixed-cost", outdir, sep);
  snprintf(full, sizeof full, "%.400s%cfixed-cost-full", outdir, sep);

  double* ms[kCases];
  for (int c = 0; c < kCases; ++c) ms[c] = (double*)malloc(sizeof(double) * (size_t)rounds);
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < kCases; ++i) {
      const int c = (i + round) % kCases;
      if (c == 0 || c == 2) {
        RemoveOutputs(out);
      } else {
        Bounds bounds = window; /* the call before, untimed */
        get_image(raster, out, &bounds, 10, 10);
      }
      if (c >= 2) {
        Bounds whole = b;
        get_image(raster, full, &whole, columns, rows);
        RemoveOutputs(full);
      }
      Bounds bounds = window;
      const double start = NowNs();
      const int32_t result = get_image(raster, out, &bounds, 10, 10);
      ms[c][round] = (NowNs() - start) / 1e6;
      if (result != -1) {
        fprintf(stderr, "fixed_cost: GetImage of %s failed\n", raster);
        return 1;
      }
    }
  }
  RemoveOutputs(out);
  for (int c = 0; c < kCases; ++c) {
    qsort(ms[c], (size_t)rounds, sizeof(double), Compare);
    printf("%-52s median %.3f  lower quartile %.3f\n", kCaseNames[c], ms[c][rounds / 2],
           ms[c][rounds / 4]);
  }
  return 0;
}
