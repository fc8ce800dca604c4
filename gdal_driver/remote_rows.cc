#include "remote_rows.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_multiproc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "format/raster_header.h"

namespace omba::gdal {
namespace {

double ConfigNumber(const char* name, double fallback, double lowest, double highest) {
  const char* value = CPLGetConfigOption(name, nullptr);
  if (value == nullptr) return fallback;
  const double number = CPLAtof(value);
  return std::isfinite(number) ? std::clamp(number, lowest, highest) : fallback;
}

// `planned` with each range of 2 kPiece or more cut between the rows of
// `wanted` (sorted) into pieces of kPiece or more, the longest first, while
// the last batch of `per_batch` ranges has room, kMorePieces at most.
// Pieces that would lie back to back overlap by a byte, or GDAL would join
// them into one request again.
std::vector<ByteRange> CutInPieces(const std::vector<ByteRange>& planned,
                                   const std::vector<ByteRange>& wanted, size_t per_batch) {
  if (planned.empty()) return planned;
  const size_t in_last_batch = (planned.size() - 1) % per_batch + 1;
  size_t room = std::min(per_batch - in_last_batch, kMorePieces);
  if (room == 0) return planned;
  std::vector<size_t> longest(planned.size());
  std::iota(longest.begin(), longest.end(), size_t{0});
  const auto length = [&](size_t i) { return planned[i].end - planned[i].start; };
  std::stable_sort(longest.begin(), longest.end(),
                   [&](size_t a, size_t b) { return length(a) > length(b); });
  std::vector<std::vector<ByteRange>> pieces(planned.size());
  for (size_t i : longest) {
    if (room == 0 || length(i) < 2 * kPiece) break;
    const ByteRange& p = planned[i];
    const auto most = static_cast<size_t>(length(i) / kPiece);
    const size_t count = std::min(most, room + 1);
    const int64_t each = length(i) / static_cast<int64_t>(count);
    std::vector<ByteRange>& cut = pieces[i];
    cut.push_back({p.start, p.start});
    auto w = std::lower_bound(wanted.begin(), wanted.end(), p.start,
                              [](const ByteRange& r, int64_t at) { return r.start < at; });
    for (; w != wanted.end() && w->start < p.end; ++w) {
      if (cut.size() < count && cut.back().end - cut.back().start >= each) {
        // A row's range starts at its 128-byte record, often inside the
        // row before: such pieces overlap already.
        const int64_t from = w->start == cut.back().end ? w->start - 1 : w->start;
        cut.push_back({from, w->end});
      } else {
        cut.back().end = std::max(cut.back().end, w->end);
      }
    }
    cut.back().end = p.end;
    room -= cut.size() - 1;
  }
  std::vector<ByteRange> out;
  for (size_t i = 0; i < planned.size(); ++i) {
    if (pieces[i].empty()) {
      out.push_back(planned[i]);
    } else {
      out.insert(out.end(), pieces[i].begin(), pieces[i].end());
    }
  }
  return out;
}

// Rows of a request lie kilobytes apart at most a screen's worth of rows:
// a few of the cache's entries before the one found are looked at, where an
// earlier, longer range may hold the bytes asked for.
constexpr int kEntriesLookedBack = 8;

}  // namespace

bool IsRemote(const std::string& path) {
  return STARTS_WITH(path.c_str(), "/vsi") && VSIHasOptimizedReadMultiRange(path.c_str()) != 0;
}

RemoteLink RemoteLink::FromConfig() {
  RemoteLink link;
  link.round_trip = ConfigNumber("OMBA_REMOTE_ROUND_TRIP_MS", 50, 0, 60000) / 1000;
  link.bytes_per_second = ConfigNumber("OMBA_REMOTE_MB_PER_SECOND", 25, 0.001, 1e6) * 1e6;
  link.most_ranges = static_cast<int>(ConfigNumber("OMBA_REMOTE_MAX_RANGES", 256, 1, 1000));
  link.cache_bytes =
      static_cast<int64_t>(ConfigNumber("OMBA_REMOTE_CACHE_MB", 64, 0, 1 << 20) * (1 << 20));
  link.retries = static_cast<int>(ConfigNumber("GDAL_HTTP_MAX_RETRY", 0, 0, 100));
  link.retry_delay = ConfigNumber("GDAL_HTTP_RETRY_DELAY", 30, 0, 3600);
  return link;
}

std::vector<ByteRange> PlanRanges(std::vector<ByteRange> wanted, const RemoteLink& link) {
  std::sort(wanted.begin(), wanted.end(), [](const ByteRange& a, const ByteRange& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  const auto joined_gap = static_cast<int64_t>(kRangeCost * link.bytes_per_second);
  std::vector<ByteRange> joined;
  for (const ByteRange& r : wanted) {
    if (!joined.empty() && r.start - joined.back().end <= joined_gap) {
      joined.back().end = std::max(joined.back().end, r.end);
    } else {
      joined.push_back(r);
    }
  }
  const size_t n = joined.size();
  const size_t per_batch = static_cast<size_t>(std::max(1, link.most_ranges));
  // Within one batch a merged gap only adds bytes: the ranges go out
  // together, and a round trip is paid once whatever their number.
  if (n <= per_batch) return CutInPieces(joined, wanted, per_batch);
  std::vector<size_t> by_gap(n - 1);
  std::iota(by_gap.begin(), by_gap.end(), size_t{0});
  const auto gap = [&](size_t i) { return joined[i + 1].start - joined[i].end; };
  std::stable_sort(by_gap.begin(), by_gap.end(),
                   [&](size_t a, size_t b) { return gap(a) < gap(b); });
  // Each batch fewer saves a round trip and costs the smallest gaps that
  // must be merged for the ranges to fit in one batch less.
  size_t batches = (n + per_batch - 1) / per_batch;
  // A range's own cost is not counted here: GDAL sets up the requests of a
  // batch while the round trip goes on.
  const auto cost_of = [&](size_t b, double merged_bytes) {
    return static_cast<double>(b) * link.round_trip + merged_bytes / link.bytes_per_second;
  };
  double best = cost_of(batches, 0);
  size_t merges = 0;
  double merged_bytes = 0;
  size_t counted = 0;
  for (size_t b = batches - 1; b >= 1; --b) {
    const size_t needed = n - b * per_batch;
    for (; counted < needed; ++counted) merged_bytes += static_cast<double>(gap(by_gap[counted]));
    const double cost = cost_of(b, merged_bytes);
    if (cost < best) best = cost, merges = needed;
  }
  std::vector<bool> merge(n - 1, false);
  for (size_t k = 0; k < merges; ++k) merge[by_gap[k]] = true;
  std::vector<ByteRange> planned{joined[0]};
  for (size_t i = 1; i < n; ++i) {
    if (merge[i - 1]) {
      planned.back().end = joined[i].end;
    } else {
      planned.push_back(joined[i]);
    }
  }
  return CutInPieces(planned, wanted, per_batch);
}

// --- The cache -------------------------------------------------------------

RowByteCache& RowByteCache::Shared() {
  // Never destroyed: datasets closed at exit may still look in it.
  static RowByteCache* const cache = new RowByteCache;
  return *cache;
}

std::optional<Extent> RowByteCache::Find(const std::string& key, int64_t from, int64_t to) {
  MutexLock lock(mu_);
  auto it = by_start_.upper_bound({key, from});
  for (int looked = 0; looked < kEntriesLookedBack && it != by_start_.begin(); ++looked) {
    --it;
    if (it->first.first != key) break;
    if (it->second->extent.Holds(from, to)) {
      recent_.splice(recent_.begin(), recent_, it->second);
      return it->second->extent;
    }
  }
  return std::nullopt;
}

void RowByteCache::Add(const std::string& key, const Extent& extent) {
  MutexLock lock(mu_);
  const auto size = static_cast<int64_t>(extent.bytes->size());
  if (size > capacity_) return;
  const auto at = by_start_.find({key, extent.start});
  if (at != by_start_.end()) {
    if (at->second->extent.end() >= extent.end()) return;
    held_ -= static_cast<int64_t>(at->second->extent.bytes->size());
    recent_.erase(at->second);
    by_start_.erase(at);
  }
  recent_.push_front({key, extent});
  by_start_[{key, extent.start}] = recent_.begin();
  held_ += size;
  DropOverCapacity();
}

void RowByteCache::SetCapacity(int64_t bytes) {
  MutexLock lock(mu_);
  capacity_ = bytes;
  DropOverCapacity();
}

int64_t RowByteCache::bytes_held() {
  MutexLock lock(mu_);
  return held_;
}

void RowByteCache::DropOverCapacity() {
  while (held_ > capacity_ && !recent_.empty()) {
    const Entry& last = recent_.back();
    held_ -= static_cast<int64_t>(last.extent.bytes->size());
    by_start_.erase({last.key, last.extent.start});
    recent_.pop_back();
  }
}

// --- The connections ---------------------------------------------------------

// What the calling thread holds of each budget it was granted from, given
// back when the thread ends (unless the budget has gone first).
struct ConnectionBudget::ThreadShare {
  std::vector<std::pair<std::weak_ptr<State>, int>> held;
  ~ThreadShare() {
    for (auto& [budget, count] : held) {
      if (std::shared_ptr<State> state = budget.lock()) {
        MutexLock lock(state->mu);
        state->held -= count;
      }
    }
  }
  int& Of(const std::shared_ptr<State>& state) {
    for (auto& [budget, count] : held) {
      if (!budget.owner_before(state) && !state.owner_before(budget)) return count;
    }
    return held.emplace_back(state, 0).second;
  }
};

ConnectionBudget::ConnectionBudget(int capacity, int least)
    : state_(std::make_shared<State>(capacity, least)) {}

ConnectionBudget& ConnectionBudget::Shared() {
  // Never destroyed: threads that end at exit give back to it.
  static ConnectionBudget* const budget = new ConnectionBudget;
  return *budget;
}

int ConnectionBudget::Grant(int wanted) {
  thread_local ThreadShare share;
  int& mine = share.Of(state_);
  if (wanted <= mine) return wanted;
  MutexLock lock(state_->mu);
  const int room = std::max(0, state_->capacity - state_->held);
  const int granted =
      std::max(mine + std::min(room, wanted - mine), std::min(wanted, state_->least));
  if (granted > mine) {
    state_->held += granted - mine;
    mine = granted;
  }
  return granted;
}

int ConnectionBudget::held() {
  MutexLock lock(state_->mu);
  return state_->held;
}

// --- The file ----------------------------------------------------------------

RemoteFile::RemoteFile(VSILFILE* fp, std::string path, std::span<const uint8_t> start)
    : fp_(fp), path_(std::move(path)) {
  if (!start.empty()) {
    first_ = {0, std::make_shared<const std::vector<uint8_t>>(start.begin(), start.end())};
  }
  const auto chunk = static_cast<size_t>(
      ConfigNumber("CPL_VSIL_CURL_CHUNK_SIZE", 16384, 0, 10 << 20) / 1024 * 1024);
  if (fp_ != nullptr && chunk > start.size() && VSIFSeekL(fp_, 0, SEEK_SET) == 0) {
    auto bytes = std::make_shared<std::vector<uint8_t>>(chunk);
    bytes->resize(VSIFReadL(bytes->data(), 1, chunk, fp_));
    if (bytes->size() > start.size()) first_ = {0, std::move(bytes)};
  }
}

RemoteFile::~RemoteFile() {
  MutexLock lock(mu_);
  if (fp_ != nullptr) VSIFCloseL(fp_);
}

const Extent* RemoteFile::Holding(int64_t from, int64_t to) const {
  if (first_.Holds(from, to)) return &first_;
  auto it = std::upper_bound(held_.begin(), held_.end(), from,
                             [](int64_t at, const Extent& e) { return at < e.start; });
  // Extents may overlap: a few before the last that starts in time.
  for (int looked = 0; looked < kEntriesLookedBack && it != held_.begin(); ++looked) {
    --it;
    if (it->Holds(from, to)) return &*it;
  }
  return nullptr;
}

bool RemoteFile::Holds(int64_t from, int64_t to) const { return Holding(from, to) != nullptr; }

omba::Status RemoteFile::Read(int64_t offset, int32_t n, uint8_t* dst, int32_t* got) {
  *got = 0;
  if (n <= 0) return omba::Status::Ok();
  if (const Extent* e = Holding(offset, offset + n)) {
    std::memcpy(dst, e->bytes->data() + (offset - e->start), static_cast<size_t>(n));
    *got = n;
    return omba::Status::Ok();
  }
  MutexLock lock(mu_);
  if (fp_ == nullptr) return omba::Status::Invalid(path_ + " is closed");
  if (offset < 0 || VSIFSeekL(fp_, static_cast<vsi_l_offset>(offset), SEEK_SET) != 0) {
    return omba::Status::IoError("cannot seek to offset " + std::to_string(offset) + " of " + path_,
                                 0);
  }
  // A read that comes up short ends the file there, as the core expects;
  // GDAL's network reads tell no failure apart from the end.
  *got = static_cast<int32_t>(VSIFReadL(dst, 1, static_cast<size_t>(n), fp_));
  return omba::Status::Ok();
}

omba::Status RemoteFile::Size(int64_t* size) {
  MutexLock lock(mu_);
  if (fp_ == nullptr) return omba::Status::Invalid(path_ + " is closed");
  if (size_ < 0) {
    if (VSIFSeekL(fp_, 0, SEEK_END) != 0) {
      return omba::Status::IoError("cannot find the size of " + path_, 0);
    }
    size_ = static_cast<int64_t>(VSIFTellL(fp_));
  }
  *size = size_;
  return omba::Status::Ok();
}

omba::Status RemoteFile::Close() {
  MutexLock lock(mu_);
  if (fp_ == nullptr) return omba::Status::Ok();
  VSILFILE* closing = std::exchange(fp_, nullptr);
  if (VSIFCloseL(closing) != 0) return omba::Status::IoError("cannot close " + path_, 0);
  return omba::Status::Ok();
}

std::string RemoteFile::CacheKey() {
  int64_t size = -1;
  if (!Size(&size).ok()) size = -1;
  return path_ + '\n' + std::to_string(size);
}

void RemoteFile::Hold(std::vector<Extent> extents) {
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
    return a.start != b.start ? a.start < b.start : a.end() < b.end();
  });
  extents.erase(std::unique(extents.begin(), extents.end(),
                            [](const Extent& a, const Extent& b) { return a.bytes == b.bytes; }),
                extents.end());
  held_ = std::move(extents);
}

omba::Status RemoteFile::Fetch(std::span<const ByteRange> ranges, const RemoteLink& link,
                               std::vector<Extent>* fetched) {
  const size_t n = ranges.size();
  std::vector<std::shared_ptr<std::vector<uint8_t>>> buffers(n);
  std::vector<void*> data(n);
  std::vector<vsi_l_offset> offsets(n);
  std::vector<size_t> sizes(n);
  for (size_t i = 0; i < n; ++i) {
    buffers[i] = std::make_shared<std::vector<uint8_t>>(
        static_cast<size_t>(ranges[i].end - ranges[i].start));
    data[i] = buffers[i]->data();
    offsets[i] = static_cast<vsi_l_offset>(ranges[i].start);
    sizes[i] = buffers[i]->size();
  }
  // GDAL reads a single range as a plain read, whose read-ahead brings up
  // to 256 KB more than asked; as two halves that lie back to back it goes
  // out as the one range asked for.
  if (n == 1 && sizes[0] >= 2) {
    const size_t half = sizes[0] / 2;
    data.push_back(buffers[0]->data() + half);
    offsets.push_back(offsets[0] + half);
    sizes.push_back(sizes[0] - half);
    sizes[0] = half;
  }
  int result = -1;
  for (int attempt = 0;; ++attempt) {
    {
      // Not held while a retry waits: the file's other readers go on.
      MutexLock lock(mu_);
      if (fp_ == nullptr) return omba::Status::Invalid(path_ + " is closed");
      CPLErrorReset();
      result = VSIFReadMultiRangeL(static_cast<int>(data.size()), data.data(), offsets.data(),
                                   sizes.data(), fp_);
    }
    if (result == 0 || attempt >= link.retries) break;
    CPLDebug("OMBA", "%s: %zu byte ranges failed, attempt %d of %d", path_.c_str(), n, attempt + 1,
             link.retries + 1);
    CPLSleep(link.retry_delay);
  }
  if (result != 0) {
    const char* why = CPLGetLastErrorMsg();
    return omba::Status::IoError("cannot read bytes " + std::to_string(ranges.front().start) +
                                     " to " + std::to_string(ranges.back().end) + " of " + path_ +
                                     " (" + std::to_string(n) + " ranges)" +
                                     (why[0] != '\0' ? std::string(": ") + why : std::string()),
                                 0);
  }
  for (size_t i = 0; i < n; ++i) fetched->push_back({ranges[i].start, std::move(buffers[i])});
  return omba::Status::Ok();
}

// --- The row loop's source -----------------------------------------------------

RemoteRows::RemoteRows(RemoteFile& file, const omba::RowIndex& index, int32_t first_row,
                       RowByteCache& cache)
    : file_(file),
      index_(index),
      first_row_(first_row),
      cache_(cache),
      link_(RemoteLink::FromConfig()) {}

ByteRange RemoteRows::RangeOf(int32_t row) const {
  const int32_t i = std::clamp(row - first_row_, 0, index_.rows() - 1);
  return {index_.ReadStart(i), index_.RowEnd(i)};  // as the reader reads it
}

omba::Status RemoteRows::Bring(std::span<const int32_t> rows, size_t* brought) {
  cache_.SetCapacity(link_.cache_bytes);
  const std::string key = file_.CacheKey();
  std::vector<Extent> held;
  std::vector<ByteRange> range(rows.size());
  std::vector<bool> cached(rows.size(), false);
  std::vector<ByteRange> wanted;
  for (size_t k = 0; k < rows.size(); ++k) {
    range[k] = RangeOf(rows[k]);
    if (file_.HoldsFromStart(range[k].start, range[k].end)) {
      cached[k] = true;
    } else if (std::optional<Extent> e = cache_.Find(key, range[k].start, range[k].end)) {
      held.push_back(std::move(*e));
      cached[k] = true;
    } else {
      wanted.push_back(range[k]);
    }
  }
  // As many ranges as the process's connections allow this thread: a
  // single range goes out as two.
  RemoteLink link = link_;
  if (!wanted.empty()) {
    const auto asked =
        std::max<size_t>(2, std::min(wanted.size(), static_cast<size_t>(link.most_ranges)));
    link.most_ranges = ConnectionBudget::Shared().Grant(static_cast<int>(asked));
  }
  const std::vector<ByteRange> planned = PlanRanges(std::move(wanted), link);
  // The batch: the planned ranges in the order the rows first need them,
  // as many as go out at once; the rows brought end before the first row
  // whose range is left for the next batch.
  std::vector<bool> in_batch(planned.size(), false);
  std::vector<ByteRange> batch;
  *brought = rows.size();
  for (size_t k = 0; k < rows.size(); ++k) {
    if (cached[k]) continue;
    const auto at = std::upper_bound(planned.begin(), planned.end(), range[k].start,
                                     [](int64_t s, const ByteRange& r) { return s < r.start; });
    const auto i = static_cast<size_t>(at - planned.begin()) - 1;
    if (in_batch[i]) continue;
    if (batch.size() == static_cast<size_t>(link.most_ranges)) {
      *brought = k;
      break;
    }
    in_batch[i] = true;
    batch.push_back(planned[i]);
  }
  std::sort(batch.begin(), batch.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  if (!batch.empty()) {
    std::vector<Extent> fetched;
    omba::Status s = file_.Fetch(batch, link, &fetched);
    if (!s.ok()) return s;
    for (Extent& e : fetched) {
      if (link_.cache_bytes > 0) cache_.Add(key, e);
      held.push_back(std::move(e));
    }
  }
  file_.Hold(std::move(held));
  return omba::Status::Ok();
}

}  // namespace omba::gdal
