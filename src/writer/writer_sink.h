// omba_writer, internal: where the raster and BIL writers send their bytes, a
// file or memory. Not part of omba_writer.h.
#ifndef OMBALIB_WRITER_WRITER_SINK_H_
#define OMBALIB_WRITER_WRITER_SINK_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "port/status.h"
#include "writer_bytes.h"
#include "writer_raster.h"

namespace omba::writer::detail {

// Sequential output with one way back: rewriting bytes already written, for
// the header's IndexRecord once the index position is known. A failure is a
// Status naming the file, with the OS's error.
class Sink {
 public:
  virtual ~Sink() = default;
  Status Write(std::span<const uint8_t> bytes) {
    Status s = DoWrite(bytes);
    if (s.ok()) size_ += bytes.size();
    return s;
  }
  virtual Status Overwrite(uint64_t at, std::span<const uint8_t> bytes) = 0;
  virtual Status Close() = 0;
  virtual Bytes Take();
  uint64_t size() const { return size_; }

 private:
  virtual Status DoWrite(std::span<const uint8_t> bytes) = 0;
  uint64_t size_ = 0;
};

// A file opened with fopen `mode`.
class FileSink final : public Sink {
 public:
  // Opens `path` into `*sink`, or says why the OS refused (kCannotOpen).
  static Status Open(const std::string& path, const char* mode, std::unique_ptr<Sink>* sink);
  ~FileSink() override;
  Status Overwrite(uint64_t at, std::span<const uint8_t> bytes) override;
  Status Close() override;

 private:
  FileSink(std::string path, std::FILE* file) : path_(std::move(path)), file_(file) {}
  Status DoWrite(std::span<const uint8_t> bytes) override;
  Status IoFailure(const char* verb) const;

  std::string path_;
  std::FILE* file_ = nullptr;
};

// The caller's RasterOutput behind the writer's sink.
class OutputSink final : public Sink {
 public:
  explicit OutputSink(std::unique_ptr<RasterOutput> output) : output_(std::move(output)) {}
  Status Overwrite(uint64_t at, std::span<const uint8_t> bytes) override {
    return output_->Overwrite(at, bytes);
  }
  Status Close() override { return output_->Close(); }

 private:
  Status DoWrite(std::span<const uint8_t> bytes) override { return output_->Write(bytes); }

  std::unique_ptr<RasterOutput> output_;
};

class MemorySink final : public Sink {
 public:
  Status Overwrite(uint64_t at, std::span<const uint8_t> bytes) override;
  Status Close() override { return Status::Ok(); }
  Bytes Take() override { return std::move(bytes_); }

 private:
  Status DoWrite(std::span<const uint8_t> bytes) override;

  Bytes bytes_;
};

}  // namespace omba::writer::detail

#endif  // OMBALIB_WRITER_WRITER_SINK_H_
