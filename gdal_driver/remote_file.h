// Rows over a network: a raster under /vsicurl/, /vsis3/ or another of GDAL's
// network file systems is read as the byte ranges of the rows a read
// samples, fetched a batch at a time with one VSIFReadMultiRangeL, and
// decoded from memory by the readers (the worker threads' too).
//
// - RemoteFile is the reader's file: fetched bytes from memory, anything
//   else (the header's first chunk, the row index, a raster without one) through
//   VSI.
// - RemoteRows is the row loop's RowBytes over a RemoteFile: it plans the
//   ranges (range_plan.h), takes what the process's cache holds
//   (row_byte_cache.h) and sends as many ranges as the process's
//   connections allow (connection_budget.h).
#ifndef OMBALIB_GDAL_DRIVER_REMOTE_FILE_H_
#define OMBALIB_GDAL_DRIVER_REMOTE_FILE_H_

#include <cpl_vsi.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extract/row_loop.h"
#include "format/row_index.h"
#include "port/env.h"
#include "port/status.h"
#include "port/thread_annotations.h"
#include "port/threads.h"
#include "range_plan.h"
#include "row_byte_cache.h"

namespace omba::gdal {

// Whether `path` lies on one of GDAL's network file systems, whose reads of
// several ranges at once go out in parallel.
bool IsRemote(const std::string& path);

// The time a view may spend on failed attempts and the waits between them,
// from its first failure: (GDAL_HTTP_MAX_RETRY + 1) times GDAL_HTTP_TIMEOUT
// and the longest waits, so that a dead or stalled server fails the view in
// bounded time however many batches it has. Without a timeout only the
// attempts per range bound it. It also holds the view's limit of ranges a
// call, so that one fault costs few ranges in every batch after it.
class RetryBudget {
 public:
  // `server` (ServerOf a file) is the one whose call limit the view starts
  // from and leaves behind: the limit outlives the view, so that the next view of a
  // server that failed lately does not lose half a batch to its first fault.
  explicit RetryBudget(const RemoteLink& link, std::string server = "");
  // Whether a wait of `seconds` before another attempt still fits.
  bool Allows(double seconds);

  // How many of `ranges` to send in one VSIFReadMultiRangeL: all of them
  // until the server meets a failure; from then on the call limit, a few
  // ranges after each call that loses some, growing back by a range on each
  // call that loses none once the server has answered some hundreds of
  // ranges with none failed, until it holds a whole batch again. GDAL drops
  // every range of a call behind its first failed request, so the ranges a
  // fault costs are about half a call; the lanes send the short calls at
  // once.
  size_t CallLimit(size_t ranges) const;
  void Lost(size_t sent);   // a call of `sent` ranges lost some behind a failure
  void Failed();            // a call lost none, but one of its ranges failed
  void Clean(size_t sent);  // a call of `sent` ranges came back whole

 private:
  void Keep();

  const RemoteLink link_;
  const std::string server_;  // empty: the limit is this budget's alone
  size_t call_limit_ = 0;     // 0 for none: no failure lately
  size_t calm_ = 0;           // ranges answered since one last failed
  bool started_ = false;
  double limit_ = -1;  // seconds, -1 for none
  std::chrono::steady_clock::time_point first_failure_;
};

// The reader's file over a VSI handle on the network. Reads of the bytes
// pinned (those fetched for the rows being decoded, and the first chunk read
// at the open) come from memory and may run on several threads; any other
// read goes through VSI, one at a time.
class RemoteFile final : public omba::RandomAccessFile {
 public:
  // Takes over `fp`, open for reading `path`; `start` holds the file's
  // first bytes when the caller has them already. GDAL's network file
  // systems read a file's first chunk (CPL_VSIL_CURL_CHUNK_SIZE) to identify
  // it: those bytes are taken from GDAL at no cost, and kept.
  RemoteFile(VSILFILE* fp, std::string path, std::span<const uint8_t> start);
  ~RemoteFile() override;

  omba::Status Read(int64_t offset, int32_t n, uint8_t* dst, int32_t* got) override;
  omba::Status Size(int64_t* size) override;
  bool ReadsConcurrently() const override { return true; }
  // Each read not in memory is a request: the rows a read needs are fetched
  // first, and the reader reads no byte more.
  bool ReadsAhead() const override { return false; }
  omba::Status Close() override;

