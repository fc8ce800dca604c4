/*
 * Derives the colour file's name from the raster's, loads its records into an array the table
 * object owns, and answers look-ups from that array. Each load empties the table first, so a
 * failed one leaves no earlier colours behind.
 */
#include "hostapi/colour_table_file.h"

#include <algorithm>

#include "hostapi/file_io.h"
#include "reader/colour_file.h"

namespace omba {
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
  // Either this step or the expansion may cut the name, so intact() is tested only after both.
  ApplyExtension(table.name, ".CLR", false);
  // A name that had to be cut opens nothing.
  if (!table.name.intact()) return false;
  std::vector<ColourEntry> entries;
  const Status s = ReadColourFile(*CurrentEnv(), table.name.str(), &entries);
  if (s.code() == Status::Code::kCannotOpen) return false;
  // Handled before Check, whose fallback would raise 103 when the status carries no OS code.
  if (s.code() == Status::Code::kCorrupt) throw IoError(kIoBadNumber);
  Check(s);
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
