// The colour file beside a raster (".CLR"): records of four numbers, cell
// value, red, green, blue, the components on a scale of 0 to 999. It is read
// once, completely, into a table sorted by value (equal values in reading
// order) of at most 12000 entries with components scaled to 0..255; look-ups
// then search that table.
//
// Grammar: blanks are bytes 0..32 except 26, which ends the file. A number is
// a run of at most 32 other bytes: an optional sign and decimal digits within
// 32 bits, or "$" and hexadecimal digits taken as 32 bits. After a record's
// fourth number the rest of its line is skipped; CR, LF and CR LF end a line.
// A record cut short by the end of the file reads its missing numbers as 0.
#ifndef OMBALIB_FILES_COLOR_TABLE_FILE_H_
#define OMBALIB_FILES_COLOR_TABLE_FILE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "files/file_table.h"

namespace omba {

inline constexpr int32_t kColorTableLimit = 12000;

struct ColorEntry {
  int32_t value;
  uint8_t red, green, blue;
};

struct Rgb {
  uint8_t red, green, blue;
  bool operator==(const Rgb&) const = default;
};

class ColorTableFile final : public FileObject {
 public:
  ColorTableFile() = default;
  bool Close() override;

  int32_t count() const { return count_; }
  const ColorEntry* entries() const { return entries_.get(); }

 private:
  friend bool LoadColorTable(ColorTableFile& table);
  friend Rgb LookupColor(const ColorTableFile& table, int32_t value);
  friend bool FreeColorTable(ColorTableFile& table);

  std::unique_ptr<ColorEntry[]> entries_;
  int32_t count_ = 0;
};

// The colour file that accompanies the raster `source` (a host's name): cut
// to 79 characters, with ".clr" in place of its extension. LoadColorTable
// then makes it a full path.
Name ColourFileNameFor(const HostString& source);

// Reads the colour file named by the object (".CLR" added when the name has
// no extension). False, recording nothing, when it is missing or holds no
// record. A malformed number raises IoError 106; the file is closed and the
// working table released on the way.
bool LoadColorTable(ColorTableFile& table);
// The colour of the first record read for `value`; 0, 0, 0 when none.
Rgb LookupColor(const ColorTableFile& table, int32_t value);
bool FreeColorTable(ColorTableFile& table);

// A component on the 0..999 scale as a byte: 1000 and more count as 999,
// times 32 over 125 truncated, with 32-bit wrap, the low 8 bits kept.
uint8_t ScaleComponent(int32_t component);

// The parse alone, over bytes that `next_chunk` supplies (an empty chunk is
// the end of the file). Returns the table, at most 12000 entries.
std::vector<ColorEntry> ParseColorRecords(
    const std::function<std::vector<uint8_t>()>& next_chunk);

}  // namespace omba

#endif  // OMBALIB_FILES_COLOR_TABLE_FILE_H_
