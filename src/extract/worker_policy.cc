#include "extract/worker_policy.h"

#include <algorithm>

#include "port/threads.h"
#include "reader/raster_reader.h"

namespace omba {
namespace {

// Fewer rows than this per worker do not repay starting it, where that takes
// kThreadStart; a thread that costs more to start needs as many more rows.
constexpr int64_t kRowsPerWorker = 64;
constexpr std::chrono::microseconds kThreadStart{50};
// Rows that come at least this many to a read count as lying together.
constexpr int64_t kRowsPerRead = 4;
// A worker decodes about as many bytes of a row as are written in the time
// of the row's writes, and a write costs as much as that many bytes more
// (measured: 0.45 ns a byte decoded, 1.2 us and 0.55 ns a byte written).
constexpr int64_t kBytesPerWrite = 2 * 1024;
// A worker claims up to this many rows at a time, so that rows lying close
// together in the file still come in one read (the seek's look ahead).
constexpr int32_t kMostRowsPerClaim = 16;
// The ring holds at least two claims a worker, and as many rows more as fit
// in this many bytes: workers ahead of the writes then go on without waiting,
// and the rows are still in a processor's cache when they are written
// (measured: with a ring of 1 MiB a 1920 x 1080 window took 15 % longer than
// with one of 128 to 256 KiB).
constexpr int64_t kRingBytes = 256 * 1024;
// Decoding a row costs about 0.45 ns a byte and, beyond that, some ns an
// item (a run or a literal): one item costs as much as this many bytes
// (measured on the benchmark views: with 8 the class map's 1/16 window to
// 1080 x 1080 took 1.82 ms against 2.51 ms by bytes alone, its I/O floor
// 1.90 ms; with 12 its 1920 x 1080 window at 1:1 got a second worker and
// took 2.29 ms against 2.11 ms).
constexpr int64_t kBytesPerItem = 8;
// Rows decoded to count the items a row holds, spread over the request.
constexpr int kRowsCounted = 3;
// How long either side spins before it sleeps: a wake takes tens of
// microseconds on a virtual machine whose idle processors halt, much longer
// than the few rows either side would wait for.
constexpr std::chrono::microseconds kSpin{200};

// Keeps nothing but the number of items of a row, in both streams.
struct ItemCountSink {
  int64_t items = 0;
  template <int kStream>
  void Run(int32_t, int32_t, uint8_t) {
    ++items;
  }
  template <int kStream>
  void Literal(int32_t, int32_t, const uint8_t*, int32_t) {
    ++items;
  }
};

// The items a row of `rows` holds, on average over kRowsCounted of them
// decoded by a sibling of `reader`, whose own position then stays; 0 when
// one does not decode (the row loop then tells why).
int64_t ItemsPerRow(const RasterReader& reader, std::span<const int32_t> rows) {
  RasterReader sibling;
  sibling.OpenSibling(reader);
  int64_t items = 0;
  for (int i = 0; i < kRowsCounted; ++i) {
    const int32_t row = rows[rows.size() * static_cast<size_t>(2 * i + 1) / (2 * kRowsCounted)];
    ItemCountSink sink;
    if (!sibling.SeekRow(row).ok() || !sibling.ReadNextRow(sink).ok()) return 0;
    items += sink.items;
  }
  return items / kRowsCounted;
}

// The rows a worker must have to repay its start.
int64_t RowsPerWorker(std::chrono::microseconds thread_start) {
  return kRowsPerWorker * std::max(thread_start, kThreadStart).count() / kThreadStart.count();
}

}  // namespace

bool RowsComeTogether(const RowWork& work) { return work.reads * kRowsPerRead <= work.rows; }

int WorkerThreadsFor(const RowWork& work, int most) {
  const int64_t n = work.rows;
  const auto worth =
      static_cast<int>(std::min<int64_t>(most, n / RowsPerWorker(work.thread_start)));
  // A file that takes reads from one thread only may share more with the
  // calling thread's writes than the reads (a test's Env counting both).
  if (worth < 1 || !work.reads_concurrently) return 0;
  if (!work.through_index) return work.in_order ? 1 : 0;
  // Rows that lie apart cost a read each, which several workers share out.
  // Rows that come many to a read (a window at full size or enlarged) cost
  // little more than their decoding and the copying of what the reads bring,
  // which grow with the bytes the reads bring for each row and the items
  // they hold.
  if (!RowsComeTogether(work)) return worth;
  const int64_t per_row = work.bytes / n + work.items_per_row * kBytesPerItem;
  // A taker that writes keeps one worker busy whatever the rows, and as many
  // more as decode a row in less time than its writes take: past that, more
  // workers only wait for room to put their rows. One that only copies
  // hides nothing of a row's reading and decoding, and gains only from
  // workers that share it out.
  if (work.taker == Taker::kWrites) {
    const int64_t writes = work.lines * (kBytesPerWrite + work.line_bytes) / n;
    return static_cast<int>(
        std::min<int64_t>(per_row / std::max(writes, kBytesPerWrite) + 1, worth));
  }
  return static_cast<int>(std::min<int64_t>(per_row / (kBytesPerWrite / 2), worth));
}

int WorkerThreadsFor(const RasterReader& reader, std::span<const int32_t> rows, int most,
                     Taker taker, int64_t lines, int64_t line_bytes) {
  RowWork work{.rows = std::ssize(rows),
               .reads_concurrently = reader.file_reads_concurrently(),
               .through_index = reader.has_row_index(),
               .in_order = std::is_sorted(rows.begin(), rows.end()),
               .taker = taker,
               .lines = lines,
               .line_bytes = line_bytes,
               .thread_start = ThreadStartCost()};
  if (work.through_index && work.reads_concurrently) {
    const RasterReader::RowReads reads = reader.ReadsThroughIndex(rows);
    work.reads = reads.reads;
    work.bytes = reads.bytes;
    // Only an 8-bit row's items are counted. A 16-bit row's low bytes are
    // short runs and literals whose items decode for less than kBytesPerItem
    // each: counted, they gave the elevation's windows whose rows lie
    // together four workers instead of two, and made them 17 to 30 % slower
    // (compare_before_after.py views, on a quiet machine).
    if (RowsComeTogether(work) && work.rows >= RowsPerWorker(work.thread_start) && most > 0 &&
        !reader.sixteen_bit()) {
      work.items_per_row = ItemsPerRow(reader, rows);
    }
  }
  return WorkerThreadsFor(work, most);
}

RingShape RingShapeFor(int32_t rows, int threads, size_t row_bytes, int processors) {
  const int32_t claim = std::clamp<int32_t>(rows / (threads * 8), 1, kMostRowsPerClaim);
  // Two claims a worker, or as many rows as kRingBytes hold.
  const int64_t budget = std::min<int64_t>(rows, kRingBytes / static_cast<int64_t>(row_bytes + 1));
  const auto slots = static_cast<int32_t>(std::max<int64_t>(2 * threads * claim, budget));
  const bool fit = threads + 1 <= processors;
  return {.claim = claim, .slots = slots, .spin = fit ? kSpin : std::chrono::microseconds(0)};
}

}  // namespace omba
