// The 128-byte header at the start of every OMBA raster. Integers are
// little-endian and reals IEEE doubles, decoded byte by byte at fixed offsets,
// so the host's byte order and the struct's layout never matter.
#ifndef OMBALIB_FORMAT_RASTER_HEADER_H_
#define OMBALIB_FORMAT_RASTER_HEADER_H_

#include <climits>
#include <cstdint>

namespace omba {

inline constexpr int kHeaderSize = 128;

struct RasterHeader {
  int16_t FirstRow = 0;        // number of the top row
  int16_t LastRow = 0;         // number of the bottom row
  int16_t FirstColumn = 0;     // number of the leftmost column
  int16_t LastColumn = 0;      // number of the rightmost column
  double TopEdge = 0;          // map y of the upper edge of the top row
  double BottomEdge = 0;       // map y of the lower edge of the bottom row
  double LeftEdge = 0;         // map x of the left edge of the leftmost column
  double RightEdge = 0;        // map x of the right edge of the rightmost column
  uint16_t CellBits = 0;       // 8 or 16 in a usable raster
  uint16_t ExcludedValue = 0;  // left out of MinValue..MaxValue
  int32_t IndexRecord = 0;     // row index at IndexRecord * 128; 0 for none
  uint16_t MinValue = 0;
  uint16_t MaxValue = 0;
  uint8_t Code1 = 0;
  uint8_t Code2 = 0;
};

RasterHeader DecodeRasterHeader(const uint8_t (&bytes)[kHeaderSize]);

// Counts from the 16-bit numbering widened to 32 bits; may be 0 or negative.
inline int32_t ColumnCount(const RasterHeader& h) {
  return int32_t{h.LastColumn} - int32_t{h.FirstColumn} + 1;
}
inline int32_t RowCount(const RasterHeader& h) {
  return int32_t{h.LastRow} - int32_t{h.FirstRow} + 1;
}
inline bool HasUsableCellBits(const RasterHeader& h) { return h.CellBits == 8 || h.CellBits == 16; }

// Statistics of 8-bit rasters beyond 256 become 0..255; codes that hold a
// space become 0. Applied after every header read.
void NormaliseHeader(RasterHeader& header);

// Whether the excluded value is no-data as other GIS tools are told it (an
// extraction's "nodata", GDAL's no-data value, a transparent preview):
// only outside MinValue..MaxValue, since inside it the colour map lists it
// among the raster's values like any other.
inline bool ExcludedIsNoData(const RasterHeader& h) {
  return h.ExcludedValue < h.MinValue || h.ExcludedValue > h.MaxValue;
}

// Rasters are read with 32-bit file offsets: a file must be smaller than 2 GiB.
inline constexpr int64_t kLargestRaster = int64_t{INT32_MAX};

// Why the reader cannot serve a raster with this (normalised) header in a
// file of `file_size` bytes, or nullptr when it can: cells of 8 or 16 bits,
// at least one row and one column, a file below 2 GiB.
const char* WhyNotServed(const RasterHeader& header, int64_t file_size);

}  // namespace omba

#endif  // OMBALIB_FORMAT_RASTER_HEADER_H_
