#include "port/interrupt_files.h"

#include <atomic>
#include <cstring>

namespace omba {
namespace {

// A command stages at most a handful of files (an extraction: four); a
// pack of many rasters in one process is not something the tool does.
constexpr int kSlots = 64;

// A slot's name is published once with release order and withdrawn by
// setting `watched` to false; the memory stays, so a handler that read the
// pointer just before never reads freed memory. Both arrays are reachable
// globals, so leak checkers see no leak.
std::atomic<int> next_slot{0};
std::atomic<const char*> names[kSlots];
std::atomic<bool> watched[kSlots];

}  // namespace

int WatchFile(const std::string& path) {
  const int slot = next_slot.fetch_add(1);
  if (slot >= kSlots) return -1;
  char* copy = new char[path.size() + 1];
  std::memcpy(copy, path.c_str(), path.size() + 1);
  names[slot].store(copy, std::memory_order_release);
  watched[slot].store(true, std::memory_order_release);
  return slot;
}

void UnwatchFile(int slot) {
  if (slot >= 0 && slot < kSlots) watched[slot].store(false, std::memory_order_release);
}

void RemoveWatchedFiles(void (*remove)(const char* name)) noexcept {
  const int used = next_slot.load(std::memory_order_acquire);
  for (int slot = 0; slot < used && slot < kSlots; ++slot) {
    if (!watched[slot].load(std::memory_order_acquire)) continue;
    if (const char* name = names[slot].load(std::memory_order_acquire)) remove(name);
  }
}

InterruptWatch::~InterruptWatch() {
  for (const auto& [staged, slot] : slots_) UnwatchFile(slot);
}

void InterruptWatch::Starts(const std::string& staged) {
  RemoveWatchedFilesOnInterrupt();
  Ends(staged);
  slots_[staged] = WatchFile(staged);
}

void InterruptWatch::Ends(const std::string& staged) {
  if (auto at = slots_.find(staged); at != slots_.end()) {
    UnwatchFile(at->second);
    slots_.erase(at);
  }
}

}  // namespace omba
