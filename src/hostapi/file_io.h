// The host's I/O check: a failure the OS reports outside the opens abandons
// the exported call. It becomes an IoError carrying the OS error code (or one
// of the I/O layer's own codes below), which the call boundary turns into the
// host's failure value after closing every registered file. A failed read or
// write never counts as a short one.
#ifndef OMBALIB_HOSTAPI_FILE_IO_H_
#define OMBALIB_HOSTAPI_FILE_IO_H_

#include <cstdint>
#include <exception>
#include <memory>

#include "port/env.h"
#include "port/status.h"

namespace omba {

// The I/O layer's own codes.
inline constexpr int kIoShortTextWrite = 101;
inline constexpr int kIoFileNotOpen = 103;
inline constexpr int kIoBadNumber = 106;

class IoError : public std::exception {
 public:
  explicit IoError(int code) : code_(code) {}
  int code() const { return code_; }
  const char* what() const noexcept override { return "I/O error"; }

 private:
  int code_;
};

// Raises IoError for a failed status: the OS's code, or `fallback` when the
// failure is not the OS's.
void Check(const Status& status, int fallback = kIoFileNotOpen);

// One write, raising when the OS reports a failure; returns what it took.
int32_t CheckedWrite(WritableFile* file, const void* src, int32_t n);
// Closes and releases `file` first, so a failing close is never retried;
// then raises if the OS reported a failure.
template <typename File>
void CheckedClose(std::unique_ptr<File>& file) {
  if (!file) throw IoError(kIoFileNotOpen);
  std::unique_ptr<File> closing = std::move(file);
  Check(closing->Close());
}

}  // namespace omba

#endif  // OMBALIB_HOSTAPI_FILE_IO_H_
