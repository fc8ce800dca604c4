// omba_writer, internal: the file and memory sinks.
#include "writer_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "writer_internal.h"

namespace omba::writer::detail {

// Reached by sinks that keep no bytes: MemorySink is the one that overrides it.
Bytes Sink::Take() { Fail("only an in-memory writer has bytes to take"); }

Status FileSink::Open(const std::string& path, const char* mode, std::unique_ptr<Sink>* sink) {
  std::FILE* file = std::fopen(path.c_str(), mode);
  if (file == nullptr) {
    // errno is saved before the message is built, since the string work may change it.
    const int error = errno;
    return Status::CannotOpen("cannot create " + path + ": " + OsErrorText(error), error)
        .WithPath(path);
  }
  sink->reset(new FileSink(path, file));
  return Status::Ok();
}

FileSink::~FileSink() {
  if (file_ != nullptr) std::fclose(file_);  // abandoned: errors don't matter
}

Status FileSink::Overwrite(uint64_t at, std::span<const uint8_t> bytes) {
  if (std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0) return IoFailure("seek in");
  // DoWrite rather than Write: these bytes are already counted, so size() must not grow.
  if (Status s = DoWrite(bytes); !s.ok()) return s;
  // Back to the end, or the next Write would land right after the patch and overwrite data.
  if (std::fseek(file_, 0, SEEK_END) != 0) return IoFailure("seek in");
  return Status::Ok();
}

Status FileSink::Close() {
  const int result = std::fclose(file_);
  // Cleared even when fclose fails: the stream is gone either way, and the destructor must not
  // close it again.
  file_ = nullptr;
  return result != 0 ? IoFailure("close") : Status::Ok();
}

Status FileSink::DoWrite(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return Status::Ok();
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    return IoFailure("write to");
  }
  return Status::Ok();
}

Status FileSink::IoFailure(const char* verb) const {
  const int error = errno;
  return Status::IoError(std::string("cannot ") + verb + " " + path_ + ": " + OsErrorText(error),
                         error)
      .WithPath(path_);
}

Status MemorySink::Overwrite(uint64_t at, std::span<const uint8_t> bytes) {
  // The range must already be written; std::copy does not grow the vector.
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
  return Status::Ok();
}

Status MemorySink::DoWrite(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return Status::Ok();
}

}  // namespace omba::writer::detail
