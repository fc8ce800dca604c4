/*
 * Pulls a raster's colour file through ParseColourRecords in chunks of up to 4096 bytes. The
 * callback can return only bytes, so a read error is kept aside until parsing stops.
 */
#include "reader/colour_file.h"

#include <memory>
#include <optional>

#include "format/file_names.h"

namespace omba {

std::string ColourFilePathFor(const std::string& raster_path) {
  return WithExtension(raster_path, ".clr", true);
}

Status ReadColourFile(Env& env, const std::string& path, std::vector<ColourEntry>* entries) {
  std::unique_ptr<RandomAccessFile> file;
  Status s = env.NewRandomAccessFile(path, OpenMode::kReadColour, &file);
  if (!s.ok()) return s;
  constexpr int32_t kChunk = 4096;
  int64_t offset = 0;
  Status failure;
  const auto next_chunk = [&]() {
    std::vector<uint8_t> chunk(kChunk);
    int32_t got = 0;
    if (failure.ok()) failure = file->Read(offset, kChunk, chunk.data(), &got);
    offset += got;
    chunk.resize(static_cast<size_t>(got));  // a failed read ends the parse
    return chunk;
  };
  std::optional<std::vector<ColourEntry>> parsed = ParseColourRecords(next_chunk);
  // Tested before the parse result, which a failed read may have cut short into a plausible table.
  if (!failure.ok()) return failure;
  if (!parsed) return Status::Corrupt("the colour file " + path + " holds a malformed number");
  // `entries` is assigned only after a good close, so every failure leaves it untouched.
  s = file->Close();
  if (!s.ok()) return s;
  *entries = std::move(*parsed);
  return Status::Ok();
}

}  // namespace omba
