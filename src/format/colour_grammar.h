// The colour file beside a raster (".CLR"): records of four numbers, cell
// value, red, green, blue, the components on a scale of 0 to 999, read into a
// table sorted by value (equal values in reading order) of at most 12000
// entries with components scaled to 0..255.
//
// Grammar: blanks are bytes 0..32 except 26, which ends the file. A number is
// a run of at most 32 other bytes: an optional sign and decimal digits within
// 32 bits, or "$" and hexadecimal digits taken as 32 bits. After a record's
// fourth number the rest of its line is skipped; CR, LF and CR LF end a line.
// A record cut short by the end of the file reads its missing numbers as 0.
#ifndef OMBALIB_FORMAT_COLOUR_GRAMMAR_H_
#define OMBALIB_FORMAT_COLOUR_GRAMMAR_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace omba {

inline constexpr int32_t kColourTableLimit = 12000;

struct ColourEntry {
  int32_t value;
  uint8_t red, green, blue;
};

// A component on the 0..999 scale as a byte: 1000 and more count as 999,
// times 32 over 125 truncated, with 32-bit wrap, the low 8 bits kept.
uint8_t ScaleComponent(int32_t component);

// The parse over bytes that `next_chunk` supplies (an empty chunk is the end
// of the file): the table, at most 12000 entries, or nullopt at the first
// malformed number (the rest of its line consumed, nothing after it).
std::optional<std::vector<ColourEntry>> ParseColourRecords(
    const std::function<std::vector<uint8_t>()>& next_chunk);

// The first entry read for `value` in a table sorted as the parse leaves it,
// or nullptr when the table has none.
const ColourEntry* FindColour(const ColourEntry* begin, const ColourEntry* end, int32_t value);

}  // namespace omba

#endif  // OMBALIB_FORMAT_COLOUR_GRAMMAR_H_
