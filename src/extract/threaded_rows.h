// Source rows read and sampled on worker threads: each distinct source row an
// output needs is sampled by one of a few readers of the raster, each on a
// thread of its own, and handed back in order to the calling thread, which
// writes or copies it (and samples the first rows itself while the workers
// start). The system calls and the decoding of a view's rows then overlap,
// one another's and those of its writes.
//
// The rows handed back are those the calling thread would have read itself,
// and a failure comes back exactly where it would have stopped: at the first
// row, in order, that failed to seek, decode or be taken.
#ifndef OMBALIB_EXTRACT_THREADED_ROWS_H_
#define OMBALIB_EXTRACT_THREADED_ROWS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "port/status.h"
#include "reader/raster_reader.h"

namespace omba {

// How many worker threads, at most `most`, are worth starting for `rows`
// (distinct source rows in the header's numbering, in the order wanted) of
// `reader`: 0 when the caller should read them itself. Workers read only a
// file that takes reads from several threads; several share a raster
// through its row index, as many as the rows' reads and decoding keep busy,
// and without one a single worker takes the rows when they come in order.
// `taker` says what the calling thread does with the rows: writes them to a
// file, `lines` writes of `line_bytes` each (a row may serve several lines),
// which hide some of their reading and decoding, or only copies them into
// memory. REQUIRES: the row index loaded (LoadRowIndex).
enum class Taker { kWrites, kCopies };
int WorkerThreadsFor(const RasterReader& reader, std::span<const int32_t> rows, int most,
                     Taker taker = Taker::kWrites, int64_t lines = 0, int64_t line_bytes = 0);

// Called on the calling thread with k = 0, 1, ... and the cells of rows[k]
// (the sampled columns, as the file holds them); a failure ends the work.
using TakeRow = std::function<Status(int32_t k, const uint8_t* cells)>;

// Samples `columns` (counted from 0) of each of `rows` on `threads` workers
// (from WorkerThreadsFor, at least 1) and hands them to `take` in order.
// `reader` is the calling thread's: through the row index it samples the
// first rows with it and the workers read through siblings of it; without
// one the single worker reads through it.
// Returns the first failure, in the order of `rows`, with nothing taken after
// it; nullopt when no thread could be started and nothing was done. Throws
// std::bad_alloc where reading the rows on the calling thread would have.
// `other_decodes` gets the rows the siblings decoded.
std::optional<Status> SampleRowsOnThreads(RasterReader& reader, const std::vector<int32_t>& columns,
                                          std::span<const int32_t> rows, int threads,
                                          const TakeRow& take, uint64_t* other_decodes);

}  // namespace omba

#endif  // OMBALIB_EXTRACT_THREADED_ROWS_H_
