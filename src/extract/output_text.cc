/*
 * Turns an extraction's plan, raster header and colour entries into the lines of its two text
 * outputs, passing each keyword, number and line end to the caller's sink in file order. Nothing
 * is kept between calls.
 */
#include "extract/output_text.h"

#include "format/text_forms.h"

namespace omba {
namespace {

void IntegerLine(const TextSink& emit, std::string_view keyword, int32_t value) {
  emit(keyword);
  emit(FormatInteger(value, 0));
  emit("\r\n");
}

void FixedLine(const TextSink& emit, std::string_view keyword, double value) {
  emit(keyword);
  emit(FormatFixed(value, 12, 3));
  emit("\r\n");
}

// `e` is the value's entry, or nullptr for none: black.
void ColourLine(const TextSink& emit, const ColourEntry* e, uint16_t value) {
  emit(FormatInteger(value, 4));
  emit(FormatInteger(e != nullptr ? e->red : 0, 4));
  emit(FormatInteger(e != nullptr ? e->green : 0, 4));
  emit(FormatInteger(e != nullptr ? e->blue : 0, 4));
  emit("\r\n");
}

}  // namespace

void HeaderText(const ExtractionPlan& plan, const TextSink& emit) {
  const Extended half = 0.5L;
  IntegerLine(emit, "nrows ", plan.written.rows);
  IntegerLine(emit, "ncols ", plan.written.columns);
  if (plan.sixteen_bit) emit("nbits 16\r\n");
  // Half a cell inwards from the corner: left 100 and width 5 give 102.5, written as 102, since
  // halves go to the even integer.
  IntegerLine(emit, "ulxmap ", RoundHalfEven(plan.cells.width * half + plan.window.left));
  IntegerLine(emit, "ulymap ", RoundHalfEven(plan.window.top - plan.cells.height * half));
  FixedLine(emit, "xdim ", plan.cells.width);
  FixedLine(emit, "ydim ", plan.cells.height);
}

// Comparisons are of unsigned 16-bit values; inside the range the excluded
// value is a value like any other.
void ColourMapText(const ColourEntry* begin, const ColourEntry* end, const RasterHeader& h,
                   const TextSink& emit) {
  const uint16_t excluded = h.ExcludedValue;
  // Unlike the values of the range, the excluded one is written even when it is black or has no
  // entry, and then reads 0 0 0.
  if (excluded < h.MinValue) ColourLine(emit, FindColour(begin, end, excluded), excluded);
  if (h.MaxValue >= h.MinValue) {
    // Wider than 16 bits so that the loop ends when MaxValue is 65535, where a 16-bit v would wrap
    // to 0.
    for (uint32_t v = h.MinValue; v <= h.MaxValue; ++v) {
      const ColourEntry* e = FindColour(begin, end, static_cast<int32_t>(v));
      if (e != nullptr && e->red + e->green + e->blue != 0) {
        ColourLine(emit, e, static_cast<uint16_t>(v));
      }
    }
  }
  // Unless the cells are 16-bit, an excluded value above 255 gets no line here.
  if (excluded > h.MaxValue && (h.CellBits == 16 || excluded < 256)) {
    ColourLine(emit, FindColour(begin, end, excluded), excluded);
  }
}

}  // namespace omba
