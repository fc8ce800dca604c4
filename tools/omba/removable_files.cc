#include "removable_files.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "port/file_system.h"

namespace omba::cli {
namespace {

// errno's words, as the C runtime gives them on either platform.
std::string LastCError() { return std::generic_category().message(errno); }

class RasterFile final : public writer::RasterOutput {
 public:
  explicit RasterFile(const std::string& path) : path_(path), file_(CreateRemovableFile(path)) {
    if (file_ == nullptr) throw std::runtime_error("cannot create " + path_ + ": " + LastCError());
  }
  ~RasterFile() override {
    if (file_ != nullptr) std::fclose(file_);  // abandoned: errors don't matter
  }

  void Write(std::span<const uint8_t> bytes) override {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      Fail("write to");
    }
  }
  void Overwrite(uint64_t at, std::span<const uint8_t> bytes) override {
    if (std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0) Fail("seek in");
    Write(bytes);
    if (std::fseek(file_, 0, SEEK_END) != 0) Fail("seek in");
  }
  void Close() override {
    const int result = std::fclose(file_);
    file_ = nullptr;
    if (result != 0) Fail("close");
  }

 private:
  [[noreturn]] void Fail(const char* verb) {
    throw std::runtime_error(std::string("cannot ") + verb + " " + path_ + ": " + LastCError());
  }

  std::string path_;
  std::FILE* file_;
};

}  // namespace

std::unique_ptr<writer::RasterOutput> RemovableRasterFile(const std::string& path) {
  return std::make_unique<RasterFile>(path);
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

}  // namespace omba::cli
