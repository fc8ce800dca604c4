/*
 * Builds a table indexed by cell value: each entry within the cell size's range is looked up and
 * set, then the excluded value, whose black is kept.
 */
#include "extract/colour_table.h"

namespace omba {

std::vector<TableColour> ColourTableOf(const std::vector<ColourEntry>& entries,
                                       const RasterHeader& h) {
  std::vector<TableColour> table;
  const auto set = [&](int32_t value, bool even_black) {
    const ColourEntry* found = FindColour(entries.data(), entries.data() + entries.size(), value);
    const TableColour colour = found != nullptr
                                   ? TableColour{found->red, found->green, found->blue, 255}
                                   : TableColour{0, 0, 0, 255};
    if (!even_black && colour.red == 0 && colour.green == 0 && colour.blue == 0) return;
    // Grows only when a colour is stored: value 7 in an empty table makes eight entries, 0 to 6
    // transparent black until set themselves.
    if (static_cast<size_t>(value) >= table.size()) {
      table.resize(static_cast<size_t>(value) + 1, TableColour{0, 0, 0, 0});
    }
    table[static_cast<size_t>(value)] = colour;
  };
  const int32_t top = h.CellBits == 16 ? 65535 : 255;
  for (const ColourEntry& entry : entries) {
    if (entry.value >= 0 && entry.value <= top) set(entry.value, false);
  }
  if (h.ExcludedValue <= top && ExcludedIsNoData(h)) {
    set(h.ExcludedValue, true);
  }
  return table;
}

}  // namespace omba
