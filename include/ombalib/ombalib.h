/* SPDX-License-Identifier: MIT */
/* Ombalib: reads OMBA rasters (".OMB") and extracts resampled windows of them
 * as BIL files (raw cells, ".hdr", ".clr").
 *
 * Five functions with C linkage. The three that answer yes or no return -1 for
 * true and 0 for false, never another value, and never say why a call failed.
 * Calls must not overlap: the library keeps process-wide state without locks.
 *
 * A program with a trim of its own defines OMBALIB_NO_TRIM before including
 * this header; the library still exports its trim for the host.
 */
#ifndef OMBALIB_OMBALIB_H_
#define OMBALIB_OMBALIB_H_

/* The version of the library this header belongs to. The major version is
 * the one in the SONAME (libombalib.so.13) and what getOmbaVersion() answers;
 * the build checks that these agree with the project's version. */
#define OMBALIB_VERSION_MAJOR 13
#define OMBALIB_VERSION_MINOR 0
#define OMBALIB_VERSION_PATCH 0

#include <stdint.h>

#if defined(_WIN32)
#if defined(OMBALIB_BUILDING)
#define OMBALIB_API __declspec(dllexport)
#else
#define OMBALIB_API __declspec(dllimport)
#endif
#define OMBALIB_CDECL __cdecl
#if defined(__GNUC__) && defined(__i386__)
/* trim takes its source in EAX and its result buffer in EDX. */
#define OMBALIB_TRIM_CONVENTION __attribute__((regparm(2)))
#else
#define OMBALIB_TRIM_CONVENTION
#endif
#else
#define OMBALIB_API __attribute__((visibility("default")))
#define OMBALIB_CDECL
#define OMBALIB_TRIM_CONVENTION
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A window in map units: the outer edges of cells, not their centres. */
typedef struct MapBounds {
  double left;   /* western edge */
  double top;    /* upper edge */
  double right;  /* eastern edge */
  double bottom; /* lower edge */
} MapBounds;

/* The byte layout of the strings that trim takes and fills: one length byte,
 * then that many bytes of 8-bit text, no terminator. */
typedef struct OmbaCountedString {
  unsigned char length;
  unsigned char text[255];
} OmbaCountedString;

/* Always 13. */
OMBALIB_API int32_t OMBALIB_CDECL getOmbaVersion(void);

/* Extracts the window *bounds of the raster `source`, resampled to `columns`
 * by `rows` cells, into the raw file `destination` with a ".hdr" (and a ".clr"
 * when the raster has a colour file) beside it. *bounds comes back clipped to
 * the raster. Both counts 0 extract the whole raster as a single cell.
 * Returns -1 on success, 0 on failure. */
OMBALIB_API int32_t OMBALIB_CDECL GetImage(const char* source, const char* destination,
                                           MapBounds* bounds, int32_t columns, int32_t rows);

/* Reports a raster's size and map bounds; *first is always 1. Returns -1, or
 * 0 without writing anything when the file is not a usable raster. */
OMBALIB_API int32_t OMBALIB_CDECL QueryImageInfo(const char* name, int32_t* first, int32_t* columns,
                                                 int32_t* rows, MapBounds* bounds);

/* -1 when `name` (".OMB" added when it has no extension) is a usable raster. */
OMBALIB_API int32_t OMBALIB_CDECL IsValidFile(const char* name);

#ifndef OMBALIB_NO_TRIM
/* Copies *source into the 256-byte *result without the spaces and double
 * quotes at either end. */
OMBALIB_API void OMBALIB_TRIM_CONVENTION trim(const OmbaCountedString* source,
                                              OmbaCountedString* result);
#endif

#ifdef __cplusplus
}
#endif

#endif /* OMBALIB_OMBALIB_H_ */
