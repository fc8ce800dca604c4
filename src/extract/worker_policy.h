// How the rows of a request are shared out among worker threads: how many
// workers are worth starting, and the shape of the ring that hands their rows
// to the calling thread. Pure functions of plain numbers, which the reader
// and the request give (the overload taking a RasterReader gathers them);
// the mechanism that runs the workers is threaded_rows.h.
#ifndef OMBALIB_EXTRACT_WORKER_POLICY_H_
#define OMBALIB_EXTRACT_WORKER_POLICY_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace omba {

class RasterReader;

// What the calling thread does with the rows: writes them to a file, which
// hides some of their reading and decoding, or only copies them into memory.
enum class Taker { kWrites, kCopies };

// What the policy knows of a request's rows.
struct RowWork {
  int64_t rows = 0;                 // distinct source rows, in the order wanted
  bool reads_concurrently = false;  // the file takes reads from several threads
  bool through_index = false;       // the row index is loaded
  bool in_order = false;            // the rows ascend (a walk without the index)
  int64_t reads = 0;                // reads through the index the rows take...
  int64_t bytes = 0;                // ...and the bytes those reads bring
  int64_t items_per_row = 0;        // runs and literals a row holds; 0: not known
  Taker taker = Taker::kWrites;
  int64_t lines = 0;       // writes the taker makes...
  int64_t line_bytes = 0;  // ...of this many bytes each
  // What starting and joining a worker costs (ThreadStartCost()).
  std::chrono::microseconds thread_start{50};
};

// How many worker threads, at most `most`, are worth starting for `work`: 0
// when the caller should read the rows itself. Workers read only a file that
// takes reads from several threads; several share a raster through its row
// index, as many as the rows' reads and decoding keep busy, and without one
// a single worker takes the rows when they come in order.
int WorkerThreadsFor(const RowWork& work, int most);

// Whether the rows come many to a read, where their decoding is what workers
// share: then the items a row holds tell its cost.
bool RowsComeTogether(const RowWork& work);

// The same for `rows` (in the header's numbering) of `reader`, whose file and
// row index give the rest of RowWork; where the rows come together, a few of
// them are decoded first, by a sibling of `reader`, to count their items.
// REQUIRES: the row index loaded (LoadRowIndex).
int WorkerThreadsFor(const RasterReader& reader, std::span<const int32_t> rows, int most,
                     Taker taker = Taker::kWrites, int64_t lines = 0, int64_t line_bytes = 0);

// The ring between the workers and the calling thread: a worker claims up to
// `claim` rows at a time, the ring holds `slots` rows, and either side spins
// for `spin` before it sleeps (none: it sleeps at once). REQUIRES:
// 1 <= claim <= slots.
struct RingShape {
  int32_t claim;
  int32_t slots;
  std::chrono::microseconds spin;
};

// The ring for `rows` rows of `row_bytes` each on `threads` workers, in a
// process that may run on `processors`: where the workers and the calling
// thread outnumber them, neither side spins, as a spinning thread would
// hold the processor the one it waits for needs.
RingShape RingShapeFor(int32_t rows, int threads, size_t row_bytes, int processors);

}  // namespace omba

#endif  // OMBALIB_EXTRACT_WORKER_POLICY_H_
