// omba_writer: encoding and file output for OMBA rasters and BIL images.
//
// Contract (see omba_writer.h): little-endian byte by byte on any host; every
// failure throws std::runtime_error; memory use does not grow with the
// raster, except for one 64-bit length per row kept for the row index.
#include "omba_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

namespace omba::writer {

namespace {

[[noreturn]] void Fail(const std::string& message) {
  throw std::runtime_error("omba_writer: " + message);
}

// Reads errno, so it has to be called before anything else can overwrite the failed call's code.
std::string LastOsError() {
  return std::error_code(errno, std::generic_category()).message();
}

// `what` only names the quantity in the message: a row count of 40000 throws here instead of
// wrapping to a negative number.
int16_t ToInt16(int value, const char* what) {
  if (value < std::numeric_limits<int16_t>::min() ||
      value > std::numeric_limits<int16_t>::max())
    Fail(std::string(what) + " " + std::to_string(value) +
         " does not fit a 16-bit header field");
  return static_cast<int16_t>(value);
}

// Keeps the last two decimal digits, with a leading zero: 7 gives "07" and 123 gives "23".
void PutTwoDigits(uint8_t* at, unsigned value) {
  at[0] = static_cast<uint8_t>('0' + value / 10 % 10);
  at[1] = static_cast<uint8_t>('0' + value % 10);
}

// Three two-digit numbers joined by `separator`: "MM/DD/YY", "HH:MM:SS".
std::array<uint8_t, 8> TwoDigitTriple(unsigned a, unsigned b, unsigned c,
                                      char separator) {
  std::array<uint8_t, 8> field{};
  PutTwoDigits(&field[0], a);
  PutTwoDigits(&field[3], b);
  PutTwoDigits(&field[6], c);
  field[2] = field[5] = static_cast<uint8_t>(separator);
  return field;
}

// Copies N bytes with no bounds check; the array sizes in Header have to match the gaps between
// the offsets, such as 6 bytes from 66 to 72.
template <std::size_t N>
void PutText(uint8_t* at, const std::array<uint8_t, N>& text) {
  std::copy(text.begin(), text.end(), at);
}

}  // namespace

// --- Header -------------------------------------------------------------------

void PutU16(uint8_t* at, uint16_t value) {
  // The casts keep the low eight bits, so 0x1234 is stored as 34 12.
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutF64(uint8_t* at, double value) {
  // Shifting the bit pattern as an integer, rather than copying memory, is what makes the result
  // independent of the host's byte order.
  const auto bits = std::bit_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

std::array<uint8_t, kHeaderSize> EncodeHeader(const Header& h) {
  // The fields cover all 128 bytes without a gap, the last being 32 bytes at offset 96. A field
  // that is moved or resized needs its offset, its array size and its line here changed together.
  // Signed members pass through an unsigned cast that keeps their bits, so a first_row of -1 is
  // stored as FF FF.
  std::array<uint8_t, kHeaderSize> out{};
  uint8_t* p = out.data();
  PutU16(p + offset::kFirstRow, static_cast<uint16_t>(h.first_row));
  PutU16(p + offset::kLastRow, static_cast<uint16_t>(h.last_row));
  PutU16(p + offset::kFirstColumn, static_cast<uint16_t>(h.first_column));
  PutU16(p + offset::kLastColumn, static_cast<uint16_t>(h.last_column));
  PutF64(p + offset::kTopEdge, h.top_edge);
  PutF64(p + offset::kBottomEdge, h.bottom_edge);
  PutF64(p + offset::kLeftEdge, h.left_edge);
  PutF64(p + offset::kRightEdge, h.right_edge);
  PutU16(p + offset::kCellBits, h.cell_bits);
  PutU16(p + offset::kReserved42, h.reserved_42);
  PutU16(p + offset::kWord44, h.word_44);
  PutU16(p + offset::kExcludedValue, h.excluded_value);
  PutF64(p + offset::kDouble48, h.double_48);
  PutU32(p + offset::kIndexRecord, static_cast<uint32_t>(h.index_record));
  PutU16(p + offset::kMinValue, h.min_value);
  PutU16(p + offset::kMaxValue, h.max_value);
  p[offset::kCode1] = h.code1;
  p[offset::kCode2] = h.code2;
  PutText(p + offset::kReserved66, h.reserved_66);
  PutText(p + offset::kCreationDate, h.creation_date);
  PutText(p + offset::kText80, h.text_80);
  PutText(p + offset::kCreationTime, h.creation_time);
  PutText(p + offset::kReserved96, h.reserved_96);
  return out;
}

// Relies on the defaults of Header for the first row and column (1) and the bottom and left edges
// (0). A 3 x 4 grid thus spans rows 1 to 3 and columns 1 to 4, with top edge 3 and right edge 4.
// The cell size is not checked here; other sizes than 16 get the maximum 255.
Header GridHeader(int nrows, int ncols, unsigned cell_bits) {
  Header h;
  h.last_row = ToInt16(nrows, "row count");
  h.last_column = ToInt16(ncols, "column count");
  h.top_edge = nrows;
  h.right_edge = ncols;
  h.cell_bits = static_cast<uint16_t>(cell_bits);
  h.max_value = cell_bits == 16 ? 65535 : 255;
  return h;
}

// Both ends are inclusive, hence the + 1: rows 1 to 3 give 3, and a last row of 0 after a first
// row of 1 gives 0. In 32 bits even -32768 to 32767 fits, as 65536.
int32_t RowCount(const Header& h) {
  return int32_t{h.last_row} - int32_t{h.first_row} + 1;
}

int32_t ColumnCount(const Header& h) {
  return int32_t{h.last_column} - int32_t{h.first_column} + 1;
}

void StampCreation(Header& h, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor rounds towards the past, so a moment before 1970 still gets the right day and a time of
  // day that is not negative.
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(when - day)};
  // The remainder takes the sign of the year, so 100 is added and reduced again to land in 0 to
  // 99: 2024 gives 24, and -1 gives 99.
  const int year = (static_cast<int>(date.year()) % 100 + 100) % 100;
  h.creation_date = TwoDigitTriple(static_cast<unsigned>(date.month()),
                                   static_cast<unsigned>(date.day()),
                                   static_cast<unsigned>(year), '/');
  h.creation_time = TwoDigitTriple(static_cast<unsigned>(time.hours().count()),
                                   static_cast<unsigned>(time.minutes().count()),
                                   static_cast<unsigned>(time.seconds().count()),
                                   ':');
}

// --- Row encoding ---------------------------------------------------------------

namespace {

// Needs at least one value left, since the count starts at 1. The cap makes the result fit a count
// byte: 300 equal values come back as 255, then 45.
std::size_t RunLength(const uint8_t* values, std::size_t left) {
  const std::size_t cap = std::min(left, kMaxItemValues);
  std::size_t n = 1;
  while (n < cap && values[n] == values[0]) ++n;
  return n;
}

// The count must be 1 to 255 here, because a zero in its place is what opens a literal.
uint8_t* PutRun(uint8_t* out, std::size_t count, uint8_t value) {
  *out++ = static_cast<uint8_t>(count);
  *out++ = value;
  return out;
}

// A literal of one value is written as a run of one: two bytes, not three.
uint8_t* PutLiteral(uint8_t* out, const uint8_t* values, std::size_t count) {
  if (count == 1) return PutRun(out, 1, values[0]);
  *out++ = 0;
  *out++ = static_cast<uint8_t>(count);
  return std::copy(values, values + count, out);
}

// Where no literal is open a run of two already pays (two bytes, not four).
// Breaking an open literal costs a run item and a new literal header for the
// data after it: four bytes, so a run must replace four values there, or
// three at the end of the stream, where no new header follows. This keeps
// the code no longer than one plain literal per 255 values, and every item
// costs at most two bytes per value, bounding the output at 2 * n.
std::size_t ShortestRun(std::size_t open_literal, bool ends_stream) {
  if (open_literal == 0) return 2;
  return ends_stream ? 3 : 4;
}

// Walks the input run by run, either writing a run or adding it to an open literal that is
// described only by its start and count. For 7 7 7 7 1 2 the first four values reach the threshold
// of two and give 04 07; the 1 and the 2 are too short for runs, gather in a literal and give 00
// 02 01 02 at the end. `out` must have room for 2 * n bytes, as nothing is checked here.
uint8_t* EncodeInto(const uint8_t* values, std::size_t n, uint8_t* out) {
  std::size_t literal_start = 0;
  std::size_t literal_count = 0;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run = RunLength(values + i, n - i);
    if (run >= ShortestRun(literal_count, i + run == n)) {
      // The open literal holds the values before this run, so it has to be written first to keep
      // the order.
      if (literal_count > 0) out = PutLiteral(out, values + literal_start, literal_count);
      literal_count = 0;
      out = PutRun(out, run, values[i]);
    } else {
      if (literal_count == 0) literal_start = i;
      literal_count += run;
      // The count was at most 254 and a run that fails the threshold has at most 3 values, so it
      // can reach 257 but never two full items. One flush is enough, and the one or two values
      // left over stay open as the next literal.
      if (literal_count >= kMaxItemValues) {
        out = PutLiteral(out, values + literal_start, kMaxItemValues);
        literal_start += kMaxItemValues;
        literal_count -= kMaxItemValues;
      }
    }
    i += run;
  }
  // Writes the values still waiting when the input ends; without this the tail would be lost.
  if (literal_count > 0) out = PutLiteral(out, values + literal_start, literal_count);
  return out;
}

// Puts the two halves of each cell in separate streams, so that cells 5 6 7 have high bytes 0 0 0,
// which shrink to the single run 03 00.
void SplitBytes(std::span<const uint16_t> cells, Bytes& low, Bytes& high) {
  low.resize(cells.size());
  high.resize(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    low[i] = static_cast<uint8_t>(cells[i]);
    high[i] = static_cast<uint8_t>(cells[i] >> 8);
  }
}

// Throws rather than dropping high bits. The offset in the message counts from 0 and is not the
// header's column number.
void NarrowCells(std::span<const uint16_t> cells, Bytes& out) {
  out.resize(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i] > 255)
      Fail("cell value " + std::to_string(cells[i]) + " at column offset " +
           std::to_string(i) + " does not fit an 8-bit raster");
    out[i] = static_cast<uint8_t>(cells[i]);
  }
}

