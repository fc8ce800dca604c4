// omba_writer: produces OMBA rasters (".OMB") and BIL images for the tests,
// fuzzers, benchmarks and the command-line tool. It is never linked into the
// library and shares no code with its reader, so that each checks the other.
//
// Contract:
// - Endian-neutral: integers are stored least-significant byte first and
//   doubles as their IEEE 754 bit pattern in the same order, byte by byte,
//   whatever the host's byte order.
// - Nothing is validated that a test may want to get wrong: header fields,
//   row counts and pre-encoded row bytes are written as given. Cell rows are
//   checked against the header's width and cell size, since a mismatch there
//   is a caller's mistake rather than a fixture.
// - Every failure, of a file operation or of an argument, throws
//   std::runtime_error with a message naming the file or the limit.
// - Writers stream: a raster of any size is written with memory for one row
//   and one length per row (kept for the row index).
#ifndef OMBA_TOOLS_WRITER_OMBA_WRITER_H_
#define OMBA_TOOLS_WRITER_OMBA_WRITER_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace omba::writer {

using Bytes = std::vector<uint8_t>;

inline constexpr std::size_t kHeaderSize = 128;
inline constexpr std::size_t kRecordSize = 128;   // unit of IndexRecord
inline constexpr std::size_t kMaxItemValues = 255;
inline constexpr std::size_t kMaxIndexedRowBytes = 65535;

// A fixed-width text field, padded with spaces; throws when `text` is longer.
template <std::size_t N>
constexpr std::array<uint8_t, N> Text(std::string_view text);

// The 128-byte header, one member per field in file order. The defaults are
// the values a newly created file carries; the creation stamp defaults to a
// fixed moment so that fixtures are reproducible (see StampCreation).
struct Header {
  int16_t first_row = 1;
  int16_t last_row = 1;
  int16_t first_column = 1;
  int16_t last_column = 1;
  double top_edge = 1.0;
  double bottom_edge = 0.0;
  double left_edge = 0.0;
  double right_edge = 1.0;
  uint16_t cell_bits = 8;
  uint16_t reserved_42 = 0;
  uint16_t word_44 = 100;
  uint16_t excluded_value = 0;
  double double_48 = 1.0;
  int32_t index_record = 0;
  uint16_t min_value = 0;
  uint16_t max_value = 0;
  uint8_t code1 = 0;
  uint8_t code2 = 0;
  std::array<uint8_t, 6> reserved_66 = Text<6>("");
  std::array<uint8_t, 8> creation_date = Text<8>("01/01/00");
  std::array<uint8_t, 8> text_80 = Text<8>("");
  std::array<uint8_t, 8> creation_time = Text<8>("00:00:00");
  std::array<uint8_t, 32> reserved_96 = Text<32>("");
};

// Header field offsets, for tests that patch or inspect encoded headers.
namespace offset {
inline constexpr std::size_t kFirstRow = 0, kLastRow = 2, kFirstColumn = 4,
                             kLastColumn = 6, kTopEdge = 8, kBottomEdge = 16,
                             kLeftEdge = 24, kRightEdge = 32, kCellBits = 40,
                             kReserved42 = 42, kWord44 = 44,
                             kExcludedValue = 46, kDouble48 = 48,
                             kIndexRecord = 56, kMinValue = 60,
                             kMaxValue = 62, kCode1 = 64, kCode2 = 65,
                             kReserved66 = 66, kCreationDate = 72,
                             kText80 = 80, kCreationTime = 88,
                             kReserved96 = 96;
}  // namespace offset

// A header for an nrows x ncols grid numbered from 1, with unit cells whose
// lower-left corner is the map origin, and the full value range as statistics.
Header GridHeader(int nrows, int ncols, unsigned cell_bits);

// Row and column counts as the reader derives them (may be zero or negative).
int32_t RowCount(const Header& header);
int32_t ColumnCount(const Header& header);

// Sets CreationDate (MM/DD/YY) and CreationTime (HH:MM:SS) from `when`, in UTC.
void StampCreation(Header& header, std::chrono::system_clock::time_point when);

std::array<uint8_t, kHeaderSize> EncodeHeader(const Header& header);

// Little-endian stores, also for patching fixtures in place.
void PutU16(uint8_t* at, uint16_t value);
void PutU32(uint8_t* at, uint32_t value);
void PutF64(uint8_t* at, double value);

// --- Row encoding -----------------------------------------------------------

// Appends the compact code of `values`: repeats become run items where that
// saves bytes (two equal values between runs, four inside literal data,
// three at the end of the values), the rest literal items, no item holding
// more than 255 values. A lone value is a run of one, shorter than a literal.
void AppendStream(std::span<const uint8_t> values, Bytes& out);
Bytes EncodeStream(std::span<const uint8_t> values);

// One encoded row: for 8-bit cells a single stream; for 16-bit cells the
// stream of low bytes, then that of high bytes. Throws for a cell size other
// than 8 or 16, or an 8-bit row holding a value above 255.
void AppendRow(std::span<const uint16_t> cells, unsigned cell_bits, Bytes& out);
Bytes EncodeRow(std::span<const uint16_t> cells, unsigned cell_bits);

