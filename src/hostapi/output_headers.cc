#include "hostapi/output_headers.h"

#include "files/scope_exit.h"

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

void WriteColourLine(TextOutFile& file, const ColorTableFile& table, uint16_t value) {
  const Rgb rgb = LookupColor(table, value);
  WriteInteger(file, value, 4);
  WriteInteger(file, rgb.red, 4);
  WriteInteger(file, rgb.green, 4);
  WriteInteger(file, rgb.blue, 4);
  WriteLineEnd(file);
}

// The excluded value gets a line of its own below and above the range; inside
// it, it is a value like any other. Comparisons are of unsigned 16-bit values.
void WriteColourLines(TextOutFile& file, const ColorTableFile& table, const RasterHeader& h) {
  const uint16_t excluded = h.ExcludedValue;
  if (excluded < h.MinValue) WriteColourLine(file, table, excluded);
  if (h.MaxValue >= h.MinValue) {
    for (uint32_t v = h.MinValue; v <= h.MaxValue; ++v) {
      const Rgb rgb = LookupColor(table, static_cast<int32_t>(v));
      if (rgb.red + rgb.green + rgb.blue != 0) WriteColourLine(file, table, static_cast<uint16_t>(v));
    }
  }
  if (excluded > h.MaxValue && (h.CellBits == 16 || excluded < 256)) {
    WriteColourLine(file, table, excluded);
  }
}

// The colour map would be written over the colour file just read (the same
// full name, or another name of the same file): creating it would destroy the
// source's colours, so it is refused like a file that is open.
bool WouldReplaceColourFile(const TextOutFile& file, const ColorTableFile& table) {
  Name target;
  target.Assign(file.name);
  ExpandPath(target);
  if (!(target == table.name) && !CurrentEnv()->SameFile(target.str(), table.name.str())) {
    return false;
  }
  return RefuseRewrite(target);
}

}  // namespace

bool RefuseRewrite(const Name& target) {
  HostString message;
  message.Assign("Attempt to REWRITE open file - ");
  message.Append(target);
  AddMessage(message.view());
  ErrorCode = kErrorRewrite;
  return true;
}

bool WriteHeaderFile(TextOutFile& file, const HostString& destination, const HeaderLines& lines) {
  file.name.Assign(destination, kNameCapacity);
  ApplyExtension(file.name, ".hdr", true);
  if (!CreateTextFile(file)) return false;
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

bool WriteColourMap(ColorTableFile& table, TextOutFile& file, const HostString& source,
                    const HostString& destination, const RasterHeader& header) {
  table.name.Assign(source, kNameCapacity);
  ApplyExtension(table.name, ".clr", true);
  if (!LoadColorTable(table)) return true;
  ScopeExit free_table([&table] { FreeColorTable(table); });
  file.name.Assign(destination, kNameCapacity);
  ApplyExtension(file.name, ".clr", true);
  if (WouldReplaceColourFile(file, table) || !CreateTextFile(file)) return false;
  WriteColourLines(file, table, header);
  return CloseTextFile(file);
}

}  // namespace omba