  const std::string& path() const { return path_; }
  // The cache's name for this file: its path with the size and date the
  // server gave at the open, so that a replaced file is never served from
  // the old one's bytes; without a date, a name no other file object has.
  std::string CacheKey();
  // Whether [from, to) is in memory.
  bool Cached(int64_t from, int64_t to) const;
  // Whether it is in the bytes kept for the file's life: its first bytes,
  // or all of them from a server that ignores byte ranges.
  bool Kept(int64_t from, int64_t to) const {
    return first_.Holds(from, to) || whole_.Holds(from, to);
  }
  // Pins the bytes for the next rows decoded, in place of the last ones.
  // REQUIRES: no read is running.
  void Pin(std::vector<Extent> extents);
  // Fetches `ranges` in calls of VSIFReadMultiRangeL, at most a lane's
  // share of link.most_ranges each, dealt to the lanes of the process's
  // FetchPool (on this thread when it has none), and each range that fails
  // for a reason that may pass (no answer, a short body, 408, 429, 500, 502
  // to 504) again, on its own, after GDAL_HTTP_RETRY_DELAY doubling with
  // jitter, up to GDAL_HTTP_MAX_RETRY more times and within `budget` (one
  // of its own when null). Any other failure ends it at once. A call that
  // soon gets no answer at all on a lane, whose kept connections the server
  // may have closed, goes out again at once on that lane renewed
  // (FetchPool::Renew), as no attempt, twice a fetch at most. A server that
  // ignores byte ranges has the file read whole, once. A failure names the
  // file, the bytes and the last reason.
  // REQUIRES: no read is running; without lanes, the calling thread was
  // granted as many ranges (a single range's two halves, back to back, are
  // one request).
  omba::Status Fetch(std::span<const ByteRange> ranges, const RemoteLink& link,
                     std::vector<Extent>* fetched, RetryBudget* budget = nullptr);

 private:
  const Extent* CachedExtent(int64_t from, int64_t to) const;
  std::optional<Extent> WholeFile() const;
  // Reads the whole file into whole_, with a warning.
  omba::Status ReadWhole();
  // Lane `lane`'s own handle on the file, opened on first use: a VSI
  // handle keeps a position and the state of its requests, so no two
  // threads share one.
  VSILFILE* LaneHandle(int lane);
  void CloseLanes();

  Mutex mu_;  // the VSI handle keeps one position
  VSILFILE* fp_ GUARDED_BY(mu_);
  const std::string path_;
  const std::string server_;  // ServerOf the path
  Mutex lanes_mu_;
  std::map<int, VSILFILE*> lane_handles_ GUARDED_BY(lanes_mu_);
  int64_t size_ GUARDED_BY(mu_) = -1;
  std::string cache_key_ GUARDED_BY(mu_);
  Extent first_;                // the file's first bytes: set once, when made, so read unlocked
  Extent whole_;                // the whole file, from a server that ignores byte ranges
  std::vector<Extent> pinned_;  // sorted by start, none inside another; changed only between reads
};

// How many calls of its share of the ranges in flight each lane sends in
// one batch, each as soon as the one before is back. A batch of only the
// ranges in flight waits for its slowest lane, then for the decode of its
// rows, and leaves the link idle for the next batch's round trip. The
// connections stay those of the ranges in flight. The ranges past those in
// flight join a batch only while it holds less than kBatchBytes, so that a
// batch of a wide raster's rows (256 rows of a wide 16-bit raster are some
// tens of megabytes) keeps no more in memory than its ranges in flight.
inline constexpr size_t kCallsALane = 8;
inline constexpr int64_t kBatchBytes = int64_t{16} << 20;

// The row loop's RowBytes for a raster with a row index over a RemoteFile:
// each Fetch takes the rows the cache holds from it, fetches the others in
// one batch of at most most_ranges ranges (on the lanes, up to kCallsALane
// times as many within kBatchBytes), and fetches as many of the rows
// offered as those hold.
class RemoteRows final : public omba::RowBytes {
 public:
  RemoteRows(RemoteFile& file, const omba::RowIndex& index, int32_t first_row, RowByteCache& cache);

  omba::Status Fetch(std::span<const int32_t> rows, size_t* fetched) override;

 private:
  // The bytes the reader reads for row `row` (the header's numbering).
  ByteRange RangeOf(int32_t row) const;

  RemoteFile& file_;
  const omba::RowIndex& index_;
  const int32_t first_row_;
  RowByteCache& cache_;
  const std::string server_;  // ServerOf the file: where its connections go
  const RemoteLink link_;
  RetryBudget budget_;  // for the view this source serves
};

}  // namespace omba::gdal

#endif  // OMBALIB_GDAL_DRIVER_REMOTE_FILE_H_
