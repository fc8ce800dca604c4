#include "removable_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "port/file_system.h"

namespace omba::cli {
namespace {

// errno's words, as the C runtime gives them on either platform.
std::string LastCError() { return std::generic_category().message(errno); }

// The OS's words for a failed step of an Env, else its own sentence.
std::string Words(const Status& s) {
  return s.os_error() != 0 ? ErrorText(s.os_error()) : s.message();
}

// The writer's raster written through an Env, whose faults a test injects:
// rows gathered into writes of 64 KiB, since a row is often a few hundred
// bytes and one system call each would cost more than the encoding.
class EnvRasterOutput final : public writer::RasterOutput {
 public:
  static Status Create(Env& env, const std::string& path,
                       std::unique_ptr<writer::RasterOutput>* output) {
    std::unique_ptr<WritableFile> file;
    Status s = CreateOutputFile(env, path, OpenMode::kCreateBinary, &file);
    if (s.ok()) output->reset(new EnvRasterOutput(path, std::move(file)));
    return s;
  }
  Status Write(std::span<const uint8_t> bytes) override {
    gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
    return gathered_.size() >= kGathered ? Flush() : Status::Ok();
  }
  Status Overwrite(uint64_t at, std::span<const uint8_t> bytes) override {
    Status s = Flush();
    return s.ok() ? Put(static_cast<int64_t>(at), bytes) : s;
  }
  Status Close() override {
    Status s = Flush();
    return s.ok() ? file_->Close() : s;
  }

 private:
  static constexpr size_t kGathered = 64 * 1024;

  EnvRasterOutput(std::string path, std::unique_ptr<WritableFile> file)
      : path_(std::move(path)), file_(std::move(file)) {}
  Status Flush() {
    Status s = Put(-1, gathered_);
    gathered_.clear();
    return s;
  }
  // One write at `at`, or appended when `at` is -1: the gathered rows, the
  // header field or the row index, each far below 2 GiB.
  Status Put(int64_t at, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return Status::Ok();
    const auto n = static_cast<int32_t>(bytes.size());
    int32_t put = 0;
    Status s =
        at < 0 ? file_->Write(bytes.data(), n, &put) : file_->WriteAt(at, bytes.data(), n, &put);
    if (s.ok() && put < n) {
      s = Status::ShortWrite("cannot write " + path_ + ": the disk is full").WithPath(path_);
    }
    return s;
  }

  std::string path_;
  std::unique_ptr<WritableFile> file_;
  std::vector<uint8_t> gathered_;
};

}  // namespace

Status CreateRasterOutput(Env& env, const std::string& path,
                          std::unique_ptr<writer::RasterOutput>* output) {
  return EnvRasterOutput::Create(env, path, output);
}

std::string WriteRemovableFile(const std::string& path, std::string_view text) {
  std::FILE* file = CreateRemovableFile(path);
  if (file == nullptr) return LastCError();
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int error = errno;
  if (std::fclose(file) != 0 || !written) {
    if (!written) errno = error;
    return LastCError();
  }
  return "";
}

std::string ReadThrough(Env& env, const std::string& path, std::string* text, int64_t largest) {
  std::unique_ptr<RandomAccessFile> file;
  Status s = env.NewRandomAccessFile(path, OpenMode::kReadColour, &file);
  int64_t size = 0;
  if (s.ok()) s = file->Size(&size);
  text->clear();
  if (s.ok() && size > largest) return "it holds " + std::to_string(size) + " bytes, too many";
  // In pieces of at most 1 MiB, each read's count an int32_t.
  constexpr int64_t kPiece = 1 << 20;
  for (int64_t at = 0; s.ok() && at < size;) {
    const auto n = static_cast<int32_t>(std::min(size - at, kPiece));
    text->resize(static_cast<size_t>(at + n));
    int32_t got = 0;
    s = file->Read(at, n, reinterpret_cast<uint8_t*>(text->data() + at), &got);
    if (s.ok() && got < n) return "it ends before its size of " + std::to_string(size) + " bytes";
    at += n;
  }
  if (s.ok()) s = file->Close();
  return s.ok() ? "" : Words(s);
}

std::string WriteThrough(Env& env, const std::string& path, const std::string& text) {
  const Status s = WriteTextFile(env, path, text);
  if (s.code() == Status::Code::kShortWrite) return "the disk is full";
  return s.ok() ? "" : Words(s);
}

}  // namespace omba::cli
