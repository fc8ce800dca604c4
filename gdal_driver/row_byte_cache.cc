#include "row_byte_cache.h"

#include <iterator>

namespace omba::gdal {

RowByteCache& RowByteCache::Shared() {
  // Never destroyed: datasets closed at exit may still look in it.
  static RowByteCache* const cache = new RowByteCache;
  return *cache;
}

std::optional<Extent> RowByteCache::Find(const std::string& key, int64_t from, int64_t to) {
  MutexLock lock(mu_);
  // No extent of a file lies inside another, so their ends rise with their
  // starts: the last that starts in time reaches furthest.
  auto it = by_start_.upper_bound({key, from});
  if (it == by_start_.begin()) return std::nullopt;
  --it;
  if (it->first.first != key || !it->second->extent.Holds(from, to)) return std::nullopt;
  recent_.splice(recent_.begin(), recent_, it->second);
  return it->second->extent;
}

void RowByteCache::Add(const std::string& key, const Extent& extent) {
  MutexLock lock(mu_);
  const auto size = static_cast<int64_t>(extent.bytes->size());
  if (size > capacity_) return;
  // Held already by one that reaches as far: nothing to add.
  const auto holds = [&](const Position& p) { return p->extent.end() >= extent.end(); };
  auto it = by_start_.lower_bound({key, extent.start});
  if (it != by_start_.end() && it->first == std::make_pair(key, extent.start) &&
      holds(it->second)) {
    return;
  }
  if (it != by_start_.begin()) {
    const auto before = std::prev(it);
    if (before->first.first == key && holds(before->second)) return;
  }
  // Those it holds whole go.
  while (it != by_start_.end() && it->first.first == key && it->first.second < extent.end()) {
    if (it->second->extent.end() > extent.end()) break;
    held_ -= static_cast<int64_t>(it->second->extent.bytes->size());
    recent_.erase(it->second);
    it = by_start_.erase(it);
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
