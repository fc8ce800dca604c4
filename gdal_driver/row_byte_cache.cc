#include "row_byte_cache.h"

namespace omba::gdal {

RowByteCache& RowByteCache::Shared() {
  // Never destroyed: datasets closed at exit may still look in it.
  static RowByteCache* const cache = new RowByteCache;
  return *cache;
}

std::optional<Extent> RowByteCache::Find(const std::string& key, int64_t from, int64_t to) {
  MutexLock lock(mu_);
  auto it = by_start_.upper_bound({key, from});
  for (int looked = 0; looked < kExtentsLookedBack && it != by_start_.begin(); ++looked) {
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

}  // namespace omba::gdal
