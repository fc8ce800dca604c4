#include "hostapi/colour_table_file.h"

#include <algorithm>

#include "hostapi/file_io.h"

namespace omba {
namespace {

constexpr int32_t kReadChunk = 4096;

}  // namespace

Name ColourFileNameFor(const HostString& source) {
  Name name;
  name.Assign(source, kNameCapacity);
  ApplyExtension(name, ".clr", true);
  return name;
}

bool LoadColourTable(ColourTableFile& table) {
  table.entries_.reset();
  table.count_ = 0;
  ExpandPath(table.name);
  ApplyExtension(table.name, ".CLR", false);
  std::unique_ptr<RandomAccessFile> file = OpenNamed(table.name, OpenMode::kReadColour);
  if (!file) return false;
  int64_t offset = 0;
  const auto next_chunk = [&file, &offset] {
    std::vector<uint8_t> chunk(kReadChunk);
    int32_t got = 0;
    Check(file->Read(offset, kReadChunk, chunk.data(), &got));
    offset += got;
    chunk.resize(static_cast<size_t>(got));
    return chunk;
  };
  const std::optional<std::vector<ColourEntry>> parsed = ParseColourRecords(next_chunk);
  if (!parsed) {
    file.reset();  // released quietly: the malformed number is the failure
    throw IoError(kIoBadNumber);
  }
  CheckedClose(file);
  const std::vector<ColourEntry>& entries = *parsed;
  table.entries_ = std::make_unique<ColourEntry[]>(entries.size());
  std::copy(entries.begin(), entries.end(), table.entries_.get());
  table.count_ = static_cast<int32_t>(entries.size());
  return table.count_ > 0;
}

Rgb LookupColour(const ColourTableFile& table, int32_t value) {
  const ColourEntry* begin = table.entries_.get();
  const ColourEntry* found = FindColour(begin, begin + table.count_, value);
  if (found == nullptr) return {0, 0, 0};
  return {found->red, found->green, found->blue};
}

bool FreeColourTable(ColourTableFile& table) {
  UnregisterOpenFile(&table);
  table.entries_.reset();
  table.count_ = 0;
  return true;
}

bool ColourTableFile::Close() { return FreeColourTable(*this); }

}  // namespace omba