// Compares as signed 64-bit numbers, so a header with a negative column count matches no row
// instead of wrapping to a huge width.
void RequireWidth(const Header& header, std::size_t cells) {
  if (static_cast<int64_t>(cells) != ColumnCount(header))
    Fail("a row of " + std::to_string(cells) + " cells where the header has " +
         std::to_string(ColumnCount(header)) + " columns");
}

void RequireCellBits(unsigned cell_bits) {
  if (cell_bits != 8 && cell_bits != 16)
    Fail("cells of " + std::to_string(cell_bits) +
         " bits cannot be encoded (8 or 16)");
}

}  // namespace

// Grows `out` to the worst case of two bytes per value, encodes behind what it already holds, then
// cuts off the unused part. `values` must not point into `out`, because the first resize may move
// its storage. Empty input appends nothing.
void AppendStream(std::span<const uint8_t> values, Bytes& out) {
  const std::size_t start = out.size();
  out.resize(start + 2 * values.size());
  const uint8_t* end = EncodeInto(values.data(), values.size(), out.data() + start);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

Bytes EncodeStream(std::span<const uint8_t> values) {
  Bytes out;
  AppendStream(values, out);
  return out;
}

// Both checks, of the cell size and of the 8-bit range, run before anything is appended, so a
// rejected row leaves `out` as it was.
void AppendRow(std::span<const uint16_t> cells, unsigned cell_bits, Bytes& out) {
  RequireCellBits(cell_bits);
  Bytes low, high;
  if (cell_bits == 8) {
    NarrowCells(cells, low);
    AppendStream(low, out);
    return;
  }
  // The two streams are joined with no mark or length between them; where the low bytes end
  // follows only from counting decoded values up to the row's width.
  SplitBytes(cells, low, high);
  AppendStream(low, out);
  AppendStream(high, out);
}

Bytes EncodeRow(std::span<const uint16_t> cells, unsigned cell_bits) {
  Bytes out;
  AppendRow(cells, cell_bits, out);
  return out;
}

// A count of 0 gives the same first byte as a literal, so the value after it stands where a
// literal has its length.
RowBytes& RowBytes::Run(unsigned count, uint8_t value) {
  if (count > kMaxItemValues)
    Fail("a run count of " + std::to_string(count) + " does not fit its byte");
  bytes_.push_back(static_cast<uint8_t>(count));
  bytes_.push_back(value);
  return *this;
}

RowBytes& RowBytes::Literal(std::span<const uint8_t> values) {
  if (values.size() > kMaxItemValues)
    Fail("a literal of " + std::to_string(values.size()) +
         " values does not fit its length byte");
  bytes_.push_back(0);
  bytes_.push_back(static_cast<uint8_t>(values.size()));
  return Raw(values);
}

// The span borrows the list's storage, which lasts through the call; the bytes are copied before
// it returns.
RowBytes& RowBytes::Literal(std::initializer_list<uint8_t> values) {
  return Literal(std::span<const uint8_t>(values.begin(), values.size()));
}

RowBytes& RowBytes::Raw(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

RowBytes& RowBytes::Raw(std::initializer_list<uint8_t> bytes) {
  return Raw(std::span<const uint8_t>(bytes.begin(), bytes.size()));
}

// --- Sinks ------------------------------------------------------------------------

namespace detail {

// Sequential output with one way back: rewriting bytes already written, for
// the header's IndexRecord once the index position is known.
class Sink {
 public:
  // Virtual because the writers own their sink through this base, and deleting an unfinished one
  // has to reach FileSink's fclose.
  virtual ~Sink() = default;
  // Counts bytes only after DoWrite has returned, so a write that throws is not included. The
  // index position is worked out from this count, which is why appended bytes must go through here
  // and not straight to DoWrite.
  void Write(std::span<const uint8_t> bytes) {
    DoWrite(bytes);
    size_ += bytes.size();
  }
  virtual void Overwrite(uint64_t at, std::span<const uint8_t> bytes) = 0;
  virtual void Close() = 0;
  virtual Bytes Take() { Fail("only an in-memory writer has bytes to take"); }
  uint64_t size() const { return size_; }

 private:
  virtual void DoWrite(std::span<const uint8_t> bytes) = 0;
  uint64_t size_ = 0;
};

namespace {

class FileSink final : public Sink {
 public:
  // A throw here needs no cleanup, as no file is open then. With mode "ab" size() still starts at
  // 0 and counts only what this sink adds.
  FileSink(const std::string& path, const char* mode) : path_(path) {
    file_ = std::fopen(path.c_str(), mode);
    if (file_ == nullptr) Fail("cannot create " + path_ + ": " + LastOsError());
  }
  ~FileSink() override {
    if (file_ != nullptr) std::fclose(file_);  // abandoned: errors don't matter
  }
  // Calls DoWrite directly so that size() keeps meaning the length of the output. The range must
  // lie within bytes already written, and the position goes back to the end so that a later Write
  // appends.
  void Overwrite(uint64_t at, std::span<const uint8_t> bytes) override {
    if (std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0) FailIo("seek in");
    DoWrite(bytes);
    if (std::fseek(file_, 0, SEEK_END) != 0) FailIo("seek in");
  }
  void Close() override {
    // fclose flushes buffered data, so a full disk may show up only here. The stream is gone even
    // when it fails, so file_ is cleared before the throw to keep the destructor from closing it
    // twice.
    const int result = std::fclose(file_);
    file_ = nullptr;
    if (result != 0) FailIo("close");
  }

 private:
  void DoWrite(std::span<const uint8_t> bytes) override {
    // An empty span may carry a null pointer, which is not passed on to fwrite.
    if (bytes.empty()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
      FailIo("write to");
  }
  [[noreturn]] void FailIo(const char* verb) {
    Fail(std::string("cannot ") + verb + " " + path_ + ": " + LastOsError());
  }

  std::string path_;
  std::FILE* file_ = nullptr;
};

class MemorySink final : public Sink {
 public:
  void Overwrite(uint64_t at, std::span<const uint8_t> bytes) override {
    // Unchecked: `at` plus the number of bytes must not pass the end of the buffer.
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  void Close() override {}
  // Hands over the buffer itself, so only the first call gets the bytes, while size() keeps its
  // count.
  Bytes Take() override { return std::move(bytes_); }

 private:
  void DoWrite(std::span<const uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }

  Bytes bytes_;
};

}  // namespace
}  // namespace detail

// --- RasterWriter ---------------------------------------------------------------

RasterWriter::RasterWriter() = default;
// Defined here because destroying the unique_ptr needs the full Sink type, which the header only
// declares.
RasterWriter::~RasterWriter() = default;

void RasterWriter::Open(const std::string& path, const Header& header) {
  // The sink is built before Start changes any member, so a path that cannot be opened leaves the
  // writer's earlier state untouched.
  Start(std::make_unique<detail::FileSink>(path, "wb"), header);
}

void RasterWriter::OpenInMemory(const Header& header) {
  Start(std::make_unique<detail::MemorySink>(), header);
}

// Resets all state that depends on the file, so one writer can produce several in turn. Starting
// again before Finish drops the old sink, and with it a file that has no index.
void RasterWriter::Start(std::unique_ptr<detail::Sink> sink, const Header& header) {
  sink_ = std::move(sink);
  header_ = header;
  finished_ = false;
  row_lengths_.clear();
  sink_->Write(EncodeHeader(header_));
}

void RasterWriter::AddRow(std::span<const uint16_t> cells) {
  RequireOpen();
  RequireWidth(header_, cells.size());
  // scratch_ is emptied but keeps its capacity, so later rows seldom need a new allocation.
  scratch_.clear();
  AppendRow(cells, header_.cell_bits, scratch_);
  AddEncodedRow(scratch_);
}

void RasterWriter::AddRow(std::span<const uint8_t> cells) {
  RequireOpen();
  RequireWidth(header_, cells.size());
  if (header_.cell_bits != 8) Fail("byte cells need an 8-bit raster");
  scratch_.clear();
  // Bytes need no narrowing or range check, so they go to the encoder as they are.
  AppendStream(cells, scratch_);
  AddEncodedRow(scratch_);
}

// The length is noted only once the bytes are written, which keeps one index entry per complete
// row. Its size is not limited here; RequireIndexable checks that when an index is asked for.
void RasterWriter::AddEncodedRow(std::span<const uint8_t> bytes) {
  AppendRaw(bytes);
  row_lengths_.push_back(bytes.size());
}

void RasterWriter::AppendRaw(std::span<const uint8_t> bytes) {
  RequireOpen();
  sink_->Write(bytes);
}

int32_t RasterWriter::Finish(bool with_index, IndexRecordMode mode) {
  RequireOpen();
  int32_t record = 0;
  if (with_index) {
    // Both this check and the one in IndexRecordAfter come before the first write, which is what
    // leaves the writer usable after they throw.
    RequireIndexable();
    record = IndexRecordAfter(sink_->size());
    WriteIndex(record);
    // With kKeep the header keeps its own value, yet the true record is still returned.
    if (mode == IndexRecordMode::kPatch) PatchIndexRecord(record);
  }
  // Set before Close, so the writer counts as finished even when closing throws.
  finished_ = true;
  sink_->Close();
  return record;
}

Bytes RasterWriter::TakeBytes() {
  if (!finished_) Fail("TakeBytes before Finish");
  return sink_->Take();
}

// The sink is kept after Finish, so the final length can still be asked for, index and padding
// included.
uint64_t RasterWriter::size() const { return sink_ ? sink_->size() : 0; }

void RasterWriter::RequireOpen() const {
  // A finished writer still holds its sink, so the flag has to be tested as well as the pointer.
  if (!sink_ || finished_) Fail("the raster writer is not open");
}

void RasterWriter::RequireIndexable() const {
  for (std::size_t i = 0; i < row_lengths_.size(); ++i) {
    if (row_lengths_[i] > kMaxIndexedRowBytes)
      Fail("row " + std::to_string(header_.first_row + static_cast<int64_t>(i)) +
           " encodes to " + std::to_string(row_lengths_[i]) +
           " bytes; a row index entry holds at most 65535");
  }
}

int32_t RasterWriter::IndexRecordAfter(uint64_t size) {
  // Rounds up to the next 128-byte record, counted from 0. A size of 138 gives 265 / 128 = 2, so
  // the index starts at byte 256; a size of exactly 256 also gives 2 and needs no padding. The
  // header alone fills record 0, so the result is at least 1 and cannot be confused with the 0
  // that stands for no index.
  const uint64_t record = (size + kRecordSize - 1) / kRecordSize;
  if (record > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    Fail("the file is too large for a row index record number");
  return static_cast<int32_t>(record);
}

void RasterWriter::WriteIndex(int32_t record) {
  // Padding and entries are built in one buffer: first the 0 to 127 zeros up to the record
  // boundary, then two bytes per row. At size 138 and record 2 there are 118 zeros.
  scratch_.assign(static_cast<uint64_t>(record) * kRecordSize - sink_->size(), 0);
  scratch_.resize(scratch_.size() + 2 * row_lengths_.size());
  uint8_t* entry = scratch_.data() + scratch_.size() - 2 * row_lengths_.size();
  for (const uint64_t length : row_lengths_) {
    // The cast loses nothing, because Finish has already run RequireIndexable.
    PutU16(entry, static_cast<uint16_t>(length));
    entry += 2;
  }
  sink_->Write(scratch_);
}

// Replaces just the four bytes at offset 56, after the index itself has been written.
void RasterWriter::PatchIndexRecord(int32_t record) {
  std::array<uint8_t, 4> field{};
  PutU32(field.data(), static_cast<uint32_t>(record));
  sink_->Overwrite(offset::kIndexRecord, field);
}

Bytes BuildRaster(const Header& header,
                  const std::vector<std::vector<uint16_t>>& rows,
                  bool with_index) {
  RasterWriter writer;
  writer.OpenInMemory(header);
  // Rows must match the header's width, but their number is not compared with its row count.
  for (const auto& row : rows) writer.AddRow(std::span<const uint16_t>(row));
  writer.Finish(with_index);
  return writer.TakeBytes();
}

Bytes BuildEncodedRaster(const Header& header, const std::vector<Bytes>& rows,
                         bool with_index) {
  RasterWriter writer;
  writer.OpenInMemory(header);
  for (const auto& row : rows) writer.AddEncodedRow(row);
  writer.Finish(with_index);
  return writer.TakeBytes();
}

// --- Whole-file helpers -----------------------------------------------------------

void WriteFile(const std::string& path, std::span<const uint8_t> bytes) {
  detail::FileSink sink(path, "wb");
  sink.Write(bytes);
  // Closed explicitly, since the destructor would swallow a flush error. If Write throws, the part
  // already written stays on disk.
  sink.Close();
}

void AppendToFile(const std::string& path, std::span<const uint8_t> bytes) {
  // Append mode creates a missing file and otherwise keeps its contents, writing at the end.
  detail::FileSink sink(path, "ab");
  sink.Write(bytes);
  sink.Close();
}

void TruncateFile(const std::string& path, uint64_t size) {
  std::error_code error;
  // A size beyond the current length extends the file with zeros, and a missing file is an error.
  std::filesystem::resize_file(path, size, error);
  if (error) Fail("cannot truncate " + path + ": " + error.message());
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot open " + path);
  // The extra parentheses around the first argument keep this line from being parsed as a function
  // declaration.
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) Fail("cannot read " + path);
  return bytes;
}

// --- BIL --------------------------------------------------------------------------

namespace {

// Shortest text that reads back as the same double, independent of locale.
std::string FormatNumber(double value) {
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room and result.ec needs no test.
  std::array<char, 32> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

}  // namespace

// Divides by the row and column counts, so neither may be zero; BilWriter::Open checks that first.
// A 3 x 4 header from GridHeader gives xdim 1 and ydim 1, with ulxmap 0 + 0.5 = 0.5 and ulymap 3 -
// 0.5 = 2.5.
std::string BilHeaderText(const Header& h) {
  const double xdim = (h.right_edge - h.left_edge) / ColumnCount(h);
  const double ydim = (h.top_edge - h.bottom_edge) / RowCount(h);
  return "nrows " + std::to_string(RowCount(h)) + "\n" +
         "ncols " + std::to_string(ColumnCount(h)) + "\n" +
         "nbands 1\n" +
         "nbits " + std::to_string(h.cell_bits) + "\n" +
         "byteorder I\n" +
         "layout bil\n" +
         "ulxmap " + FormatNumber(h.left_edge + xdim / 2) + "\n" +
         "ulymap " + FormatNumber(h.top_edge - ydim / 2) + "\n" +
         "xdim " + FormatNumber(xdim) + "\n" +
         "ydim " + FormatNumber(ydim) + "\n";
}

// A name without an extension gets one added: "a.bil" and "a" both give "a.hdr".
std::string BilHeaderPath(const std::string& path) {
  return std::filesystem::path(path).replace_extension(".hdr").string();
}

BilWriter::BilWriter() = default;
BilWriter::~BilWriter() = default;

void BilWriter::Open(const std::string& path, const Header& header) {
  // The checks run before the sink is made, so a header that cannot be used creates no file and
  // leaves an existing one intact.
  RequireCellBits(header.cell_bits);
  if (RowCount(header) < 1 || ColumnCount(header) < 1)
    Fail("a BIL image needs at least one row and one column");
  sink_ = std::make_unique<detail::FileSink>(path, "wb");
  header_ = header;
  rows_ = 0;
  const std::string text = BilHeaderText(header);
  // The text depends on the header alone, so it is written and closed here, before the first row
  // arrives.
  WriteFile(BilHeaderPath(path),
            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void BilWriter::AddRow(std::span<const uint16_t> cells) {
  RequireOpen();
  RequireWidth(header_, cells.size());
  if (header_.cell_bits == 8) {
    NarrowCells(cells, scratch_);
  } else {
    // Two bytes per cell, low byte first; each byte is overwritten, so nothing of the previous row
    // remains. Unlike AppendRow, this keeps the two bytes of a cell together.
    scratch_.resize(2 * cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) PutU16(&scratch_[2 * i], cells[i]);
  }
  sink_->Write(scratch_);
  ++rows_;
}

void BilWriter::AddRow(std::span<const uint8_t> cells) {
  RequireOpen();
  RequireWidth(header_, cells.size());
  if (header_.cell_bits != 8) Fail("byte cells need an 8-bit image");
  sink_->Write(cells);
  ++rows_;
}

void BilWriter::Finish() {
  RequireOpen();
  // A wrong count throws while the sink is still open, so missing rows can be added and Finish
  // called again.
  if (rows_ != RowCount(header_))
    Fail(std::to_string(rows_) + " rows added to a BIL image of " +
         std::to_string(RowCount(header_)));
  // Moving the sink out first marks the writer as closed even if Close throws; RequireOpen then
  // rejects further calls until the next Open.
  auto sink = std::move(sink_);
  sink->Close();
}

void BilWriter::RequireOpen() const {
  if (!sink_) Fail("the BIL writer is not open");
}

}  // namespace omba::writer
