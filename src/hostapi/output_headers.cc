#include "hostapi/output_headers.h"

#include "port/scope_exit.h"

namespace omba {
namespace {

void WriteIntegerLine(TextOutFile& file, std::string_view keyword, int32_t value) {
  WriteText(file, keyword);
  WriteInteger(file, value, 0);
  WriteLineEnd(file);
}

void WriteFixedLine(TextOutFile& file, std::string_view keyword, double value) {
  WriteText(file, keyword);
  WriteFixed(file, value, 12, 3);
  WriteLineEnd(file);
}

void WriteColourLine(TextOutFile& file, const ColourTableFile& table, uint16_t value) {
  const Rgb rgb = LookupColour(table, value);
  WriteInteger(file, value, 4);
  WriteInteger(file, rgb.red, 4);
  WriteInteger(file, rgb.green, 4);
  WriteInteger(file, rgb.blue, 4);
  WriteLineEnd(file);
}

// The excluded value gets a line of its own below and above the range; inside
// it, it is a value like any other. Comparisons are of unsigned 16-bit values.
void WriteColourLines(TextOutFile& file, const ColourTableFile& table, const RasterHeader& h) {
  const uint16_t excluded = h.ExcludedValue;
  if (excluded < h.MinValue) WriteColourLine(file, table, excluded);
  if (h.MaxValue >= h.MinValue) {
    for (uint32_t v = h.MinValue; v <= h.MaxValue; ++v) {
      const Rgb rgb = LookupColour(table, static_cast<int32_t>(v));
      if (rgb.red + rgb.green + rgb.blue != 0) WriteColourLine(file, table, static_cast<uint16_t>(v));
    }
  }
  if (excluded > h.MaxValue && (h.CellBits == 16 || excluded < 256)) {
    WriteColourLine(file, table, excluded);
  }
}

}  // namespace

bool WriteHeaderFile(TextOutFile& file, const HostString& destination, const HeaderLines& lines,
                     const InputGuard& inputs) {
  file.name.Assign(destination, kNameCapacity);
  ApplyExtension(file.name, ".hdr", true);
  if (inputs.Refuses(file.name) || !CreateTextFile(file)) return false;
  const Extended half = 0.5L;
  WriteIntegerLine(file, "nrows ", lines.written.rows);
  WriteIntegerLine(file, "ncols ", lines.written.columns);
  if (lines.sixteen_bit) {
    WriteText(file, "nbits 16");
    WriteLineEnd(file);
  }
  WriteIntegerLine(file, "ulxmap ", RoundHalfEven(lines.cells.width * half + lines.left));
  WriteIntegerLine(file, "ulymap ", RoundHalfEven(lines.top - lines.cells.height * half));
  WriteFixedLine(file, "xdim ", lines.cells.width);
  WriteFixedLine(file, "ydim ", lines.cells.height);
  return CloseTextFile(file);
}

bool WriteColourMap(ColourTableFile& table, TextOutFile& file, const HostString& source,
                    const HostString& destination, const RasterHeader& header,
                    const InputGuard& inputs) {
  table.name = ColourFileNameFor(source);
  if (!LoadColourTable(table)) return true;
  ScopeExit free_table([&table] { FreeColourTable(table); });
  file.name.Assign(destination, kNameCapacity);
  ApplyExtension(file.name, ".clr", true);
  if (inputs.Refuses(file.name, true) || !CreateTextFile(file)) return false;
  WriteColourLines(file, table, header);
  return CloseTextFile(file);
}

}  // namespace omba
