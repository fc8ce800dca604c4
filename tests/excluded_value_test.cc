// The excluded value a raster gets from its cells and its source's no-data:
// the one rule the GDAL copy and `omba pack` share.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "writer/omba_writer.h"

namespace {

namespace w = omba::writer;

// The table fills the fields by position, so their order here must match the entries; the trailing
// defaults let the plain cases stop after max.
struct Case {
  const char* name;
  unsigned bits;
  // Wider than a raster cell and signed, so that source values such as -32768 can be listed as
  // they are.
  std::vector<int64_t> cells;
  std::optional<double> nodata;
  // An excluded value the user asks for; it overrides the one that would follow from the cells and
  // the no-data.
  std::optional<uint32_t> asked;
  bool strict;
  // The outcome: excluded, min, max and the cells of `nodata` rewritten; or
  // the refusal's "<what> : <why>".
  uint16_t excluded = 0, min = 0, max = 0;
  // Counts the no-data cells whose stored value differs from the source's, so it is 0 when the
  // no-data itself is kept as the excluded value.
  uint64_t rewritten = 0;
  // Empty means that a choice is expected; otherwise only this text is compared and the numbers of
  // the case are not looked at.
  std::string refused = "";
  std::vector<std::string> warnings = {};
};

// Plays the part of a source being read. A cell equal to a no-data that the cell type cannot hold
// is only counted, as it has no unsigned value to add: -32768 cast to uint32_t would be
// 4294934464. A no-data that fits, such as 5, is added like other cells and left for
// ChooseExcluded to set apart.
w::CellTally Tally(const Case& c) {
  w::CellTally tally(c.bits);
  for (const int64_t cell : c.cells) {
    if (c.nodata && !w::IsCellValue(*c.nodata, c.bits) && double(cell) == *c.nodata) {
      tally.AddUnheld();
    } else {
      tally.Add(static_cast<uint32_t>(cell));
    }
  }
  return tally;
}

// Joins a note into the one string that the table spells out for warnings and refusals alike.
std::string Said(const w::ExcludedNote& note) { return note.what + " : " + note.why; }

TEST(ExcludedValue, OneRuleForEverySourceAndNoData) {
  // A no-data outside the other cells is kept. One that no cell holds, or that lies among the
  // values, gives way to the top value, 255 or 65535, unless a cell already takes it. Strict
  // refuses to rewrite cells that way, but accepts the land tile, where there are none to rewrite,
  // and an excluded value asked for. If all cells are no-data the range is left empty: 5 gives
  // 5..4, and 0 gives 1..0 because the maximum cannot go below 0. Suggested values lie just
  // outside the cells: 10 for 1 to 9, but 2 for 3 to 65535.
  const std::vector<Case> cases = {
      {"no no-data: one above the smallest", 16, {3, 9, 4}, {}, {}, false, 4, 3, 9},
      {"no no-data, two values: the smallest", 8, {3, 4}, {}, {}, false, 3, 3, 4},
      {"a no-data below the cells is kept", 16, {0, 1, 9}, 0.0, {}, true, 0, 1, 9},
      {"a no-data above the cells is kept", 8, {7, 1, 2}, 7.0, {}, true, 7, 1, 2},
      {"every cell no-data: an empty range beside it", 16, {5, 5}, 5.0, {}, false, 5, 5, 4},
      {"every cell a no-data of 0", 8, {0}, 0.0, {}, false, 0, 1, 0},
      // A no-data no cell holds is the top value whatever the cells, so
      // that the tiles of one DEM agree.
      {"an ocean tile of a DEM",
       16,
       {0, 0, -32768},
       -32768.0,
       {},
       false,
       65535,
       0,
       0,
       1,
       "",
       {"the no-data value -32768 : no 16-bit unsigned cell holds it, so its 1 cell is written "
        "as 65535, the excluded value (the top value of 16-bit cells)"}},
      {"a land tile of it, without voids",
       16,
       {1, 9},
       -32768.0,
       {},
       true,
       65535,
       1,
       9,
       0,
       "",
       {"the no-data value -32768 : no 16-bit unsigned cell holds it and no cell has it; 65535, "
        "the excluded value (the top value of 16-bit cells) stands for it"}},
      {"a fractional no-data of 8-bit cells",
       8,
       {2, 1},
       0.5,
       {},
       false,
       255,
       1,
       2,
       0,
       "",
       {"the no-data value 0.5 : no 8-bit unsigned cell holds it and no cell has it; 255, the "
        "excluded value (the top value of 8-bit cells) stands for it"}},
      {"a cell takes the top value",
       16,
       {3, 65535, -32768},
       -32768.0,
       {},
       false,
       0,
       0,
       0,
       0,
       "the no-data value -32768 : no 16-bit unsigned cell holds it, and a cell takes 65535, the "
       "top value of 16-bit cells, which would stand for it; choose an excluded value outside "
       "them, e.g. --excluded 2 (omba pack) or -co EXCLUDED=2 (gdal_translate)"},
      {"8-bit cells take every value",
       8,
       {0, 255, -1},
       -1.0,
       {},
       false,
       0,
       0,
       0,
       0,
       "the no-data value -1 : no 8-bit unsigned cell holds it, and a cell takes 255, the top "
       "value of 8-bit cells, which would stand for it; widen the cells first, e.g. "
       "gdal_translate -ot UInt16"},
      {"strict refuses to rewrite them",
       16,
       {4, -32768},
       -32768.0,
       {},
       true,
       0,
       0,
       0,
       0,
       "the no-data value -32768 : no 16-bit unsigned cell holds it, so its cells would be "
       "written as 65535, the top value of 16-bit cells; give the excluded value, e.g. "
       "--excluded 65535 (omba pack) or -co EXCLUDED=65535 (gdal_translate)"},
      // A no-data among the values would read back as one.
      {"a no-data between the other cells",
       8,
       {1, 5, 9, 5},
       5.0,
       {},
       false,
       255,
       1,
       9,
       2,
       "",
       {"the no-data value 5 : it lies between the smallest and largest other cells (1 and 9), "
        "where an OMBA raster's excluded value reads back as a value, so its 2 cells are "
        "written as 255, the excluded value (the top value of 8-bit cells)"}},
      {"strict refuses it",
       16,
       {1, 5, 9},
       5.0,
       {},
       true,
       0,
       0,
       0,
       0,
       "the no-data value 5 : it lies between the smallest and largest other cells (1 and 9), "
       "where an OMBA raster's excluded value reads back as a value; choose an excluded value "
       "outside them, e.g. --excluded 10 (omba pack) or -co EXCLUDED=10 (gdal_translate)"},
      {"a cell takes the top value above it",
       8,
       {0, 5, 255},
       5.0,
       {},
       false,
       0,
       0,
       0,
       0,
       "the no-data value 5 : it lies between the smallest and largest other cells (0 and 255), "
       "where an OMBA raster's excluded value reads back as a value, and a cell takes 255, the "
       "top value of 8-bit cells, which would stand for it; widen the cells first, e.g. "
       "gdal_translate -ot UInt16"},
      // An excluded value asked for takes the no-data's cells.
      {"asked for, over a no-data no cell holds",
       16,
       {2001, -32768},
       -32768.0,
       1000u,
       true,
       1000,
       2001,
       2001,
       1,
       "",
       {"the no-data value -32768 : the excluded value asked for is another, so its 1 cell is "
        "written as 1000, the excluded value (the excluded value asked for)"}},
      {"asked for, over a no-data that is a cell value",
       16,
       {2, 5, 7},
       5.0,
       0u,
       false,
       0,
       2,
       7,
       1,
       "",
       {"the no-data value 5 : the excluded value asked for is another, so its 1 cell is "
        "written as 0, the excluded value (the excluded value asked for)"}},
      {"asked for among the values",
       8,
       {1, 4, 9},
       {},
       4u,
       false,
       4,
       1,
       9,
       0,
       "",
       {"the no-data value 4 : it lies between the smallest and largest other cells (1 and 9), "
        "where an OMBA raster's excluded value reads back as a value; choose an excluded value "
        "outside them, e.g. --excluded 10 (omba pack) or -co EXCLUDED=10 (gdal_translate)"}},
      {"asked for among the values, strict",
       8,
       {1, 4, 9},
       {},
       4u,
       true,
       0,
       0,
       0,
       0,
       "the no-data value 4 : it lies between the smallest and largest other cells (1 and 9), "
       "where an OMBA raster's excluded value reads back as a value; choose an excluded value "
       "outside them, e.g. --excluded 10 (omba pack) or -co EXCLUDED=10 (gdal_translate)"},
  };
  for (const Case& c : cases) {
    // Names the case in each failure of this round, since all cases share one test body.
    SCOPED_TRACE(c.name);
    // The choice sees only the tally, never the cells, so what it needs to know about them has to
    // be gathered in Tally.
    const w::ExcludedChoice choice = w::ChooseExcluded(Tally(c), {c.nodata, c.asked, c.strict});
    if (!c.refused.empty()) {
      // An ASSERT, because the next line dereferences the refusal.
      ASSERT_TRUE(choice.refusal.has_value());
      EXPECT_EQ(Said(*choice.refusal), c.refused);
      continue;
    }
    // The streamed text is evaluated only when the assertion fails, and then the refusal is there
    // to be read.
    ASSERT_FALSE(choice.refusal.has_value()) << Said(*choice.refusal);
    EXPECT_EQ(choice.excluded_value, c.excluded);
    EXPECT_EQ(choice.min_value, c.min);
    EXPECT_EQ(choice.max_value, c.max);
    EXPECT_EQ(choice.rewritten_cells, c.rewritten);
    // Compared as a whole list, so an extra warning fails a case just as an absent one does,
    // including the cases that expect none.
    std::vector<std::string> said;
    for (const w::ExcludedNote& note : choice.warnings) said.push_back(Said(note));
    EXPECT_EQ(said, c.warnings);
    // The no-data reads back as no-data exactly when the source has one,
    // unless the excluded value asked for lies among the values.
    const bool nodata = c.excluded < c.min || c.excluded > c.max;
    // Both comparisons are strict, so only a value truly between the smallest and largest counts:
    // 4 within 1 to 9 does, 0 below 2 to 7 does not.
    const bool asked_among = c.asked && c.min < *c.asked && *c.asked < c.max;
    // With neither a no-data nor a value asked for, the excluded value must lie in the range:
    // cells 3, 9 and 4 give 4 within 3..9, so nothing is lost as no-data.
    EXPECT_EQ(nodata, (c.nodata || c.asked) && !asked_among) << "excluded " << c.excluded;
    // Its cells, and only they, are written as the excluded value.
    for (const int64_t cell : c.cells) {
      // When the excluded value lies in the range, ordinary cells may equal it, as the 4 does in
      // the first case, and the check below would wrongly take them for no-data.
      if (!nodata) break;
      // A cell counts as no-data if it equals the source's no-data or the excluded value asked
      // for. The latter is widened to int64_t so that negative cells compare as they are.
      const bool is_nodata =
          (c.nodata && double(cell) == *c.nodata) || (c.asked && cell == int64_t{*c.asked});
      // The equality works both ways. With cells 1, 5, 9, 5 and no-data 5, both fives must be
      // written as 255, while 1 and 9 must not turn into 255.
      EXPECT_EQ(choice.Written(cell) == c.excluded, is_nodata) << cell;
    }
  }
}

}  // namespace
