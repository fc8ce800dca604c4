// A file held in memory: a RandomAccessFile over bytes its owner keeps alive
// for as long as the file is used. Reads at or past the end come up short,
// as a file's do. For bytes already fetched (a side file read whole over the
// network) and for the tests' rasters.
#ifndef OMBALIB_PORT_MEMORY_FILE_H_
#define OMBALIB_PORT_MEMORY_FILE_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "port/env.h"

namespace omba {

class MemoryFile : public RandomAccessFile {
 public:
  // `reads_ahead` false: the file asks to be read for exactly the bytes
  // wanted, as one over a network does.
  explicit MemoryFile(std::span<const uint8_t> bytes, bool reads_ahead = true)
      : bytes_(bytes), reads_ahead_(reads_ahead) {}

  Status Read(int64_t offset, int32_t n, uint8_t* dst, int32_t* got) override {
    const auto size = static_cast<int64_t>(bytes_.size());
    *got = static_cast<int32_t>(std::clamp<int64_t>(size - offset, 0, n));
    if (*got > 0) std::memcpy(dst, bytes_.data() + offset, static_cast<size_t>(*got));
    return Status::Ok();
  }
  Status Size(int64_t* size) override {
    *size = static_cast<int64_t>(bytes_.size());
    return Status::Ok();
  }
  bool ReadsAhead() const override { return reads_ahead_; }
  Status Close() override { return Status::Ok(); }

 private:
  const std::span<const uint8_t> bytes_;
  const bool reads_ahead_;
};

}  // namespace omba

#endif  // OMBALIB_PORT_MEMORY_FILE_H_
