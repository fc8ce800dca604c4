// omba_writer: produces OMBA rasters (".OMB") and BIL images: the GDAL
// plugin's CreateCopy and `omba pack` write through it, and the tests, fuzzers
// and benchmarks make their fixtures with it. It is never linked into
// libombalib and shares no code with the reader, so that each checks the other.
//
// Contract:
// - Endian-neutral: integers are stored least-significant byte first and
//   doubles as their IEEE 754 bit pattern in the same order, byte by byte,
//   whatever the host's byte order.
// - Nothing is validated that a test may want to get wrong: header fields,
//   row counts and pre-encoded row bytes are written as given. Cell rows are
//   checked against the header's width and cell size, since a mismatch there
//   is a caller's mistake rather than a fixture.
// - The streaming writers (RasterWriter, BilWriter) return a Status: the
//   kind, the file and the OS's error of a file operation that failed, or
//   kInvalid naming the limit a row broke. The one-call fixtures and
//   encoders, which the tests, fuzzers and benchmarks call, throw
//   std::runtime_error with the same sentence.
// - Writers stream: a raster of any size is written with memory for one row
//   and one length per row (kept for the row index).
//
// This header gathers the writer's parts; include it rather than a part.
#ifndef OMBALIB_WRITER_OMBA_WRITER_H_
#define OMBALIB_WRITER_OMBA_WRITER_H_

#include "port/staging_names.h"  // the names outputs are written under until whole
#include "writer_bil.h"          // BilWriter, the ".hdr" text
#include "writer_bytes.h"        // Bytes, little-endian stores
#include "writer_colours.h"      // the colour file beside a raster
#include "writer_excluded.h"     // the excluded value, MinValue and MaxValue of cells
#include "writer_files.h"        // whole-file helpers
#include "writer_header.h"       // Header, offsets, EncodeHeader, StampCreation
#include "writer_raster.h"       // RasterWriter, BuildRaster
#include "writer_rows.h"         // the row encoder, RowBytes

#endif  // OMBALIB_WRITER_OMBA_WRITER_H_
