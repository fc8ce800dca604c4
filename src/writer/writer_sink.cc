// omba_writer, internal: the file and memory sinks.
#include "writer_sink.h"

#include <algorithm>
#include <cstddef>

#include "writer_internal.h"

namespace omba::writer::detail {

// Carries the writers' bytes to a stdio file or a growing memory buffer. Sink::Write counts what
// DoWrite has accepted, while Overwrite replaces earlier bytes without changing that count. Taking
// the bytes back fails unless a sink overrides it, as the memory one does.
Bytes Sink::Take() { Fail("only an in-memory writer has bytes to take"); }

FileSink::FileSink(const std::string& path, const char* mode) : path_(path) {
  file_ = std::fopen(path.c_str(), mode);
  if (file_ == nullptr) Fail("cannot create " + path_ + ": " + LastOsError());
}

FileSink::~FileSink() {
  if (file_ != nullptr) std::fclose(file_);  // abandoned: errors don't matter
}

void FileSink::Overwrite(uint64_t at, std::span<const uint8_t> bytes) {
  if (std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0) FailIo("seek in");
  // Calls DoWrite rather than Write, since rewritten bytes must not be added to the size again.
  DoWrite(bytes);
  // Later writes must continue at the end, not just after the patched field.
  if (std::fseek(file_, 0, SEEK_END) != 0) FailIo("seek in");
}

void FileSink::Close() {
  const int result = std::fclose(file_);
  // Cleared before the result is checked: fclose gives up the stream even when it fails, and the
  // destructor must not close it twice.
  file_ = nullptr;
  if (result != 0) FailIo("close");
}

void FileSink::DoWrite(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) FailIo("write to");
}

void FileSink::FailIo(const char* verb) {
  Fail(std::string("cannot ") + verb + " " + path_ + ": " + LastOsError());
}

void MemorySink::Overwrite(uint64_t at, std::span<const uint8_t> bytes) {
  // The range must lie within the bytes already written, as copying does not grow the buffer.
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
}

void MemorySink::DoWrite(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

}  // namespace omba::writer::detail
