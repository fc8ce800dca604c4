// GetImage: open the source, size the window, write the ".hdr" and ".clr",
// then write the raw cells row by row, each output cell taking the source
// cell nearest to its centre. One decoded source row serves every output row
// that rounds to it, and source rows are visited in increasing order.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "hostapi/colour_table_file.h"
#include "hostapi/output_files.h"
#include "hostapi/raster_file.h"
#include "hostapi/call_boundary.h"
#include "extract/extraction_geometry.h"
#include "port/float_env.h"
#include "hostapi/input_guard.h"
#include "hostapi/output_headers.h"
#include "ombalib/ombalib.h"

namespace omba {
namespace {

constexpr int32_t kNoRowHeld = 100000;  // no 16-bit row number equals it
constexpr size_t kOutputRowBufferSize = 10000;

// The file objects of one call. They live in GetImage's own frame, outside the
// boundary, so an abandoned call still finds them when it closes everything.
struct ExtractionFiles {
  RasterFile raster;
  TextOutFile header;
  ColourTableFile colours;
  TextOutFile colour_map;
  BinaryOutFile raw;
};

// The RowBuffer slot of every written column: the same for every row, so
// the column positions are accumulated and rounded once.
std::vector<int32_t> ColumnSlots(const Sampling& sampling, int32_t written_columns,
                                 int32_t ncols) {
  std::vector<int32_t> slots(static_cast<size_t>(written_columns));
  double position = sampling.column_start;
  for (int32_t& slot : slots) {
    slot = std::clamp(RoundHalfEven(position), int32_t{1}, ncols);
    position = Advance(position, sampling.column_step);
  }
  return slots;
}

// True when every slot follows the one before, as at the source's own
// column spacing: the row is then sampled by a plain copy.
bool AreConsecutive(const std::vector<int32_t>& slots) {
  return std::adjacent_find(slots.begin(), slots.end(),
                            [](int32_t a, int32_t b) { return b != a + 1; }) == slots.end();
}

// A cell's low byte, or its low 16 bits low byte first, into output place i.
// On a little-endian machine the 16 bits are stored whole, which vectorises
// better than two byte stores.
template <bool kSixteenBit>
inline void PutCell(uint8_t* __restrict out, size_t i, uint32_t cell) {
  if constexpr (kSixteenBit && std::endian::native == std::endian::little) {
    const auto value = static_cast<uint16_t>(cell);
    std::memcpy(out + 2 * i, &value, sizeof value);
  } else if constexpr (kSixteenBit) {
    out[2 * i] = static_cast<uint8_t>(cell);
    out[2 * i + 1] = static_cast<uint8_t>(cell >> 8);
  } else {
    out[i] = static_cast<uint8_t>(cell);
  }
}

// The loops below see only unaliased pointers, so that the copy vectorises
// and the gather keeps its slots in registers.
template <bool kSixteenBit>
void CopyCells(const uint32_t* __restrict cells, size_t n, uint8_t* __restrict out) {
  for (size_t i = 0; i < n; ++i) PutCell<kSixteenBit>(out, i, cells[i]);
}

template <bool kSixteenBit>
void GatherCells(const uint32_t* __restrict row, const int32_t* __restrict slots, size_t n,
                 uint8_t* __restrict out) {
  for (size_t i = 0; i < n; ++i) PutCell<kSixteenBit>(out, i, row[slots[i]]);
}

// Samples one output row from the RowBuffer.
class RowSampler {
 public:
  RowSampler(std::vector<int32_t> slots, bool sixteen_bit)
      : slots_(std::move(slots)), consecutive_(AreConsecutive(slots_)), sixteen_bit_(sixteen_bit) {}

  void Sample(const uint32_t* row, uint8_t* out) const {
    const size_t n = slots_.size();
    if (consecutive_) {
      const uint32_t* cells = row + slots_.front();
      sixteen_bit_ ? CopyCells<true>(cells, n, out) : CopyCells<false>(cells, n, out);
    } else {
      const int32_t* slots = slots_.data();
      sixteen_bit_ ? GatherCells<true>(row, slots, n, out) : GatherCells<false>(row, slots, n, out);
    }
  }

