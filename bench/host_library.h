/* The exported library as the C benchmark harnesses load it: libombalib.so
 * with dlopen, or Ombalib.dll with LoadLibrary when built with mingw, and its
 * two calls they time. */
#ifndef OMBALIB_BENCH_HOST_LIBRARY_H_
#define OMBALIB_BENCH_HOST_LIBRARY_H_

#include <stdint.h>
#include <stdio.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

typedef struct {
  double left, top, right, bottom;
} Bounds; /* MapBounds of ombalib.h */

typedef int32_t (*GetImageFn)(const char*, const char*, Bounds*, int32_t, int32_t);
typedef int32_t (*QueryFn)(const char*, int32_t*, int32_t*, int32_t*, Bounds*);

static void* Symbol(void* library, const char* name) {
#ifdef _WIN32
  return (void*)GetProcAddress((HMODULE)library, name);
#else
  return dlsym(library, name);
#endif
}

/* Loads `path` and finds GetImage and QueryImageInfo in it: 0, or 1 with the
 * reason printed after `program`'s name. */
static int LoadHostLibrary(const char* program, const char* path, GetImageFn* get_image,
                           QueryFn* query) {
#ifdef _WIN32
  void* library = (void*)LoadLibraryA(path);
#else
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
  if (library == NULL) {
    fprintf(stderr, "%s: cannot load %s\n", program, path);
    return 1;
  }
  *get_image = (GetImageFn)Symbol(library, "GetImage");
  *query = (QueryFn)Symbol(library, "QueryImageInfo");
  if (*get_image == NULL || *query == NULL) {
    fprintf(stderr, "%s: %s lacks GetImage or QueryImageInfo\n", program, path);
    return 1;
  }
  return 0;
}

#endif /* OMBALIB_BENCH_HOST_LIBRARY_H_ */
