#include "writer_excluded.h"

#include <cmath>
#include <cstdio>

namespace omba::writer {
namespace {

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string Bits(const CellTally& tally) { return std::to_string(tally.bits()) + "-bit"; }

std::string TopValue(const CellTally& tally) {
  return std::to_string(tally.top()) + ", the top value of " + Bits(tally) + " cells";
}

// How to free a value for the excluded one: a free value outside `min`..`max`
// (the other cells' range) when there is one.
std::string Advice(const CellTally& tally, uint32_t min, uint32_t max) {
  std::optional<uint32_t> free;
  if (max < tally.top() && !tally.Takes(max + 1)) free = max + 1;
  if (!free && min > 0) free = min - 1;
  if (free) {
    const std::string e = std::to_string(*free);
    return "choose an excluded value outside them, e.g. --excluded " + e +
           " (omba pack) or -co EXCLUDED=" + e + " (gdal_translate)";
  }
  return tally.bits() == 8 ? "widen the cells first, e.g. gdal_translate -ot UInt16"
                           : "free one first, e.g. gdal_translate -scale 0 65535 0 65534";
}

std::string Between(uint32_t min, uint32_t max) {
  return "it lies between the smallest and largest other cells (" + std::to_string(min) + " and " +
         std::to_string(max) + "), where an OMBA raster's excluded value reads back as a value";
}

std::string WrittenAs(uint64_t cells, const std::string& as) {
  return "its " + std::to_string(cells) + (cells == 1 ? " cell is" : " cells are") +
         " written as " + as;
}

// The smallest and largest value cells take other than `a` and `b`; false
// when there is none.
bool OtherRange(const CellTally& tally, std::optional<uint32_t> a, std::optional<uint32_t> b,
                uint32_t* min, uint32_t* max) {
  bool any = false;
  for (uint32_t v = 0; v <= tally.top(); ++v) {
    if (!tally.Takes(v) || v == a || v == b) continue;
    if (!any) *min = v;
    *max = v;
    any = true;
  }
  return any;
}

// The excluded value `e` with MinValue and MaxValue the range of the cells
// other than `e` and `rewritten` (a no-data whose cells become `e`), or an
// empty range beside `e` when there are none.
void SetRange(const CellTally& tally, uint32_t e, std::optional<uint32_t> rewritten,
              ExcludedChoice* c) {
  c->excluded_value = static_cast<uint16_t>(e);
  uint32_t min = 0, max = 0;
  if (OtherRange(tally, e, rewritten, &min, &max)) {
    c->min_value = static_cast<uint16_t>(min);
    c->max_value = static_cast<uint16_t>(max);
  } else {
    c->min_value = static_cast<uint16_t>(e == 0 ? 1 : e);
    c->max_value = static_cast<uint16_t>(e == 0 ? 0 : e - 1);
  }
}

ExcludedChoice Refusal(std::string what, std::string why) {
  ExcludedChoice c;
  c.refusal = ExcludedNote{std::move(what), std::move(why)};
  return c;
}

std::optional<uint32_t> AsCell(std::optional<double> nodata, unsigned bits) {
  if (!nodata || !IsCellValue(*nodata, bits)) return std::nullopt;
  return static_cast<uint32_t>(*nodata);
}

// The excluded value asked for: the no-data's cells, when it has any, are
// written as it.
ExcludedChoice Asked(const CellTally& tally, const ExcludedRequest& request) {
  const uint32_t e = *request.asked;
  ExcludedChoice c;
  const std::optional<uint32_t> cell = AsCell(request.nodata, tally.bits());
  if (request.nodata && *request.nodata != double(e)) {
    c.rewritten = request.nodata;
    c.rewritten_cells = cell ? tally.count(*cell) : tally.unheld();
    const std::string what = "the no-data value " + Number(*request.nodata);
    const std::string held = "the excluded value asked for is another";
    const std::string as =
        std::to_string(e) + ", the excluded value (the excluded value asked for)";
    c.warnings.push_back(
        c.rewritten_cells == 0
            ? ExcludedNote{what, held + " and no cell has it; " + as + " stands for it"}
            : ExcludedNote{what, held + ", so " + WrittenAs(c.rewritten_cells, as)});
  }
  SetRange(tally, e, c.rewritten ? cell : std::nullopt, &c);
  if (c.min_value < e && e < c.max_value) {
    ExcludedNote between{
        "the no-data value " + std::to_string(e),
        Between(c.min_value, c.max_value) + "; " + Advice(tally, c.min_value, c.max_value)};
    if (request.strict) return Refusal(between.what, between.why);
    c.warnings.push_back(between);
  }
  return c;
}

}  // namespace

CellTally::CellTally(unsigned bits) : bits_(bits), counts_(size_t{top()} + 1, 0) {}

bool IsCellValue(double nodata, unsigned bits) {
  return nodata >= 0 && nodata <= (bits == 8 ? 255 : 65535) && nodata == std::floor(nodata);
}

ExcludedChoice ChooseExcluded(const CellTally& tally, const ExcludedRequest& request) {
  if (request.asked) return Asked(tally, request);
  ExcludedChoice c;
  if (!request.nodata) {
    // No no-data: a value inside the range of all cells, one above the
    // smallest when the range spans three values or more (MinValue and
    // MaxValue stay the true extremes with it left out), else the smallest.
    uint32_t min = 0, max = 0;
    OtherRange(tally, std::nullopt, std::nullopt, &min, &max);
    c.min_value = static_cast<uint16_t>(min);
    c.max_value = static_cast<uint16_t>(max);
    c.excluded_value = static_cast<uint16_t>(max - min >= 2 ? min + 1 : min);
    return c;
  }
  const double nodata = *request.nodata;
  const uint32_t top = tally.top();
  const std::string what = "the no-data value " + Number(nodata);
  const std::string as =
      std::to_string(top) + ", the excluded value (the top value of " + Bits(tally) + " cells)";
  uint32_t min = 0, max = 0;
  if (!IsCellValue(nodata, tally.bits())) {
    const std::string held = "no " + Bits(tally) + " unsigned cell holds it";
    if (tally.Takes(top)) {
      const bool others = OtherRange(tally, std::nullopt, std::nullopt, &min, &max);
      return Refusal(what, held + ", and a cell takes " + TopValue(tally) +
                               ", which would stand for it; " +
                               (others ? Advice(tally, min, max) : std::string()));
    }
    c.rewritten = nodata;
    c.rewritten_cells = tally.unheld();
    SetRange(tally, top, std::nullopt, &c);
    if (c.rewritten_cells == 0) {
      c.warnings.push_back({what, held + " and no cell has it; " + as + " stands for it"});
      return c;
    }
    if (request.strict) {
      return Refusal(what, held + ", so its cells would be written as " + TopValue(tally) +
                               "; give the excluded value, e.g. --excluded " + std::to_string(top) +
                               " (omba pack) or -co EXCLUDED=" + std::to_string(top) +
                               " (gdal_translate)");
    }
    c.warnings.push_back({what, held + ", so " + WrittenAs(c.rewritten_cells, as)});
    return c;
  }
  const auto n = static_cast<uint32_t>(nodata);
  if (!OtherRange(tally, n, std::nullopt, &min, &max) || n < min || n > max) {
    SetRange(tally, n, std::nullopt, &c);
    return c;
  }
  // Between the other cells' extremes: kept, it would read back as a value.
  const std::string between = Between(min, max);
  if (request.strict) return Refusal(what, between + "; " + Advice(tally, min, max));
  if (tally.Takes(top)) {
    return Refusal(what, between + ", and a cell takes " + TopValue(tally) +
                             ", which would stand for it; " + Advice(tally, min, max));
  }
  c.rewritten = nodata;
  c.rewritten_cells = tally.count(n);
  SetRange(tally, top, n, &c);
  c.warnings.push_back({what, between + ", so " + WrittenAs(c.rewritten_cells, as)});
  return c;
}

}  // namespace omba::writer
