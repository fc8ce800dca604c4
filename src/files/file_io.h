// The I/O check: every file operation other than an open or a create is
// followed by it, and a failure the OS reports becomes an IoError carrying the
// OS error code (or one of the I/O layer's own codes below). A failed read or
// write never counts as a short one.
#ifndef OMBALIB_FILES_FILE_IO_H_
#define OMBALIB_FILES_FILE_IO_H_

#include <cstdint>
#include <exception>

#include "files/env.h"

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

// Each returns what the OS transferred or reported and raises IoError when
// the OS reports a failure.
int32_t CheckedRead(FileHandle file, void* dst, int32_t n);
int32_t CheckedWrite(FileHandle file, const void* src, int32_t n);
void CheckedSeek(FileHandle file, int64_t offset);
int64_t CheckedTell(FileHandle file);
int64_t CheckedSize(FileHandle file);
// Closes `file` and sets it to kNoFile first, so a failing close is never
// retried; then raises if the OS reported a failure.
void CheckedClose(FileHandle& file);
// Closes without the check, for clean-up on paths that already failed.
void CloseQuietly(FileHandle& file);

// Owns a handle for the length of one operation, so an IoError thrown in the
// middle still closes it.
class ScopedFile {
 public:
  explicit ScopedFile(FileHandle file) : file_(file) {}
  ~ScopedFile() { CloseQuietly(file_); }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;

  FileHandle get() const { return file_; }
  bool is_open() const { return file_ != kNoFile; }
  void Close() { CheckedClose(file_); }

 private:
  FileHandle file_;
};

}  // namespace omba

#endif  // OMBALIB_FILES_FILE_IO_H_
