// Rows over a network: a raster under /vsicurl/, /vsis3/ or another of GDAL's
// network file systems is read as the byte ranges of the rows a read
// samples, fetched a batch at a time with one VSIFReadMultiRangeL, and
// decoded from memory by the readers (the worker threads' too).
//
// - RemoteLink is the cost model's view of the link, from config options
//   (docs/remote.md names them and their defaults).
// - PlanRanges merges the wanted ranges where the model says a merged range
//   is quicker than another one.
// - RowByteCache keeps fetched bytes for the whole process, bounded, so a
//   pan or zoom over rows already fetched makes no request.
// - ConnectionBudget bounds the connections the process's batches leave
//   open, however many threads read.
// - RemoteFile is the reader's file: brought bytes from memory, anything
//   else (the header's window, the row index, a raster without one) through
//   VSI as before.
// - RemoteRows is the row loop's RowBytes over a RemoteFile.
#ifndef OMBALIB_GDAL_DRIVER_REMOTE_ROWS_H_
#define OMBALIB_GDAL_DRIVER_REMOTE_ROWS_H_

#include <cpl_vsi.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "extract/row_loop.h"
#include "format/row_index.h"
#include "port/env.h"
#include "port/status.h"
#include "port/threads.h"

namespace omba::gdal {

// Whether `path` lies on one of GDAL's network file systems, whose reads of
// several ranges at once go out in parallel.
bool IsRemote(const std::string& path);

// What a batch of ranges costs: a round trip, then its bytes at the link's
// rate. At most `most_ranges` ranges go out in one batch, so that the
// connections they open stay well inside the default limit of open files.
struct RemoteLink {
  double round_trip = 0.050;       // seconds: OMBA_REMOTE_ROUND_TRIP_MS
  double bytes_per_second = 25e6;  // OMBA_REMOTE_MB_PER_SECOND
  int most_ranges = 256;           // OMBA_REMOTE_MAX_RANGES
  int64_t cache_bytes = 64 << 20;  // OMBA_REMOTE_CACHE_MB, for the process
  int retries = 0;                 // GDAL_HTTP_MAX_RETRY
  double retry_delay = 30;         // seconds: GDAL_HTTP_RETRY_DELAY

  static RemoteLink FromConfig();
};

// A half-open range of file offsets.
struct ByteRange {
  int64_t start = 0;
  int64_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// What a range costs beyond its bytes and its batch's round trip: GDAL sets
// up a request for each, about a quarter of a millisecond of the client's
// own time (measured over loopback with no delay: 1031 ranges took 0.27 s
// where their bytes took none). Two ranges whose gap takes less than that
// at the link's rate are fetched as one.
inline constexpr double kRangeCost = 0.25e-3;  // seconds

// A range this long or longer goes out in pieces of at least kPiece bytes,
// cut between rows, while the batch has room for them, at most kMorePieces
// more ranges in all: many links give each connection its own share of
// speed, and on one shared by all the pieces cost no more than their
// requests. Few, because GDAL keeps each connection a batch opened for the
// thread that opened it, and a thread per dataset reading whole blocks
// would otherwise keep most_ranges connections each.
inline constexpr int64_t kPiece = 256 * 1024;
inline constexpr size_t kMorePieces = 7;

// The ranges to fetch for `wanted` (each a row's), sorted and merged:
// overlapping ones, and those whose gap costs less than a range, always;
// then, of the batches of most_ranges ranges that could bring them, the
// count whose round trips and merged gaps cost least, merging the smallest
// gaps to reach it; then the long ones cut in pieces.
std::vector<ByteRange> PlanRanges(std::vector<ByteRange> wanted, const RemoteLink& link);

// Fetched bytes: `bytes` hold the file's bytes from offset `start`.
struct Extent {
  int64_t start = 0;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  int64_t end() const { return start + static_cast<int64_t>(bytes->size()); }
  bool Holds(int64_t from, int64_t to) const { return bytes && from >= start && to <= end(); }
};

// The bytes fetched by every dataset of the process, least recently used
// dropped first once they pass the capacity. Safe from any thread: each
// dataset of rioxarray's dataset per thread shares it.
class RowByteCache {
 public:
  static RowByteCache& Shared();

  // An extent of file `key` that holds [from, to), now the most recently used.
  std::optional<Extent> Find(const std::string& key, int64_t from, int64_t to);
  void Add(const std::string& key, const Extent& extent);
  void SetCapacity(int64_t bytes);
  int64_t bytes_held();

 private:
  struct Entry {
    std::string key;
    Extent extent;
  };
  using Position = std::list<Entry>::iterator;
  void DropOverCapacity();  // REQUIRES: mu_ held

