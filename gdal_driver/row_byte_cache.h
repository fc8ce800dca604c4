// The bytes fetched over a network, kept for the whole process so that a
// pan or zoom over rows already fetched makes no request.
#ifndef OMBALIB_GDAL_DRIVER_ROW_BYTE_CACHE_H_
#define OMBALIB_GDAL_DRIVER_ROW_BYTE_CACHE_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "port/thread_annotations.h"
#include "port/threads.h"

namespace omba::gdal {

// Fetched bytes: `bytes` hold the file's bytes from offset `start`.
struct Extent {
  int64_t start = 0;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  int64_t end() const { return start + static_cast<int64_t>(bytes->size()); }
  bool Holds(int64_t from, int64_t to) const { return bytes && from >= start && to <= end(); }
};

// The bytes fetched by every dataset of the process, least recently used
// dropped first once they pass the capacity. No extent of a file is kept
// inside another: one added drops those it holds whole. Safe from any thread: each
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
  void DropOverCapacity() REQUIRES(mu_);

  Mutex mu_;
  std::list<Entry> recent_ GUARDED_BY(mu_);  // most recently used first
  std::map<std::pair<std::string, int64_t>, Position> by_start_ GUARDED_BY(mu_);
  int64_t held_ GUARDED_BY(mu_) = 0;
  int64_t capacity_ GUARDED_BY(mu_) = 64 << 20;
};

}  // namespace omba::gdal

#endif  // OMBALIB_GDAL_DRIVER_ROW_BYTE_CACHE_H_