// Exact item sequences, valid or not, for edge cases of the decoder:
//   RowBytes().Run(4, 7).Literal({}).Raw({0x00, 0x09}).bytes()
class RowBytes {
 public:
  // Count byte, then value. Count 0 is allowed; above 255 throws.
  RowBytes& Run(unsigned count, uint8_t value);
  // Zero byte, length byte, values. Empty is allowed; above 255 throws.
  RowBytes& Literal(std::span<const uint8_t> values);
  RowBytes& Literal(std::initializer_list<uint8_t> values);
  RowBytes& Raw(std::span<const uint8_t> bytes);
  RowBytes& Raw(std::initializer_list<uint8_t> bytes);

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// --- Raster files -------------------------------------------------------------

// Where Finish takes the header's IndexRecord from when it writes an index.
enum class IndexRecordMode {
  kPatch,  // set to the record the index was written at
  kKeep,   // leave the value given in the header (for lying headers)
};

namespace detail {
class Sink;  // where the bytes go: a file or memory
}  // namespace detail

// Writes header, rows and optional row index in order. Rows are checked for
// width only; the number of rows is the caller's, and the index holds one
// entry per row added (so a short index is a matter of adding fewer rows).
class RasterWriter {
 public:
  RasterWriter();
  ~RasterWriter();
  RasterWriter(const RasterWriter&) = delete;
  RasterWriter& operator=(const RasterWriter&) = delete;

  // Creates or replaces `path` and writes the header.
  void Open(const std::string& path, const Header& header);
  // The same into memory; the file is then taken with TakeBytes.
  void OpenInMemory(const Header& header);

  void AddRow(std::span<const uint16_t> cells);
  void AddRow(std::span<const uint8_t> cells);  // 8-bit rasters only
  void AddEncodedRow(std::span<const uint8_t> bytes);
  // Bytes that belong to no row, e.g. garbage between rows; not indexed.
  void AppendRaw(std::span<const uint8_t> bytes);

  // Without an index the file ends after the last bytes added. With one,
  // zeros pad it to a record boundary and the row index follows. Returns the
  // record number of the index, or 0 when none was written. A row too long
  // for an index entry throws before anything is written; the writer is then
  // still open, so Finish(false) may follow.
  int32_t Finish(bool with_index, IndexRecordMode mode = IndexRecordMode::kPatch);

  // The whole file of an in-memory writer, after Finish.
  Bytes TakeBytes();

  // Encoded rows added so far, and the byte count written so far.
  std::size_t rows() const { return row_lengths_.size(); }
  uint64_t size() const;

 private:
  void Start(std::unique_ptr<detail::Sink> sink, const Header& header);
  void RequireOpen() const;
  void RequireIndexable() const;
  static int32_t IndexRecordAfter(uint64_t size);
  void WriteIndex(int32_t record);
  void PatchIndexRecord(int32_t record);

  std::unique_ptr<detail::Sink> sink_;
  bool finished_ = false;
  Header header_;
  std::vector<uint64_t> row_lengths_;
  Bytes scratch_;
};

// Small fixtures in one call.
Bytes BuildRaster(const Header& header,
                  const std::vector<std::vector<uint16_t>>& rows,
                  bool with_index);
Bytes BuildEncodedRaster(const Header& header, const std::vector<Bytes>& rows,
                         bool with_index);

// --- Whole-file helpers, for truncated and patched fixtures ------------------

void WriteFile(const std::string& path, std::span<const uint8_t> bytes);
void AppendToFile(const std::string& path, std::span<const uint8_t> bytes);
void TruncateFile(const std::string& path, uint64_t size);
Bytes ReadFile(const std::string& path);

// --- BIL images ---------------------------------------------------------------

// Streams raw cells, row by row, top row first (16-bit cells little-endian),
// and writes beside them a ".hdr" text in the keyword form that common GIS
// readers of BIL accept; ulxmap/ulymap are the centre of the upper-left cell.
class BilWriter {
 public:
  BilWriter();
  ~BilWriter();
  BilWriter(const BilWriter&) = delete;
  BilWriter& operator=(const BilWriter&) = delete;

  // Creates `path` and, with its extension replaced, the ".hdr" file; the
  // geometry is taken from `header` (rows, columns, edges, cell size).
  void Open(const std::string& path, const Header& header);
  void AddRow(std::span<const uint16_t> cells);
  void AddRow(std::span<const uint8_t> cells);  // 8-bit images only
  // Throws unless exactly the header's number of rows was added.
  void Finish();

 private:
  void RequireOpen() const;

  std::unique_ptr<detail::Sink> sink_;
  Header header_;
  int64_t rows_ = 0;
  Bytes scratch_;
};

// The text of the ".hdr" file for `header`.
std::string BilHeaderText(const Header& header);
// `path` with its extension replaced by ".hdr".
std::string BilHeaderPath(const std::string& path);

// --- Text<N> -----------------------------------------------------------------

template <std::size_t N>
constexpr std::array<uint8_t, N> Text(std::string_view text) {
  if (text.size() > N) throw std::runtime_error("text field too long");
  std::array<uint8_t, N> field{};
  for (std::size_t i = 0; i < N; ++i)
    field[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : uint8_t{' '};
  return field;
}

}  // namespace omba::writer

#endif  // OMBA_TOOLS_WRITER_OMBA_WRITER_H_
