/*
 * Turns the raw header bytes into a RasterHeader, then adjusts and judges it. DecodeRasterHeader
 * copies the fields without checking them, NormaliseHeader changes statistics and codes in place,
 * and WhyNotServed returns the first reason to refuse the raster.
 */
#include "format/raster_header.h"

#include <bit>

namespace omba {
namespace {

uint16_t DecodeFixed16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened before its shift, since a top byte of 128 or more shifted by 24 would
// overflow a signed int.
uint32_t DecodeFixed32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

double DecodeDouble(const uint8_t* p) {
  const uint64_t bits = uint64_t{DecodeFixed32(p)} | (uint64_t{DecodeFixed32(p + 4)} << 32);
  return std::bit_cast<double>(bits);
}

int16_t DecodeSigned16(const uint8_t* p) { return static_cast<int16_t>(DecodeFixed16(p)); }

}  // namespace

// Bytes 42-45, 48-55 and 66-127 are not decoded.
RasterHeader DecodeRasterHeader(const uint8_t (&b)[kHeaderSize]) {
  RasterHeader h;
  h.FirstRow = DecodeSigned16(b + 0);
  h.LastRow = DecodeSigned16(b + 2);
  h.FirstColumn = DecodeSigned16(b + 4);
  h.LastColumn = DecodeSigned16(b + 6);
  h.TopEdge = DecodeDouble(b + 8);
  h.BottomEdge = DecodeDouble(b + 16);
  h.LeftEdge = DecodeDouble(b + 24);
  h.RightEdge = DecodeDouble(b + 32);
  h.CellBits = DecodeFixed16(b + 40);
  h.ExcludedValue = DecodeFixed16(b + 46);
  h.IndexRecord = static_cast<int32_t>(DecodeFixed32(b + 56));
  h.MinValue = DecodeFixed16(b + 60);
  h.MaxValue = DecodeFixed16(b + 62);
  h.Code1 = b[64];
  h.Code2 = b[65];
  return h;
}

void NormaliseHeader(RasterHeader& h) {
  // One value above 256 resets both: 10..300 becomes 0..255, while 0..256 stays.
  if (h.CellBits == 8 && (h.MinValue > 256 || h.MaxValue > 256)) {
    h.MinValue = 0;
    h.MaxValue = 255;
  }
  if (h.Code2 == ' ') h.Code2 = 0;
  if (h.Code1 == ' ') h.Code1 = 0;
}

const char* WhyNotServed(const RasterHeader& h, int64_t file_size) {
  if (!HasUsableCellBits(h)) return "its cells are neither 8 nor 16 bits wide";
  if (RowCount(h) < 1 || ColumnCount(h) < 1) return "it has no rows or no columns";
  // A file of exactly 2147483647 bytes still passes.
  if (file_size > kLargestRaster) return "it is 2 GiB or larger";
  return nullptr;
}

}  // namespace omba
