// omba_writer: whole-file helpers.
#include "writer_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "writer_internal.h"
#include "writer_sink.h"

namespace omba::writer {

using detail::Fail;

namespace {

// Close is checked like the write, so an error that shows only on closing still throws.
void WriteWhole(const std::string& path, const char* mode, std::span<const uint8_t> bytes) {
  std::unique_ptr<detail::Sink> sink;
  detail::Require(detail::FileSink::Open(path, mode, &sink));
  detail::Require(sink->Write(bytes));
  detail::Require(sink->Close());
}

}  // namespace

void WriteFile(const std::string& path, std::span<const uint8_t> bytes) {
  WriteWhole(path, "wb", bytes);
}

void AppendToFile(const std::string& path, std::span<const uint8_t> bytes) {
  WriteWhole(path, "ab", bytes);
}

// A size beyond the current one extends the file with zeros. The error_code overload keeps a
// failure in this library's own exception form.
void TruncateFile(const std::string& path, uint64_t size) {
  std::error_code error;
  std::filesystem::resize_file(path, size, error);
  if (error) Fail("cannot truncate " + path + ": " + error.message());
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot open " + path);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration. An empty file gives an empty buffer.
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) Fail("cannot read " + path);
  return bytes;
}

}  // namespace omba::writer
