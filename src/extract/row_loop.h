// The one row loop: every reader of a raster's cells (GetImage, the tool's
// extractions and previews, the GDAL driver's reads) asks for the rows of a
// request here and takes them, in order, one output line after another.
//
// A request names the source row of each output line and the source column
// of each output cell. The loop samples each distinct source row once, only
// at those columns, and hands it to every line in a row that takes it. It
// decides itself whether worker threads read and sample the rows while the
// calling thread takes them (threaded_rows.h, worker_policy.h) or the calling
// thread does it all; the lines, their cells and the failure that ends the
// loop are the same either way.
#ifndef OMBALIB_EXTRACT_ROW_LOOP_H_
#define OMBALIB_EXTRACT_ROW_LOOP_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "extract/extraction_plan.h"
#include "extract/worker_policy.h"
#include "port/status.h"
#include "reader/raster_reader.h"

namespace omba {

struct RowRequest {
  std::vector<int32_t> columns;  // of each output cell, counted from 0
  std::vector<int32_t> lines;    // the source row of each output line, in the header's numbering

  // The request of an extraction: its written rows and columns.
  static RowRequest Of(const ExtractionPlan& plan, const RasterHeader& h);
  // Bytes of one line's cells.
  int64_t LineBytes(bool sixteen_bit) const {
    return static_cast<int64_t>(columns.size()) * (sixteen_bit ? 2 : 1);
  }
};

// What the calling thread does with the lines, in order.
class RowTaker {
 public:
  virtual ~RowTaker() = default;
  // Whether it writes each line to a file or only copies it into memory:
  // writes hide some of the workers' reading and decoding (worker_policy.h).
  virtual Taker kind() const = 0;
  // Where line `line` may be sampled in place when the calling thread samples
  // it, holding the line's cells (and kRangeSlack bytes more when
  // has_slack()); nullptr for the loop's own row. Asked once per line.
  virtual uint8_t* Destination(int32_t /*line*/) { return nullptr; }
  virtual bool has_slack() const { return true; }
  // Takes line `line`, whose cells (as the file holds them) are at `cells`:
  // its Destination when the calling thread sampled it there, a worker's
  // row otherwise. A failure ends the loop with it.
  virtual Status Take(int32_t line, const uint8_t* cells) = 0;
};

// Where the bytes of a request's rows come from. The readers decode what
// their file holds; a source whose bytes must first be fetched (byte ranges
// over a network) fetches them here, a batch of distinct rows at a time,
// before the loop decodes that batch. A file of the file system is read
// where it lies: its positioned reads need nothing fetched.
class RowBytes {
 public:
  virtual ~RowBytes() = default;
  // The most distinct rows offered to one Fetch; 0 for all that are left.
  virtual int32_t RowsPerBatch() const { return 0; }
  // Makes the bytes of the first `*fetched` of `rows` (distinct, in the
  // order they are decoded) readable through the reader's file: the batch
  // the loop decodes next. The source chooses how many: all of them unless
  // it sets `*fetched` lower (at least 1); the rest are offered next.
  virtual Status Fetch(std::span<const int32_t> /*rows*/, size_t* /*fetched*/) {
    return Status::Ok();
  }
};

// A raster whose rows' bytes are fetched before they are decoded (byte
// ranges over a network): it opens a reader on the raster over its own file
// object, and then gives the row loop the RowBytes that fetch that reader's
// rows. One source serves one reader at a time.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // Opens `reader` on the raster `path`, as RasterReader::Open does.
  virtual Status Open(RasterReader& reader, const std::string& path) = 0;
  // The RowBytes for the rows of `reader`, opened by Open: nullptr when they
  // are read where they lie. Valid until the next Open.
  virtual Status Bytes(RasterReader& reader, RowBytes** bytes) = 0;
};

// What a caller adds around the calling thread's seeks: the host opens a
// raster without a row index again before it goes back to a row passed.
class RowHooks {
 public:
  virtual ~RowHooks() = default;
  virtual Status BeforeSeek(RasterReader& reader, int32_t row) = 0;
};

struct RowLoopOptions {
  int most_threads = 0;       // worker threads the loop may start
  RowBytes* bytes = nullptr;  // nullptr: the reader's file, read in place
  RowHooks* hooks = nullptr;
};

// Reads the rows of `request` through `reader` and hands its lines to
// `taker` in order. Returns the first failure, in the order of the lines,
// after which nothing is taken: the seek, the decode or the take that
// failed. `other_decodes` gets the rows decoded by readers other than
// `reader` (the workers' own).
Status ReadRows(RasterReader& reader, const RowRequest& request, RowTaker& taker,
                const RowLoopOptions& options, uint64_t* other_decodes);

}  // namespace omba

#endif  // OMBALIB_EXTRACT_ROW_LOOP_H_
