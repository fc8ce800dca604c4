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

#include "writer_bytes.h"
#include "writer_raster.h"

namespace omba::writer::detail {

// Sequential output with one way back: rewriting bytes already written, for
// the header's IndexRecord once the index position is known.
class Sink {
 public:
  virtual ~Sink() = default;
  void Write(std::span<const uint8_t> bytes) {
    DoWrite(bytes);
    size_ += bytes.size();
  }
  virtual void Overwrite(uint64_t at, std::span<const uint8_t> bytes) = 0;
  virtual void Close() = 0;
  virtual Bytes Take();
  uint64_t size() const { return size_; }

 private:
  virtual void DoWrite(std::span<const uint8_t> bytes) = 0;
  uint64_t size_ = 0;
};

// A file opened with fopen `mode`; throws naming the file when that fails.
class FileSink final : public Sink {
 public:
  FileSink(const std::string& path, const char* mode);
  ~FileSink() override;
  void Overwrite(uint64_t at, std::span<const uint8_t> bytes) override;
  void Close() override;

 private:
  void DoWrite(std::span<const uint8_t> bytes) override;
  [[noreturn]] void FailIo(const char* verb);

  std::string path_;
  std::FILE* file_ = nullptr;
};

// The caller's RasterOutput behind the writer's sink.
class OutputSink final : public Sink {
 public:
  explicit OutputSink(std::unique_ptr<RasterOutput> output) : output_(std::move(output)) {}
  void Overwrite(uint64_t at, std::span<const uint8_t> bytes) override {
    output_->Overwrite(at, bytes);
  }
  void Close() override { output_->Close(); }

 private:
  void DoWrite(std::span<const uint8_t> bytes) override { output_->Write(bytes); }

  std::unique_ptr<RasterOutput> output_;
};

class MemorySink final : public Sink {
 public:
  void Overwrite(uint64_t at, std::span<const uint8_t> bytes) override;
  void Close() override {}
  Bytes Take() override { return std::move(bytes_); }

 private:
  void DoWrite(std::span<const uint8_t> bytes) override;

  Bytes bytes_;
};

}  // namespace omba::writer::detail

#endif  // OMBALIB_WRITER_WRITER_SINK_H_
