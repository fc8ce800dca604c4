/* GetImage as a host calls it, timed inside the process: the harness of
 * compare_dll.py, one C file built with gcc (it loads libombalib.so) and with
 * i686-w64-mingw32-gcc (it loads Ombalib.dll, run under Wine), so that
 * neither a process's start nor Wine's is counted.
 *
 *   getimage_harness LIBRARY OUTDIR RUNS KEEP RASTER...
 *
 * For each RASTER (its size and edges from QueryImageInfo) five views: the
 * whole raster to 1080 x 1080 cells ("whole"), the centred window of half
 * its width and height to 1080 x 1080 ("quarter"), a centred 1920 x 1080
 * window at 1:1 ("screen"), the whole raster at full size ("full") and a
 * centred 10 x 10 window at 1:1 ("small"). One untimed call of each, then
 * RUNS rounds of all of them, each round in another order, every call into
 * fresh files OUTDIR/<raster>-<view> (with .hdr and .clr), deleted after it
 * unless KEEP is 1, in which case the untimed call's are kept for comparing.
 * Prints "<raster> <view> <milliseconds>" for each timed call. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "clock.h"
#include "host_library.h"

enum { kViews = 5 };
static const char* const kViewNames[kViews] = {"whole", "quarter", "screen", "full", "small"};

static double NowMs(void) { return NowNs() / 1e6; }

typedef struct {
  Bounds bounds;
  int32_t columns, rows;
} View;

/* A centred window of `columns` x `rows` source cells (at most the
 * raster's), to `out_columns` x `out_rows`. */
static View Centred(Bounds b, int32_t columns, int32_t rows, int32_t want_columns,
                    int32_t want_rows, int32_t out_columns, int32_t out_rows) {
  const double dx = (b.right - b.left) / columns, dy = (b.top - b.bottom) / rows;
  if (want_columns > columns) want_columns = columns;
  if (want_rows > rows) want_rows = rows;
  const int32_t c0 = (columns - want_columns) / 2, r0 = (rows - want_rows) / 2;
  View v;
  v.bounds.left = b.left + c0 * dx;
  v.bounds.right = v.bounds.left + want_columns * dx;
  v.bounds.top = b.top - r0 * dy;
  v.bounds.bottom = v.bounds.top - want_rows * dy;
  v.columns = out_columns > 0 ? out_columns : want_columns;
  v.rows = out_rows > 0 ? out_rows : want_rows;
  return v;
}

enum { kName = 512 };

static void RemoveOutputs(const char* raw) {
  static const char* const kBeside[] = {".hdr", ".clr"};
  char name[kName + 8];
  remove(raw);
  for (int i = 0; i < 2; ++i) {
    snprintf(name, sizeof name, "%.*s%s", kName - 1, raw, kBeside[i]);
    remove(name);
  }
}

/* The raster's name without folder or extension. */
static const char* BaseName(const char* path, char* out, size_t size) {
  const char* slash = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') slash = p + 1;
  }
  snprintf(out, size, "%s", slash);
  char* dot = strrchr(out, '.');
  if (dot != NULL) *dot = '\0';
  return out;
}

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: getimage_harness LIBRARY OUTDIR RUNS KEEP RASTER...\n");
    return 2;
  }
  GetImageFn get_image;
  QueryFn query;
  if (LoadHostLibrary("getimage_harness", argv[1], &get_image, &query) != 0) return 1;
  const char* outdir = argv[2];
  const int runs = atoi(argv[3]);
  const int keep = atoi(argv[4]);
  const char sep = strchr(outdir, '\\') != NULL ? '\\' : '/';

  for (int a = 5; a < argc; ++a) {
    const char* raster = argv[a];
    int32_t first = 0, columns = 0, rows = 0;
    Bounds b;
    if (query(raster, &first, &columns, &rows, &b) != -1) {
      fprintf(stderr, "getimage_harness: %s is not a usable raster\n", raster);
      return 1;
    }
    View views[kViews];
    views[0] = Centred(b, columns, rows, columns, rows, 1080, 1080);
    views[1] = Centred(b, columns, rows, columns / 2, rows / 2, 1080, 1080);
    views[2] = Centred(b, columns, rows, 1920, 1080, 0, 0);
    views[3] = Centred(b, columns, rows, columns, rows, 0, 0);
    views[4] = Centred(b, columns, rows, 10, 10, 0, 0);
    char base[256];
    BaseName(raster, base, sizeof base);
    char out[kViews][kName];
    for (int v = 0; v < kViews; ++v) {
      snprintf(out[v], sizeof out[v], "%.300s%c%.100s-%s", outdir, sep, base, kViewNames[v]);
      RemoveOutputs(out[v]);
      Bounds bounds = views[v].bounds;
      if (get_image(raster, out[v], &bounds, views[v].columns, views[v].rows) != -1) {
        fprintf(stderr, "getimage_harness: GetImage of %s, %s failed\n", raster, kViewNames[v]);
        return 1;
      }
      if (!keep) RemoveOutputs(out[v]);
    }
    char timed[kName];
    for (int run = 0; run < runs; ++run) {
      for (int i = 0; i < kViews; ++i) {
        const int v = (i + run) % kViews;
        snprintf(timed, sizeof timed, "%.300s%c%.100s-%s-timed", outdir, sep, base, kViewNames[v]);
        Bounds bounds = views[v].bounds;
        const double start = NowMs();
        const int32_t result = get_image(raster, timed, &bounds, views[v].columns, views[v].rows);
        const double ms = NowMs() - start;
        RemoveOutputs(timed);
        if (result != -1) {
          fprintf(stderr, "getimage_harness: GetImage of %s, %s failed\n", raster, kViewNames[v]);
          return 1;
        }
        printf("%s %s %.4f\n", base, kViewNames[v], ms);
      }
    }
  }
  return 0;
}
