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
//
// The policy (how many workers, the ring's shape) is worker_policy.h, which
// this header brings along for the callers that need both.
#ifndef OMBALIB_EXTRACT_THREADED_ROWS_H_
#define OMBALIB_EXTRACT_THREADED_ROWS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "extract/worker_policy.h"
#include "port/status.h"
#include "reader/raster_reader.h"

namespace omba {

// Called on the calling thread with k = 0, 1, ... and the cells of rows[k]
// (the sampled columns, as the file holds them); a failure ends the work.
using TakeRow = std::function<Status(int32_t k, const uint8_t* cells)>;

// Samples `columns` (counted from 0) of each of `rows` on `threads` workers
// (from WorkerThreadsFor, at least 1) and hands them to `take` in order,
// through a ring of `shape` (RingShapeFor, or any other).
// `reader` is the calling thread's: through the row index it samples the
// first rows with it and the workers read through siblings of it; without
// one the single worker reads through it.
// Returns the first failure, in the order of `rows`, with nothing taken after
// it; nullopt when no thread could be started and nothing was done. A row
// whose reading ran out of memory, on a worker or on the calling thread, is
// kOutOfMemory at its place in that order. Throws whatever `take` throws,
// once the workers stopped.
// `other_decodes` gets the rows the siblings decoded.
std::optional<Status> ReadRowsOnWorkers(RasterReader& reader, const std::vector<int32_t>& columns,
                                        std::span<const int32_t> rows, int threads, RingShape shape,
                                        const TakeRow& take, uint64_t* other_decodes);

}  // namespace omba

#endif  // OMBALIB_EXTRACT_THREADED_ROWS_H_
