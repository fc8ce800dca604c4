#include "failure_text.h"

#include <memory>
#include <vector>

#include "format/row_codec.h"
#include "gdal_names.h"
#include "port/env.h"
#include "port/file_system.h"
#include "reader/raster_reader.h"
#include "source_names.h"

namespace omba::cli {
namespace {

// Whether the item a failed decode stopped at needs bytes past the end of
// the file: a row that decodes badly inside the file is damaged, one whose
// next item the file does not hold in full is cut short. An item is a count
// and a value (a run), or 0, a length and that many bytes (a literal).
bool RanOut(const StreamBuffer& b, uint64_t file_size) {
  const int64_t held_end = b.ChunkStart + (b.supplied_end - kCarrySize);
  if (held_end < static_cast<int64_t>(file_size)) return false;  // the file's end is not held
  const int32_t p = b.ReadPosition;
  if (p + 2 > b.supplied_end) return true;
  return b.bytes[p] == 0 && b.bytes[p + 1] != 0 && p + 2 + b.bytes[p + 1] > b.supplied_end;
}

}  // namespace

std::string CannotOpen(const std::string& path, int os_error) {
  return "cannot open " + path + ": " + (os_error ? ErrorText(os_error) : "it cannot be read");
}

std::string NoFolderFor(const std::string& target) {
  const std::string folder = target.substr(0, FileNameStart(target));
  if (KindOf(folder) == FileKind::kFolder) return "";
  return "there is no folder " + folder + " to write " + target + " in";
}

std::string Truncation(const std::string& path) {
  RasterReader reader;
  std::unique_ptr<RandomAccessFile> file;
  int64_t size = 0;
  if (!Sources().NewRandomAccessFile(path, OpenMode::kReadRaster, &file).ok() ||
      !file->Size(&size).ok() || !reader.Open(std::move(file), path).ok()) {
    return "";
  }
  std::vector<uint32_t> slots(static_cast<size_t>(reader.columns()) + 2);
  const RasterHeader& h = reader.header();
  for (int32_t row = h.FirstRow; row <= h.LastRow; ++row) {
    SlotSink sink(slots.data(), reader.columns());
    const Status s = reader.ReadNextRow(sink);
    if (s.ok()) continue;
    const bool ran_out =
        s.code() == Status::Code::kCorrupt && RanOut(reader.stream(), static_cast<uint64_t>(size));
    (void)reader.Close();
    if (!ran_out) return "";
    return path + " is truncated: it ends inside row " + std::to_string(row) + " of " +
           std::to_string(h.FirstRow) + " .. " + std::to_string(h.LastRow) + " (" +
           std::to_string(size) + " bytes)";
  }
  (void)reader.Close();
  return "";
}

std::string ReadFailure(const std::string& path, const Status& status) {
  if (status.code() == Status::Code::kCannotOpen) {
    // GDAL's file systems give a reason of their own (a server that does not
    // answer) in place of an OS error: the opener's sentence says it.
    if (status.os_error() != 0 || !IsGdalName(path)) return CannotOpen(path, status.os_error());
    const std::string& said = status.message();
    return said.starts_with("cannot open ") ? said : "cannot open " + said;
  }
  if (status.code() == Status::Code::kCorrupt) {
    if (std::string cut = Truncation(path); !cut.empty()) return cut;
  }
  return status.message();
}

}  // namespace omba::cli
