// A ChunkSource over bytes in memory, for the row codec's tests and fuzzers,
// read as a MemoryFile: reads past the end come up short, the nth read can
// be made to fail, and the file can be made to grow once a read has come up
// short, as a file appended to while it is read would. Copies are
// independent, so one starting point can be decoded several ways.
#ifndef OMBALIB_TESTS_SUPPORT_MEMORY_CHUNK_SOURCE_H_
#define OMBALIB_TESTS_SUPPORT_MEMORY_CHUNK_SOURCE_H_

#include <algorithm>
#include <cstdint>
#include <span>

#include "format/row_codec.h"
#include "port/memory_file.h"

namespace omba::testing {

class MemoryChunkSource final : public ChunkSource {
 public:
  // Reads see the first `visible` bytes of `file` (all of them by default).
  explicit MemoryChunkSource(std::span<const uint8_t> file, size_t visible = SIZE_MAX)
      : file_(file), visible_(std::min(visible, file.size())) {}

  bool ReadAt(int64_t offset, uint8_t* dst, int32_t n, int32_t* got) override {
    ++reads_;
    if (reads_ == fail_at_) {
      failed_ = true;
      *got = 0;
      return false;
    }
    (void)MemoryFile(file_.first(visible_)).Read(offset, n, dst, got);  // never fails
    if (*got < n && grows_) visible_ = file_.size();
    return true;
  }

  // The nth read from now (counting from 1) fails; 0 disarms.
  void FailRead(int nth) { fail_at_ = nth == 0 ? 0 : reads_ + nth; }
  // After the first read that comes up short, the rest of the bytes appear.
  void GrowAfterShortRead() { grows_ = true; }

  int reads() const { return reads_; }
  bool failed() const { return failed_; }

 private:
  std::span<const uint8_t> file_;
  size_t visible_;
  int reads_ = 0;
  int fail_at_ = 0;
  bool failed_ = false;
  bool grows_ = false;
};

// Makes `stream` hold the first chunk of `source` with the next encoded
// byte at file offset `at` (0..4095), as if the rows before it had been
// decoded. False when the read failed.
inline bool StartStreamAt(StreamBuffer& stream, ChunkSource& source, int32_t at) {
  stream.ReadPosition = kCarrySize + at;
  return stream.Fill(source, 0);
}

}  // namespace omba::testing

#endif  // OMBALIB_TESTS_SUPPORT_MEMORY_CHUNK_SOURCE_H_
