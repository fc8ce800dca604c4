#include "remote_file.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_multiproc.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "connection_budget.h"

namespace omba::gdal {

bool IsRemote(const std::string& path) {
  return STARTS_WITH(path.c_str(), "/vsi") && VSIHasOptimizedReadMultiRange(path.c_str()) != 0;
}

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

const Extent* RemoteFile::CachedExtent(int64_t from, int64_t to) const {
  if (first_.Holds(from, to)) return &first_;
  auto it = std::upper_bound(pinned_.begin(), pinned_.end(), from,
                             [](int64_t at, const Extent& e) { return at < e.start; });
  // Extents may overlap: a few before the last that starts in time.
  for (int looked = 0; looked < kExtentsLookedBack && it != pinned_.begin(); ++looked) {
    --it;
    if (it->Holds(from, to)) return &*it;
  }
  return nullptr;
}

bool RemoteFile::Cached(int64_t from, int64_t to) const {
  return CachedExtent(from, to) != nullptr;
}

omba::Status RemoteFile::Read(int64_t offset, int32_t n, uint8_t* dst, int32_t* got) {
  *got = 0;
  if (n <= 0) return omba::Status::Ok();
  if (const Extent* e = CachedExtent(offset, offset + n)) {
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

void RemoteFile::Pin(std::vector<Extent> extents) {
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
    return a.start != b.start ? a.start < b.start : a.end() < b.end();
  });
  extents.erase(std::unique(extents.begin(), extents.end(),
                            [](const Extent& a, const Extent& b) { return a.bytes == b.bytes; }),
                extents.end());
  pinned_ = std::move(extents);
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
      server_(ServerOf(file.path())),
      link_(RemoteLink::FromConfig(file.path())) {}

ByteRange RemoteRows::RangeOf(int32_t row) const {
  const int32_t i = std::clamp(row - first_row_, 0, index_.rows() - 1);
  return {index_.ReadStart(i), index_.RowEnd(i)};  // as the reader reads it
}

omba::Status RemoteRows::Fetch(std::span<const int32_t> rows, size_t* fetched) {
  cache_.SetCapacity(link_.cache_bytes);
  const std::string key = file_.CacheKey();
  std::vector<Extent> pinned;
  std::vector<ByteRange> range(rows.size());
  std::vector<bool> cached(rows.size(), false);
  std::vector<ByteRange> wanted;
  for (size_t k = 0; k < rows.size(); ++k) {
    range[k] = RangeOf(rows[k]);
    if (file_.InFirstBytes(range[k].start, range[k].end)) {
      cached[k] = true;
    } else if (std::optional<Extent> e = cache_.Find(key, range[k].start, range[k].end)) {
      pinned.push_back(std::move(*e));
      cached[k] = true;
    } else {
      wanted.push_back(range[k]);
    }
  }
  // As many ranges in flight as the connections they open are worth, and
  // as the process's connections allow this thread: a single range goes out
  // as two.
  RemoteLink link = link_;
  std::vector<ByteRange> planned;
  if (!wanted.empty()) {
    ConnectionBudget& budget = ConnectionBudget::Shared();
    link.connections_held = budget.HeldByThisThread(server_);
    link.most_ranges = RangesInFlight(wanted, link);
    planned = PlanRanges(wanted, link);
    const int in_flight = std::min(link.most_ranges, static_cast<int>(planned.size()));
    const int granted = budget.Grant(std::max(2, in_flight), server_);
    if (granted < in_flight) {
      link.most_ranges = granted;
      planned = PlanRanges(std::move(wanted), link);
    }
    CPLDebug("OMBA", "%s: %zu ranges planned, at most %d in flight, %d connections held",
             file_.path().c_str(), planned.size(), link.most_ranges, link.connections_held);
  }
  // The batch: the planned ranges in the order the rows first need them,
  // as many as go out at once; the rows fetched end before the first row
  // whose range is left for the next batch.
  std::vector<bool> in_batch(planned.size(), false);
  std::vector<ByteRange> batch;
  *fetched = rows.size();
  for (size_t k = 0; k < rows.size(); ++k) {
    if (cached[k]) continue;
    const auto at = std::upper_bound(planned.begin(), planned.end(), range[k].start,
                                     [](int64_t s, const ByteRange& r) { return s < r.start; });
    const auto i = static_cast<size_t>(at - planned.begin()) - 1;
    if (in_batch[i]) continue;
    if (batch.size() == static_cast<size_t>(link.most_ranges)) {
      *fetched = k;
      break;
    }
    in_batch[i] = true;
    batch.push_back(planned[i]);
  }
  std::sort(batch.begin(), batch.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  if (!batch.empty()) {
    std::vector<Extent> extents;
    omba::Status s = file_.Fetch(batch, link, &extents);
    if (!s.ok()) return s;
    for (Extent& e : extents) {
      if (link_.cache_bytes > 0) cache_.Add(key, e);
      pinned.push_back(std::move(e));
    }
  }
  file_.Pin(std::move(pinned));
  return omba::Status::Ok();
}

}  // namespace omba::gdal
