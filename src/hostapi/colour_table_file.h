// The colour table of an extraction: the raster's colour file read once,
// completely, by the reading core (reader/colour_file.h); look-ups then
// search the sorted table.
#ifndef OMBALIB_HOSTAPI_COLOUR_TABLE_FILE_H_
#define OMBALIB_HOSTAPI_COLOUR_TABLE_FILE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "format/colour_grammar.h"
#include "hostapi/file_table.h"

namespace omba {

struct Rgb {
  uint8_t red, green, blue;
  bool operator==(const Rgb&) const = default;
};

class ColourTableFile final : public FileObject {
 public:
  ColourTableFile() = default;
  bool Close() override;

  int32_t count() const { return count_; }
  const ColourEntry* entries() const { return entries_.get(); }

 private:
  friend bool LoadColourTable(ColourTableFile& table);
  friend Rgb LookupColour(const ColourTableFile& table, int32_t value);
  friend bool FreeColourTable(ColourTableFile& table);

  std::unique_ptr<ColourEntry[]> entries_;
  int32_t count_ = 0;
};

// The colour file that accompanies the raster `source` (a host's name): cut
// to 79 characters, with ".clr" in place of its extension. LoadColourTable
// then makes it a full path.
Name ColourFileNameFor(const HostString& source);

// Reads the colour file named by the object (".CLR" added when the name has
// no extension). False, recording nothing, when it is missing or holds no
// record. A malformed number raises IoError 106; the file is closed and the
// working table released on the way.
bool LoadColourTable(ColourTableFile& table);
// The colour of the first record read for `value`; 0, 0, 0 when none.
Rgb LookupColour(const ColourTableFile& table, int32_t value);
bool FreeColourTable(ColourTableFile& table);

}  // namespace omba

#endif  // OMBALIB_HOSTAPI_COLOUR_TABLE_FILE_H_