 private:
  const std::vector<int32_t> slots_;
  const bool consecutive_;
  const bool sixteen_bit_;
};

// Writes the raw cell file, top row first. False when a row cannot be read or
// written; the failing operation has closed every registered file.
bool WriteRawCells(ExtractionFiles& files, const Sampling& sampling, const WrittenSize& written) {
  const RasterHeader& h = files.raster.header();
  const bool sixteen_bit = h.CellBits == 16;
  const int64_t row_bytes = int64_t{written.columns} * (sixteen_bit ? 2 : 1);
  if (row_bytes > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
  std::vector<uint8_t> out(std::max(kOutputRowBufferSize, static_cast<size_t>(row_bytes)));
  const RowSampler sampler(ColumnSlots(sampling, written.columns, ColumnCount(h)), sixteen_bit);

  double position = sampling.row_start;
  int32_t held = kNoRowHeld;
  for (int32_t i = 0; i < written.rows; ++i) {
    const int32_t row = std::clamp<int32_t>(RoundHalfEven(position), h.FirstRow, h.LastRow);
    if (row != held) {
      if (!SeekRow(files.raster, row) || !ReadNextRow(files.raster)) return false;
      sampler.Sample(files.raster.RowBuffer(), out.data());
      held = row;
    }
    if (!WriteBinary(files.raw, out.data(), static_cast<int32_t>(row_bytes))) return false;
    position = Advance(position, sampling.row_step);
  }
  return CloseBinaryFile(files.raw) && CloseRaster(files.raster);
}

// Closes the raster when a step failed without closing everything itself.
bool Abandon(RasterFile& raster) {
  if (raster.is_open()) CloseRaster(raster);
  return false;
}

bool Extract(ExtractionFiles& files, const char* source_name, const char* destination_name,
             MapBounds& bounds, int32_t columns, int32_t rows) {
  const HostString source = MakeCountedString(source_name);
  const HostString destination = MakeCountedString(destination_name);
  files.raster.name.Assign(source, kNameCapacity);
  if (!OpenRaster(files.raster)) return false;
  const RasterHeader& h = files.raster.header();

  const SourceCells source_cells = SourceCellSize(h);
  if (rows == 0 && columns == 0) {
    bounds = {h.LeftEdge, h.TopEdge, h.RightEdge, h.BottomEdge};
    columns = rows = 1;
  }
  const OutputCells cells = OutputCellSize(bounds, columns, rows);
  ClipToRaster(bounds, h);
  const WrittenSize written = WrittenSizeOf(bounds, cells);
  if (columns <= 0 || rows <= 0 || written.columns < 1 || written.rows < 1) {
    return Abandon(files.raster);
  }

  const InputGuard inputs(files.raster.name, source);
  const HeaderLines lines{written, cells, bounds.left, bounds.top, h.CellBits == 16};
  if (!WriteHeaderFile(files.header, destination, lines, inputs)) return Abandon(files.raster);
  if (!WriteColourMap(files.colours, files.colour_map, source, destination, h, inputs)) {
    return Abandon(files.raster);
  }
  files.raw.name.Assign(destination, kNameCapacity);
  if (inputs.Refuses(files.raw.name) || !CreateBinaryFile(files.raw)) {
    return Abandon(files.raster);
  }

  return WriteRawCells(files, SamplingOf(h, source_cells, cells, bounds), written);
}

}  // namespace
}  // namespace omba

extern "C" OMBALIB_API int32_t OMBALIB_CDECL GetImage(const char* source, const char* destination,
                                                      MapBounds* bounds, int32_t columns,
                                                      int32_t rows) {
  if (source == nullptr || destination == nullptr || bounds == nullptr) return omba::kHostFalse;
  omba::ExtendedPrecisionScope precision;
  omba::ExtractionFiles files;
  return omba::AnswerHost(
      [&] { return omba::Extract(files, source, destination, *bounds, columns, rows); });
}
