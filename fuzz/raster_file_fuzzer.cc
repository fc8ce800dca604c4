// Fuzzes the raster reader with a whole raster file: the probe through both
// query functions, OpenRaster, every row decoded in order, then SeekRow and
// ReadNextRow in an order the input chooses, once with the file's row index
// and once with it switched off. Each seek is told the rows the next picks
// ask for, as an extraction tells them, so reads bring several rows.
//
// Input: [u8 seek count][count x u32 picks][the raster file]. A pick's low
// 16 bits choose a row from FirstRow - 1 to LastRow + 1; bit 16 asks for the
// row after it too.
//
// Besides the sanitizers, the reader is held to what a sequential decode of
// the same bytes gives: a row reached without the index, or through index
// entries that agree with where the rows really begin, decodes (or fails)
// exactly as it did in order, to the same cells; and a row reached through
// the index, whatever its entries say, decodes (or fails) as the row's whole
// windows from where the index puts it give.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "hostapi/file_table.h"
#include "hostapi/message_list.h"
#include "hostapi/raster_file.h"
#include "ombalib/ombalib.h"
#include "support/indexed_row_reference.h"

namespace omba::fuzz {
namespace {

constexpr char kRaster[] = "r.omb";
constexpr char kWithoutIndex[] = "n.omb";
constexpr size_t kMostStoredCells = size_t{1} << 21;
constexpr int kMostSeeks = 24;
// left, top, right, bottom come from LeftEdge, TopEdge, RightEdge, BottomEdge.
constexpr size_t kEdgeOffsets[4] = {24, 8, 32, 16};

uint16_t U16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// The header fields the reader's decisions rest on, decoded here on their
// own so that the reader's decoding is checked, not reused.
struct Facts {
  bool probe_ok = false;  // 128 bytes and CellBits 8 or 16
  bool opens = false;     // and at least one row and one column
  int32_t first_row = 0, nrows = 0, ncols = 0;
  bool sixteen_bit = false;
  bool index_usable = false;
  std::vector<int64_t> index_starts;  // row starts as the index tells them
};

Facts FactsOf(std::span<const uint8_t> file) {
  Facts f;
  if (file.size() < 128) return f;
  const auto s16 = [&](size_t at) { return int32_t{static_cast<int16_t>(U16(file, at))}; };
  const uint16_t cell_bits = U16(file, 40);
  f.probe_ok = cell_bits == 8 || cell_bits == 16;
  f.sixteen_bit = cell_bits == 16;
  f.first_row = s16(0);
  f.nrows = s16(2) - s16(0) + 1;
  f.ncols = s16(6) - s16(4) + 1;
  f.opens = f.probe_ok && f.nrows >= 1 && f.ncols >= 1;
  if (!f.opens) return f;
  uint32_t record_bits;
  std::memcpy(&record_bits, file.data() + 56, 4);
  const int64_t record = static_cast<int32_t>(record_bits);
  const int64_t at = record * 128;
  f.index_usable = record > 0 && at <= INT32_MAX &&
                   at + 2 * int64_t{f.nrows} <= static_cast<int64_t>(file.size());
  if (f.index_usable) {
    int64_t start = 128;
    for (int32_t i = 0; i < f.nrows; ++i) {
      f.index_starts.push_back(start);
      start += U16(file, static_cast<size_t>(at) + 2 * static_cast<size_t>(i));
    }
  }
  return f;
}

void CheckQueries(const Facts& f, std::span<const uint8_t> file) {
  const int32_t valid = IsValidFile(kRaster);
  int32_t first = 7, columns = 7, rows = 7;
  MapBounds bounds{1, 2, 3, 4};
  const int32_t queried = QueryImageInfo(kRaster, &first, &columns, &rows, &bounds);
  OMBA_FUZZ_CHECK(valid == (f.probe_ok ? -1 : 0));
  OMBA_FUZZ_CHECK(queried == valid);
  if (queried == 0) {
    OMBA_FUZZ_CHECK(first == 7 && columns == 7 && rows == 7);
    OMBA_FUZZ_CHECK(bounds.left == 1 && bounds.top == 2 && bounds.right == 3 && bounds.bottom == 4);
  } else {
    OMBA_FUZZ_CHECK(first == 1 && columns == f.ncols && rows == f.nrows);
    // left, top, right, bottom from the header's top, bottom, left, right.
    uint8_t want[32];
    for (size_t k = 0; k < 4; ++k) std::memcpy(want + 8 * k, file.data() + kEdgeOffsets[k], 8);
    OMBA_FUZZ_CHECK(std::memcmp(&bounds, want, sizeof want) == 0);
  }
  OMBA_FUZZ_CHECK(ErrorCode == 0 && MessageCount() == 0 && OpenFileCount() == 0);
}

bool Open(RasterFile& raster, const char* name) {
  raster.name.Assign(name);
  return OpenRaster(raster);
}

int64_t NextRowOffset(const RasterFile& raster) {
  const StreamBuffer& s = raster.stream();
  return s.ChunkStart + s.ReadPosition - kCarrySize;
}

std::vector<uint32_t> Cells(const RasterFile& raster, int32_t ncols, bool sixteen_bit) {
  const uint32_t* slots = raster.RowBuffer();
  std::vector<uint32_t> cells(slots + 1, slots + 1 + ncols);
  const uint32_t limit = sixteen_bit ? 0xFFFF : 0xFF;
  for (uint32_t cell : cells) OMBA_FUZZ_CHECK(cell <= limit);
  return cells;
}

void CheckClosedByFailure(const RasterFile& raster, int16_t code) {
  OMBA_FUZZ_CHECK(!raster.is_open());
  OMBA_FUZZ_CHECK(ErrorCode == code);
  OMBA_FUZZ_CHECK(OpenFileCount() == 0);
}

// The rows as decoding from the top gives them.
struct InOrder {
  std::vector<int64_t> starts;  // where each row reached begins
  int32_t decoded = 0;          // rows that decoded before the first failure
  bool stored = false;          // whether `rows` holds their cells
  std::vector<std::vector<uint32_t>> rows;
};

InOrder DecodeInOrder(const Facts& f) {
  InOrder in_order;
  RasterFile raster;
  const bool opened = Open(raster, kRaster);
  OMBA_FUZZ_CHECK(opened == f.opens);
  if (!opened) {
    CheckClosedByFailure(raster, kErrorNotOmba);
    return in_order;
  }
  in_order.stored = static_cast<size_t>(f.nrows) * static_cast<size_t>(f.ncols) <= kMostStoredCells;
  for (int32_t i = 0; i < f.nrows; ++i) {
    in_order.starts.push_back(NextRowOffset(raster));
    if (!ReadNextRow(raster)) {
      CheckClosedByFailure(raster, kErrorRead);
      break;
    }
    ++in_order.decoded;
    OMBA_FUZZ_CHECK(raster.rows_read() == in_order.decoded);
    if (in_order.stored) in_order.rows.push_back(Cells(raster, f.ncols, f.sixteen_bit));
  }
  if (raster.is_open()) CloseRaster(raster);
  return in_order;
}

// Where row i (0-based) really begins; -1 when the decode in order never
// reached it.
int64_t KnownStart(const InOrder& in_order, int32_t i) {
  return i < static_cast<int32_t>(in_order.starts.size()) ? in_order.starts[i] : -1;
}

// Row i (0-based) was decoded from `start`; when that is where it really
// begins, the outcome and the cells must be those of the decode in order.
void CheckRow(const Facts& f, const InOrder& in_order, const RasterFile& raster, int32_t i,
              int64_t start, bool ok) {
  if (start < 0 || start != KnownStart(in_order, i)) return;
  OMBA_FUZZ_CHECK(ok == (i < in_order.decoded));
  if (!ok) {
    CheckClosedByFailure(raster, kErrorRead);
  } else if (in_order.stored) {
    OMBA_FUZZ_CHECK(Cells(raster, f.ncols, f.sixteen_bit) == in_order.rows[i]);
  }
}

int32_t PickedRow(const Facts& f, uint32_t pick) {
  return f.first_row - 1 + static_cast<int32_t>((pick & 0xFFFF) % (f.nrows + 2));
}

// Row `row` read through the index must be what its whole chunks give.
void CheckAgainstWholeWindows(const Facts& f, std::span<const uint8_t> file,
                              const RasterFile& raster, int32_t row, bool ok) {
  const std::optional<RowIndex> index = testing::IndexOf(file, raster.header());
  OMBA_FUZZ_CHECK(index.has_value());
  const std::optional<std::vector<uint32_t>> expected =
      testing::DecodeAtIndex(file, raster.header(), *index, row);
  OMBA_FUZZ_CHECK(ok == expected.has_value());
  if (ok && static_cast<size_t>(f.ncols) <= kMostStoredCells) {
    OMBA_FUZZ_CHECK(Cells(raster, f.ncols, f.sixteen_bit) ==
                    std::vector<uint32_t>(expected->begin() + 1, expected->end()));
  }
}

void SeekInChosenOrder(const Facts& f, const InOrder& in_order, std::span<const uint8_t> file,
                       const char* name, bool index_expected, const std::vector<uint32_t>& picks) {
  RasterFile raster;
  for (size_t k = 0; k < picks.size(); ++k) {
    const uint32_t pick = picks[k];
    if (!raster.is_open()) OMBA_FUZZ_CHECK(Open(raster, name));
    const int32_t row = PickedRow(f, pick);
    std::vector<int32_t> rows_after;
    for (size_t a = k + 1; a < picks.size() && rows_after.size() < 8; ++a) {
      rows_after.push_back(PickedRow(f, picks[a]));
    }
    const bool ok_seek = SeekRow(raster, row, rows_after);
    if (row > f.first_row + f.nrows - 1) {
      OMBA_FUZZ_CHECK(!ok_seek);
      CheckClosedByFailure(raster, kErrorRead);
      continue;
    }
    const int32_t i = std::max(row, f.first_row) - f.first_row;
    // Without an index a row is reached by decoding from the top, so it
    // begins where the decode in order found it.
    const int64_t start = index_expected ? f.index_starts[i] : KnownStart(in_order, i);
    if (ok_seek) {
      // A seek back without an index reopens the raster, which reads the
      // header again and leaves the index to the next seek.
      if (raster.index_loaded())
        OMBA_FUZZ_CHECK((raster.header().IndexRecord != 0) == index_expected);
      if (index_expected) OMBA_FUZZ_CHECK(NextRowOffset(raster) == start);
    }
    const bool ok = ok_seek && ReadNextRow(raster);
    CheckRow(f, in_order, raster, i, start, ok);
    if (index_expected) CheckAgainstWholeWindows(f, file, raster, f.first_row + i, ok);
    if (!ok || (pick & 0x10000) == 0 || i + 1 >= f.nrows) continue;
    // The row after a row read from its true start begins at its own.
    const bool ok_next = ReadNextRow(raster);
    if (start == KnownStart(in_order, i)) {
      CheckRow(f, in_order, raster, i + 1, KnownStart(in_order, i + 1), ok_next);
    }
  }
  if (raster.is_open()) CloseRaster(raster);
}

}  // namespace
}  // namespace omba::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace omba::fuzz;
  ControlReader control(data, size);
  const int seeks = control.Take<uint8_t>() % (kMostSeeks + 1);
  std::vector<uint32_t> picks;
  for (int i = 0; i < seeks; ++i) picks.push_back(control.Take<uint32_t>());
  const std::span<const uint8_t> file = control.Rest();

  StartInput();
  WriteScratchFile(kRaster, file);
  const Facts facts = FactsOf(file);
  CheckQueries(facts, file);
  const InOrder in_order = DecodeInOrder(facts);
  if (facts.opens) {
    SeekInChosenOrder(facts, in_order, file, kRaster, facts.index_usable, picks);
    std::vector<uint8_t> unindexed(file.begin(), file.end());
    std::memset(unindexed.data() + 56, 0, 4);
    WriteScratchFile(kWithoutIndex, unindexed);
    SeekInChosenOrder(facts, in_order, unindexed, kWithoutIndex, false, picks);
  }
  CheckNothingLeftOpen();
  return 0;
}