  Mutex mu_;                 // guards everything below
  std::list<Entry> recent_;  // most recently used first
  std::map<std::pair<std::string, int64_t>, Position> by_start_;
  int64_t held_ = 0;
  int64_t capacity_ = 64 << 20;
};

// The connections GDAL keeps for the process. Each thread has its own pool
// of connections, which holds those its largest batch opened until the
// thread ends: a dataset per thread (rioxarray's), each reading a view of
// a thousand rows, would otherwise pass the usual limit of 1024 open files
// at four threads. A batch asks for its ranges; a thread is granted what it
// holds already, and more while the process holds fewer than `capacity`,
// and at least `least` whatever the others hold. What a thread held is
// given back when it ends.
class ConnectionBudget {
 public:
  static constexpr int kCapacity = 512;
  static constexpr int kLeast = 8;
  explicit ConnectionBudget(int capacity = kCapacity, int least = kLeast);
  static ConnectionBudget& Shared();

  // The ranges the calling thread may have in flight in a batch that would
  // have `wanted`.
  int Grant(int wanted);
  // The connections counted as held by every thread.
  int held();

 private:
  struct State {
    State(int c, int l) : capacity(c), least(l) {}
    Mutex mu;  // guards held
    int held = 0;
    const int capacity;
    const int least;
  };
  struct ThreadShare;
  std::shared_ptr<State> state_;
};

// The reader's file over a VSI handle on the network. Reads of the bytes
// held (those brought for the rows being decoded, and the first window read
// at the open) come from memory and may run on several threads; any other
// read goes through VSI, one at a time.
class RemoteFile final : public omba::RandomAccessFile {
 public:
  // Takes over `fp`, open for reading `path`; `start` holds the file's
  // first bytes when the caller has them already. GDAL's network file
  // systems read a file's first chunk (CPL_VSIL_CURL_CHUNK_SIZE) to identify
  // it: those bytes are taken from GDAL at no cost, and held.
  RemoteFile(VSILFILE* fp, std::string path, std::span<const uint8_t> start);
  ~RemoteFile() override;

  omba::Status Read(int64_t offset, int32_t n, uint8_t* dst, int32_t* got) override;
  omba::Status Size(int64_t* size) override;
  bool ReadsConcurrently() const override { return true; }
  // Each read not held is a request: the rows a read needs are brought
  // first, and the reader reads no byte more.
  bool ReadsAhead() const override { return false; }
  omba::Status Close() override;

  const std::string& path() const { return path_; }
  // The cache's name for this file: its path and size, so that a file
  // replaced by another of a different size is not served from the old.
  std::string CacheKey();
  // Whether [from, to) is in memory.
  bool Holds(int64_t from, int64_t to) const;
  // Whether it is in the file's first bytes, held for the file's life.
  bool HoldsFromStart(int64_t from, int64_t to) const { return first_.Holds(from, to); }
  // The bytes held for the next rows decoded, in place of the last ones.
  // REQUIRES: no read is running.
  void Hold(std::vector<Extent> extents);
  // Fetches `ranges` with one VSIFReadMultiRangeL, retried as
  // GDAL_HTTP_MAX_RETRY says; a failure names the file. REQUIRES: the
  // calling thread was granted as many ranges, and one more when there is
  // one (a single range goes out as two halves).
  omba::Status Fetch(std::span<const ByteRange> ranges, const RemoteLink& link,
                     std::vector<Extent>* fetched);

 private:
  const Extent* Holding(int64_t from, int64_t to) const;

  Mutex mu_;  // guards fp_: the VSI handle keeps one position
  VSILFILE* fp_;
  const std::string path_;
  int64_t size_ = -1;
  Extent first_;              // the file's first bytes: set once, when made, so read unlocked
  std::vector<Extent> held_;  // sorted by start
};

// The row loop's RowBytes for a raster with a row index over a RemoteFile:
// each Bring takes the rows the cache holds from it, fetches the others in
// one batch of at most most_ranges ranges, and brings as many of the rows
// offered as those hold.
class RemoteRows final : public omba::RowBytes {
 public:
  RemoteRows(RemoteFile& file, const omba::RowIndex& index, int32_t first_row, RowByteCache& cache);

  omba::Status Bring(std::span<const int32_t> rows, size_t* brought) override;

 private:
  // The bytes the reader reads for row `row` (the header's numbering).
  ByteRange RangeOf(int32_t row) const;

  RemoteFile& file_;
  const omba::RowIndex& index_;
  const int32_t first_row_;
  RowByteCache& cache_;
  const RemoteLink link_;
};

}  // namespace omba::gdal

#endif  // OMBALIB_GDAL_DRIVER_REMOTE_ROWS_H_
