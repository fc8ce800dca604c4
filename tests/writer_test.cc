// Unit test of omba_writer. Every check reads the bytes back with the small
// reference readers below, written from the file layout rather than from the
// writer, so that a fault shared by writer and checker cannot hide.
// The reference decoder is strict: zero-length literals, items that run past
// a stream's end and bytes that run out all count as malformed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "writer/omba_writer.h"

namespace {

namespace w = omba::writer;
using omba::Status;
using w::Bytes;

// --- Reference readers ---------------------------------------------------------

unsigned U16At(const Bytes& b, std::size_t at) { return b.at(at) | b.at(at + 1) << 8; }

// The shift is done on unsigned values, so a set top bit is well defined: FD FF FF FF reads as
// 0xFFFFFFFD. The at() calls beneath throw on a file that is too short instead of reading past it.
uint32_t U32At(const Bytes& b, std::size_t at) {
  return static_cast<uint32_t>(U16At(b, at) | U16At(b, at + 2) << 16);
}

// The cast to int16_t brings the sign back, FE FF giving -2, and the wider return type lets
// callers subtract row numbers without wrapping.
int32_t I16At(const Bytes& b, std::size_t at) { return static_cast<int16_t>(U16At(b, at)); }

// Taking unsigned lets numbers and character constants share one list without casts; each is cut
// to its low byte.
Bytes Hex(std::initializer_list<unsigned> bytes) {
  Bytes out;
  for (unsigned b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// The parentheses matter: with braces the two arguments would be read as a list of values, not as
// a count and a value.
Bytes Repeat(std::size_t n, uint8_t value) { return Bytes(n, value); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One stream of `n` values from `pos`; advances `pos` past its last item.
std::optional<Bytes> DecodeStream(const Bytes& b, std::size_t& pos, std::size_t n) {
  // A non-zero first byte is the count of a run, with its value next; a zero first byte announces
  // a literal, with its count next and then that many bytes. So 02 09 00 02 05 06 decodes to 9 9 5
  // 6.
  Bytes values;
  // A stream has no end mark: the count of values alone ends it, and n = 0 succeeds without
  // reading a byte.
  while (values.size() < n) {
    if (pos + 2 > b.size()) return std::nullopt;
    const std::size_t count = b[pos] != 0 ? b[pos] : b[pos + 1];
    const bool literal = b[pos] == 0;
    const std::size_t item = literal ? 2 + count : 2;
    // Checked before anything is copied. A zero count can come only from a literal, since a run's
    // count is the non-zero first byte. An item must also end exactly at or before the n-th value,
    // so a run cannot reach over from the low stream into the high one.
    if (count == 0 || values.size() + count > n || pos + item > b.size()) return std::nullopt;
    if (literal)
      values.insert(values.end(), b.begin() + static_cast<long>(pos + 2),
                    b.begin() + static_cast<long>(pos + item));
    else
      values.insert(values.end(), count, b[pos + 1]);
    pos += item;
  }
  return values;
}

using Cells = std::vector<uint16_t>;

// Rows carry no length of their own, so `pos` is what links the calls: it is left where the next
// stream or row begins. A `bits` other than 8 is read as two streams.
std::optional<Cells> DecodeRow(const Bytes& b, std::size_t& pos, std::size_t ncols, unsigned bits) {
  const auto low = DecodeStream(b, pos, ncols);
  if (!low) return std::nullopt;
  Cells cells(low->begin(), low->end());
  if (bits == 8) return cells;
  const auto high = DecodeStream(b, pos, ncols);
  if (!high) return std::nullopt;
  // Low byte 0x02 and high byte 0x01 join to 0x0102, which is 258.
  for (std::size_t i = 0; i < ncols; ++i)
    cells[i] = static_cast<uint16_t>(cells[i] | (*high)[i] << 8);
  return cells;
}

struct Decoded {
  std::vector<Cells> rows;
  std::vector<std::size_t> lengths;  // encoded bytes per row
  // Stays 0 when a row is malformed, as DecodeRaster then returns early.
  std::size_t end = 0;               // offset after the last row
};

// All rows of a raster file, as its header describes them, read back to back.
Decoded DecodeRaster(const Bytes& file) {
  // First and last are both counted, hence the + 1: rows -4 to 4 are 9 rows.
  const auto nrows = static_cast<std::size_t>(I16At(file, 2) - I16At(file, 0) + 1);
  const auto ncols = static_cast<std::size_t>(I16At(file, 6) - I16At(file, 4) + 1);
  const unsigned bits = U16At(file, 40);
  Decoded d;
  std::size_t pos = 128;
  for (std::size_t r = 0; r < nrows; ++r) {
    const std::size_t start = pos;
    auto row = DecodeRow(file, pos, ncols, bits);
    // Where a malformed row ends is unknown, so no later row can be found. The rows decoded so far
    // are returned with the failure recorded, and the caller's comparison then sees a short list.
    if (!row) {
      ADD_FAILURE() << "row " << r << " is malformed";
      return d;
    }
    d.rows.push_back(*row);
    d.lengths.push_back(pos - start);
  }
  d.end = pos;
  return d;
}

std::vector<unsigned> IndexEntries(const Bytes& file, std::size_t nrows) {
  std::vector<unsigned> entries;
  // The field at offset 56 counts 128-byte records from the start of the file, so record 2 is byte
  // 256. The size_t factor keeps the product from wrapping in 32 bits.
  const std::size_t at = U32At(file, 56) * std::size_t{128};
  for (std::size_t i = 0; i < nrows; ++i) entries.push_back(U16At(file, at + 2 * i));
  return entries;
}

// --- Test data -----------------------------------------------------------------

// Rows mixing long runs, short repeats and noise, as real rasters do.
std::vector<Cells> MixedRows(int nrows, int ncols, unsigned bits, unsigned seed) {
  // The engine's sequence is fixed by the C++ standard, while the library's distributions are not;
  // taking remainders by hand gives the same rows for a seed on each platform.
  std::mt19937 rng(seed);
  const unsigned top = bits == 16 ? 65535 : 255;
  std::vector<Cells> rows(static_cast<std::size_t>(nrows));
  for (auto& row : rows) {
    while (row.size() < static_cast<std::size_t>(ncols)) {
      const auto value = static_cast<uint16_t>(rng() % (top + 1));
      // About one value in three repeats up to 600 times, long enough to need several runs of 255.
      // The others repeat 1 to 4 times, around the length at which the encoder breaks a literal.
      const std::size_t repeat = rng() % 3 == 0 ? 1 + rng() % 600 : 1 + rng() % 4;
      // The repeat is cut to what is left of the row, so the row ends with exactly ncols cells and
      // the loop stops.
      row.insert(row.end(), std::min(repeat, static_cast<std::size_t>(ncols) - row.size()), value);
    }
  }
  return rows;
}

// Tests compare these strings rather than the vectors so that a failure shows both sides as
// readable hex.
std::string Hexdump(const Bytes& b) {
  std::string out;
  for (uint8_t v : b) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += kDigits[v >> 4];
    out += kDigits[v & 15];
    out += ' ';
  }
  return out;
}

// Gives each test an empty folder named after it. Two runs of the same test at the same time would
// share that folder and delete each other's files.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ =
        std::filesystem::temp_directory_path() / (std::string("omba_writer_test_") + info->name());
    // A run that died before TearDown leaves its folder behind, so it is emptied here as well as
    // at the end.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

// --- Header --------------------------------------------------------------------

TEST(Header, EveryFieldLandsAtItsOffsetLittleEndian) {
  // Most fields hold bytes that differ from their neighbours', so a swapped byte or a shifted
  // field shows. The negative numbers check the sign: -2 must become FE FF and -3 must become FD
  // FF FF FF.
  w::Header h;
  h.first_row = -2;
  h.last_row = 0x0102;
  h.first_column = 0x0304;
  h.last_column = 0x0506;
  h.top_edge = 1.0;
  h.bottom_edge = -2.0;
  h.left_edge = 0.5;
  // Unlike 1.0 or 0.5, this value has no zero bytes, so it shows the order of all eight bytes of a
  // double.
  h.right_edge = 0.1;
  // EncodeHeader writes a cell size that EncodeRow would refuse; it does not judge the fields.
  h.cell_bits = 12;
  h.reserved_42 = 0x0708;
  h.word_44 = 0x090A;
  h.excluded_value = 0xFFFE;
  h.double_48 = 3.0;
  h.index_record = -3;
  h.min_value = 0x0B0C;
  h.max_value = 0x0D0E;
  h.code1 = ' ';
  h.code2 = 0xFF;
  h.reserved_66 = w::Text<6>("abcdef");
  h.creation_date = w::Text<8>("12/31/99");
  h.text_80 = w::Text<8>("ghij");
  h.creation_time = w::Text<8>("23:59:58");
  // Exactly 32 characters, the last a control byte. The table below looks at the first four and
  // the last four, so both ends of the field are pinned.
  h.reserved_96 = w::Text<32>("0123456789ABCDEFGHIJKLMNOPQRSTU\x01");
  const auto raw = w::EncodeHeader(h);
  const Bytes bytes(raw.begin(), raw.end());

  const struct {
    std::size_t offset;
    Bytes expected;
  } kFields[] = {
      {0, Hex({0xFE, 0xFF})},
      {2, Hex({0x02, 0x01})},
      {4, Hex({0x04, 0x03})},
      {6, Hex({0x06, 0x05})},
      {8, Hex({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
      {16, Hex({0, 0, 0, 0, 0, 0, 0x00, 0xC0})},
      {24, Hex({0, 0, 0, 0, 0, 0, 0xE0, 0x3F})},
      {32, Hex({0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F})},
      {40, Hex({12, 0})},
      {42, Hex({0x08, 0x07})},
      {44, Hex({0x0A, 0x09})},
      {46, Hex({0xFE, 0xFF})},
      {48, Hex({0, 0, 0, 0, 0, 0, 0x08, 0x40})},
      {56, Hex({0xFD, 0xFF, 0xFF, 0xFF})},
      {60, Hex({0x0C, 0x0B})},
      {62, Hex({0x0E, 0x0D})},
      {64, Hex({' ', 0xFF})},
      {66, Hex({'a', 'b', 'c', 'd', 'e', 'f'})},
      {72, Hex({'1', '2', '/', '3', '1', '/', '9', '9'})},
      {80, Hex({'g', 'h', 'i', 'j', ' ', ' ', ' ', ' '})},
      {88, Hex({'2', '3', ':', '5', '9', ':', '5', '8'})},
      {96, Hex({'0', '1', '2', '3'})},
      {124, Hex({'S', 'T', 'U', 0x01})},
  };
  // The length of `expected` sets how many bytes are compared, so an entry may cover just part of
  // a field.
  for (const auto& f : kFields) {
    const Bytes got(bytes.begin() + static_cast<long>(f.offset),
                    bytes.begin() + static_cast<long>(f.offset + f.expected.size()));
    EXPECT_EQ(Hexdump(got), Hexdump(f.expected)) << "at offset " << f.offset;
  }
}

TEST(Header, DefaultsAreThoseOfANewFile) {
  const auto raw = w::EncodeHeader(w::Header{});
  const Bytes b(raw.begin(), raw.end());
  EXPECT_EQ(U16At(b, 40), 8u);
  EXPECT_EQ(U16At(b, 42), 0u);
  EXPECT_EQ(U16At(b, 44), 100u);
  EXPECT_EQ(U16At(b, 46), 0u);
  // These eight bytes are the double 1.0, lowest byte first.
  EXPECT_EQ(Hexdump(Bytes(b.begin() + 48, b.begin() + 56)),
            Hexdump(Hex({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})));
  EXPECT_EQ(U32At(b, 56), 0u);
  // The two codes start as zero bytes, while the text fields below start as spaces.
  EXPECT_EQ(b[64], 0);
  EXPECT_EQ(b[65], 0);
  const auto text = [&](std::size_t at, std::size_t n) {
    return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
  };
  EXPECT_EQ(text(66, 6), std::string(6, ' '));
  EXPECT_EQ(text(80, 8), std::string(8, ' '));
  EXPECT_EQ(text(96, 32), std::string(32, ' '));
}

TEST(Header, CreationStampIsTwoDigitFieldsInUtc) {
  using namespace std::chrono;
  const struct {
    sys_days day;
    seconds time;
    const char* date;
    const char* clock;
  } kCases[] = {
      {2024y / March / 5, hours(7) + minutes(8) + seconds(9), "03/05/24", "07:08:09"},
      {2000y / December / 31, hours(23) + minutes(59) + seconds(59), "12/31/00", "23:59:59"},
  };
  for (const auto& c : kCases) {
    w::Header h;
    // The day and the time of day are added as a point on the system clock, which counts in UTC,
    // so the machine's time zone plays no part. The year 2000 checks that its last two digits keep
    // both zeros.
    w::StampCreation(h, system_clock::time_point(c.day) + c.time);
    EXPECT_EQ(std::string(h.creation_date.begin(), h.creation_date.end()), c.date);
    EXPECT_EQ(std::string(h.creation_time.begin(), h.creation_time.end()), c.clock);
  }
}

TEST(Header, TextFieldsArePaddedAndNeverOverflow) {
  const auto padded = w::Text<4>("ab");
  EXPECT_EQ(Hexdump(Bytes(padded.begin(), padded.end())), Hexdump(Hex({'a', 'b', ' ', ' '})));
  // Text too long for its field is refused, not cut short.
  EXPECT_THROW(w::Text<2>("abc"), std::runtime_error);
  // Row numbers are stored as signed 16-bit values, whose largest is 32767.
  EXPECT_THROW(w::GridHeader(32768, 1, 8), std::runtime_error);
}

// --- Row encoding ----------------------------------------------------------------

TEST(EncodeStream, ChoosesCompactItems) {
  // The cast wraps after 255, so values 256 to 299 become 0 to 43. What counts is that no two
  // neighbours are equal, so no run can form.
  Bytes distinct300;
  for (int i = 0; i < 300; ++i) distinct300.push_back(static_cast<uint8_t>(i));
  const Bytes first255(distinct300.begin(), distinct300.begin() + 255);
  const Bytes last45(distinct300.begin() + 255, distinct300.end());

  // Leaving a literal for a run costs two bytes for the run and two more to open the next literal.
  // Four repeats in the middle therefore come out even, 10 bytes either way, and three would not
  // pay. At the end no literal follows, so three repeats do: 6 bytes against 7. Counts stop at
  // 255, so 600 equal values become 255, 255 and 90 (0x5A).
  const struct {
    const char* name;
    Bytes values;
    Bytes expected;
  } kCases[] = {
      {"empty", {}, {}},
      {"one value is a run of one", Hex({7}), Hex({0x01, 0x07})},
      {"run", Repeat(5, 7), Hex({0x05, 0x07})},
      {"literal", Hex({1, 2, 3, 4}), Hex({0x00, 0x04, 1, 2, 3, 4})},
      {"pair then literal", Hex({9, 9, 5, 6}), Hex({0x02, 0x09, 0x00, 0x02, 5, 6})},
      {"600 equal values", Repeat(600, 0), Hex({0xFF, 0, 0xFF, 0, 0x5A, 0})},
      {"run of exactly 255", Repeat(255, 3), Hex({0xFF, 3})},
      {"run of 256", Repeat(256, 3), Hex({0xFF, 3, 0x01, 3})},
      {"short repeats stay inside a literal", Hex({1, 2, 2, 3, 3, 3, 4}),
       Hex({0x00, 0x07, 1, 2, 2, 3, 3, 3, 4})},
      {"four repeats break a literal", Hex({1, 2, 5, 5, 5, 5, 3, 4}),
       Hex({0x00, 0x02, 1, 2, 0x04, 5, 0x00, 0x02, 3, 4})},
      {"three repeats at the end end the literal", Hex({1, 2, 5, 5, 5}),
       Hex({0x00, 0x02, 1, 2, 0x03, 5})},
      {"literal of 300 splits at 255", distinct300,
       Concat({Hex({0x00, 0xFF}), first255, Hex({0x00, 45}), last45})},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Hexdump(w::EncodeStream(c.values)), Hexdump(c.expected)) << c.name;
}

TEST(EncodeStream, RoundTripsAndNeverExceedsOnePlainLiteral) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 400; ++trial) {
    // Lengths run from 0 to 2999, so a stream may be empty or need several literals.
    const std::size_t n = rng() % 3000;
    const auto alphabet = 1 + rng() % 6;  // few symbols: many short repeats
    Bytes values(n);
    for (auto& v : values) v = static_cast<uint8_t>(rng() % alphabet);
    const Bytes code = w::EncodeStream(values);
    std::size_t pos = 0;
    const auto decoded = DecodeStream(code, pos, n);
    // Stops the test here on a malformed stream, since the next line reads through the optional.
    ASSERT_TRUE(decoded) << "trial " << trial;
    EXPECT_EQ(*decoded, values) << "trial " << trial;
    // The decoder stops after n values, so bytes left over behind them would go unseen without
    // this check.
    EXPECT_EQ(pos, code.size()) << "trial " << trial;
    // The bound is the values plus a two-byte head for each started block of 255: 300 values may
    // take 300 + 2 * 2 = 304 bytes.
    EXPECT_LE(code.size(), n + 2 * ((n + 254) / 255)) << "trial " << trial;
  }
}

TEST(EncodeRow, SixteenBitRowsAreLowStreamThenHighStream) {
  // 258 is 0x0102 and 768 is 0x0300, so the low bytes are 2, 2, 0 and the high bytes 1, 1, 3. Each
  // stream is then encoded by itself, as a run of two and a run of one.
  const Cells cells = {258, 258, 768};
  EXPECT_EQ(Hexdump(w::EncodeRow(cells, 16)),
            Hexdump(Hex({0x02, 0x02, 0x01, 0x00, 0x02, 0x01, 0x01, 0x03})));
  EXPECT_EQ(Hexdump(w::EncodeRow(Cells{5, 5, 6}, 8)), Hexdump(Hex({0x02, 5, 0x01, 6})));
}

TEST(EncodeRow, RejectsWhatTheFormatCannotHold) {
  EXPECT_THROW(w::EncodeRow(Cells{1, 256}, 8), std::runtime_error);
  // A row is encoded with 8 or 16 bits; 12 is refused even though the header can carry it.
  EXPECT_THROW(w::EncodeRow(Cells{1}, 12), std::runtime_error);
}

// RowBytes builds rows no encoder would write. Run(0, 5) comes out as 00 05, which a reader takes
// for the head of a literal of five bytes. The one thing refused is a count above 255, which has
// no byte to go in.
TEST(RowBytes, EmitsItemsVerbatimEvenWhenMalformed) {
  const Bytes bytes =
      w::RowBytes().Run(4, 7).Literal({}).Run(0, 5).Literal({1, 2}).Raw({0xAA}).bytes();
  EXPECT_EQ(Hexdump(bytes), Hexdump(Hex({0x04, 7, 0x00, 0x00, 0x00, 5, 0x00, 0x02, 1, 2, 0xAA})));
  EXPECT_THROW(w::RowBytes().Run(256, 1), std::runtime_error);
  EXPECT_THROW(w::RowBytes().Literal(Bytes(256, 1)), std::runtime_error);
}

// --- Raster layout ---------------------------------------------------------------

TEST(RasterIndex, StartsAtTheNextRecordBoundaryAfterZeroPadding) {
  // The index record is the header's 128 bytes plus the rows, divided by 128 and rounded up. For
  // 100 and 29 that is 257 bytes, hence record 3 at byte 384.
  const struct {
    std::vector<std::size_t> row_lengths;
    int32_t record;
  } kCases[] = {
      {{}, 1},         // no rows: the index directly follows the header
      {{128}, 2},      // rows end on a boundary: no padding
      {{100, 29}, 3},  // one byte past a boundary: 127 bytes of padding
      {{127}, 2},      // one byte short of a boundary
  };
  for (const auto& c : kCases) {
    std::vector<Bytes> rows;
    // The content is not a valid row, which is fine because encoded rows are stored as given. A
    // non-zero filler keeps row bytes apart from the zero padding checked below.
    for (std::size_t len : c.row_lengths) rows.push_back(Bytes(len, 0xEE));
    // With no rows the header still describes one, so this case also shows that BuildEncodedRaster
    // accepts fewer rows than the header announces.
    auto header = w::GridHeader(static_cast<int>(std::max<std::size_t>(rows.size(), 1)), 1, 8);
    const Bytes file = w::BuildEncodedRaster(header, rows, true);

    SCOPED_TRACE("record " + std::to_string(c.record));
    EXPECT_EQ(U32At(file, 56), static_cast<uint32_t>(c.record));
    const std::size_t index_at = static_cast<std::size_t>(c.record) * 128;
    // The file ends with the last index entry, with no padding after it. The test stops here if
    // the size is wrong, because the loops below index into the file.
    ASSERT_EQ(file.size(), index_at + 2 * rows.size());
    std::size_t rows_end = 128;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(U16At(file, index_at + 2 * i), c.row_lengths[i]);
      rows_end += c.row_lengths[i];
    }
    for (std::size_t at = rows_end; at < index_at; ++at) EXPECT_EQ(file[at], 0) << at;
  }
}

TEST(RasterIndex, HeaderRecordCanBeKeptOrLeftOut) {
  auto header = w::GridHeader(2, 3, 8);
  // A value that no index of this small raster could have, so it is plain whether the writer
  // replaced it.
  header.index_record = 99;
  const std::vector<Cells> rows = {{1, 1, 1}, {1, 2, 3}};

  const Bytes plain = w::BuildRaster(header, rows, false);
  EXPECT_EQ(U32At(plain, 56), 99u) << "without an index the header is as given";
  // The header, a two-byte run for 1 1 1, and a literal of 2 + 3 bytes for 1 2 3.
  EXPECT_EQ(plain.size(), 128u + 2 + 5);

  w::RasterWriter writer;
  writer.OpenInMemory(header);
  for (const auto& row : rows) writer.AddRow(std::span<const uint16_t>(row));
  ASSERT_TRUE(writer.Finish(true, w::IndexRecordMode::kKeep).ok());
  // With kKeep the writer still reports where the index really lies, while the header keeps its
  // 99. Header and rows take 135 bytes, so the index starts at record 2.
  EXPECT_EQ(writer.index_record(), 2);
  const Bytes kept = writer.TakeBytes();
  EXPECT_EQ(U32At(kept, 56), 99u);
  ASSERT_EQ(kept.size(), 256u + 4);
  EXPECT_EQ(U16At(kept, 256), 2u);
  EXPECT_EQ(U16At(kept, 258), 5u);
}

TEST(RasterIndex, RowsTooLongForAnEntryAreRefused) {
  const auto header = w::GridHeader(1, 1, 8);
  w::RasterWriter fits;
  fits.OpenInMemory(header);
  // An index entry is an unsigned 16-bit length, and 65535 is the largest it holds. AddEncodedRow
  // takes the bytes without decoding them, so a row of any length can be made this way.
  fits.AddEncodedRow(Bytes(65535, 1));
  ASSERT_TRUE(fits.Finish(true).ok());
  // Fetched in a statement of its own: inside the call below, the order in which the arguments are
  // evaluated is unspecified.
  const int32_t record = fits.index_record();
  EXPECT_EQ(U16At(fits.TakeBytes(), static_cast<std::size_t>(record) * 128), 65535u);

  w::RasterWriter too_long;
  too_long.OpenInMemory(header);
  too_long.AddEncodedRow(Bytes(65536, 1));
  const Status refused = too_long.Finish(true);
  EXPECT_EQ(refused.code(), Status::Code::kInvalid) << "an index entry cannot hold 65536";
  EXPECT_NE(refused.message().find("65535"), std::string::npos) << refused.message();
  // The refusal must leave the writer open with its row intact, so a second Finish can still
  // complete the file. An index record of 0 then means that there is no index.
  ASSERT_TRUE(too_long.Finish(false).ok()) << "the writer stays usable without an index";
  EXPECT_EQ(too_long.index_record(), 0);
  EXPECT_EQ(too_long.TakeBytes().size(), 128u + 65536);
}

TEST(RasterWriter, RawBytesLieBetweenRowsButOutsideTheIndex) {
  w::RasterWriter writer;
  writer.OpenInMemory(w::GridHeader(2, 2, 8));
  writer.AddEncodedRow(Hex({0x02, 7}));
  writer.AppendRaw(Hex({0xAB, 0xCD, 0xEF}));
  writer.AddRow(std::span<const uint8_t>(Hex({4, 4})));
  ASSERT_TRUE(writer.Finish(true).ok());
  const int32_t record = writer.index_record();
  const Bytes file = writer.TakeBytes();
  // The two rows and the three raw bytes between them, in the order they were added, straight
  // after the header.
  EXPECT_EQ(Hexdump(Bytes(file.begin() + 128, file.begin() + 135)),
            Hexdump(Hex({0x02, 7, 0xAB, 0xCD, 0xEF, 0x02, 4})));
  const std::size_t at = static_cast<std::size_t>(record) * 128;
  // Both entries count just the rows' own bytes. Adding up the entries puts the second row at 130,
  // while its bytes start at 133.
  EXPECT_EQ(U16At(file, at), 2u);
  EXPECT_EQ(U16At(file, at + 2), 2u);
  EXPECT_EQ(file.size(), at + 4);
}

// A caller's mistake is kInvalid, never an exception; only the fixtures'
// one-call helpers throw.
TEST(RasterWriter, RejectsMisuse) {
  constexpr auto kInvalid = Status::Code::kInvalid;
  w::RasterWriter writer;
  // No Open has been called yet.
  EXPECT_EQ(writer.AddRow(std::span<const uint16_t>(Cells{1})).code(), kInvalid);
  writer.OpenInMemory(w::GridHeader(1, 3, 16));
  // Two ways for a row not to fit the header: two cells where it has three columns, then 8-bit
  // cells where it has 16-bit ones.
  EXPECT_EQ(writer.AddRow(std::span<const uint16_t>(Cells{1, 2})).code(), kInvalid);
  EXPECT_EQ(writer.AddRow(std::span<const uint8_t>(Hex({1, 2, 3}))).code(), kInvalid);
  // The bytes can be taken only after Finish.
  EXPECT_THROW(writer.TakeBytes(), std::runtime_error);
  // The refused rows left no trace: a proper row is still accepted and Finish succeeds. After that
  // the writer is closed to further rows and to a second Finish.
  EXPECT_TRUE(writer.AddRow(std::span<const uint16_t>(Cells{1, 2, 3})).ok());
  EXPECT_TRUE(writer.Finish(false).ok());
  EXPECT_EQ(writer.AddEncodedRow(Hex({1, 1})).code(), kInvalid);
  EXPECT_EQ(writer.Finish(false).code(), kInvalid);
  w::RasterWriter narrow;
  narrow.OpenInMemory(w::GridHeader(1, 2, 8));
  EXPECT_EQ(narrow.AddRow(std::span<const uint16_t>(Cells{1, 256})).code(), kInvalid);
  EXPECT_THROW(w::BuildRaster(w::GridHeader(1, 2, 8), {{1}}, false), std::runtime_error);
}

// The rows come back from the file both read back to back and through the
// index, for both cell sizes and for numbering that does not start at 1.
TEST(RasterWriter, RoundTripsThroughTheReferenceDecoder) {
  for (const unsigned bits : {8u, 16u}) {
    SCOPED_TRACE(std::to_string(bits) + "-bit");
    w::Header header = w::GridHeader(9, 1000, bits);
    // The numbering may be moved, but the counts must stay: -4 to 4 is still 9 rows and 100 to
    // 1099 still 1000 columns, which is what the rows below have.
    header.first_row = -4;
    header.last_row = 4;
    header.first_column = 100;
    header.last_column = 1099;
    const auto rows = MixedRows(9, 1000, bits, bits);
    const Bytes file = w::BuildRaster(header, rows, true);

    const Decoded decoded = DecodeRaster(file);
    EXPECT_EQ(decoded.rows, rows);
    const auto entries = IndexEntries(file, rows.size());
    EXPECT_EQ(std::vector<std::size_t>(entries.begin(), entries.end()), decoded.lengths);
    // Adding 127 before dividing rounds up, so the index starts at the first record boundary at or
    // after the rows' end.
    EXPECT_EQ(U32At(file, 56), (decoded.end + 127) / 128);

    // The index holds lengths, not offsets, so the fourth row is found by adding the first three
    // entries to the header's 128 bytes.
    std::size_t pos = 128 + entries[0] + entries[1] + entries[2];
    EXPECT_EQ(DecodeRow(file, pos, 1000, bits), rows[3]) << "row found through the index";
  }
}

TEST_F(TempDir, FileWriterMatchesTheInMemoryOne) {
  const w::Header header = w::GridHeader(40, 300, 16);
  const auto rows = MixedRows(40, 300, 16, 3);
  w::RasterWriter writer;
  writer.Open(Path("a.omb"), header);
  for (const auto& row : rows) writer.AddRow(std::span<const uint16_t>(row));
  ASSERT_TRUE(writer.Finish(true).ok());
  EXPECT_GT(writer.index_record(), 0);
  // The same header and rows go through both paths, and the files must agree in every byte:
  // header, rows, padding and index.
  EXPECT_EQ(w::ReadFile(Path("a.omb")), w::BuildRaster(header, rows, true));
}

// The fixtures' file helpers throw, naming the file (the streaming writers'
// Status is FilesTheOsRefusesAreStatusesNamingThem's).
TEST_F(TempDir, FileErrorsNameTheFile) {
  const std::string missing = Path("no/such/dir/x.omb");
  // Runs one helper and demands a std::runtime_error whose text holds the path. Returning normally
  // is a failure too, or a helper that ignored the error would pass.
  const auto expect_named = [&](auto&& action) {
    try {
      action();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
  };
  expect_named([&] { w::WriteFile(missing, Hex({1})); });
  expect_named([&] { w::TruncateFile(missing, 0); });
  expect_named([&] { w::ReadFile(missing); });
  expect_named([&] { w::AppendToFile(missing, Hex({1})); });
}

TEST_F(TempDir, AppendAndTruncateMakeDamagedFixtures) {
  const std::string path = Path("f.omb");
  w::WriteFile(path, Hex({1, 2, 3}));
  w::AppendToFile(path, Hex({4, 5}));
  EXPECT_EQ(w::ReadFile(path), Hex({1, 2, 3, 4, 5}));
  // Keeps the first two bytes and drops the rest.
  w::TruncateFile(path, 2);
  EXPECT_EQ(w::ReadFile(path), Hex({1, 2}));
}

// --- BIL ---------------------------------------------------------------------------

TEST_F(TempDir, BilHoldsRawCellsAndACentredHeader) {
  // The last 16-bit cell is 262, 0x0106, stored as 06 01; it shows that the high byte is written
  // and comes second.
  const struct {
    unsigned bits;
    Bytes raw;
    const char* nbits;
  } kCases[] = {
      {8, Hex({1, 2, 3, 4, 5, 6}), "nbits 8\n"},
      {16, Hex({1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0x06, 0x01}), "nbits 16\n"},
  };
  for (const auto& c : kCases) {
    // Three columns over 100 to 130 are 10 wide and two rows over 500 to 490 are 5 high. The .hdr
    // gives the centre of the upper left cell, so 100 + 5 = 105 and 500 - 2.5 = 497.5.
    w::Header header = w::GridHeader(2, 3, c.bits);
    header.left_edge = 100;
    header.right_edge = 130;  // cells 10 wide
    header.top_edge = 500;
    header.bottom_edge = 490;  // cells 5 high
    w::BilWriter writer;
    writer.Open(Path("img.bil"), header);
    writer.AddRow(std::span<const uint16_t>(Cells{1, 2, 3}));
    // Both branches are spelled uint16_t because a braced list refuses an int that might not fit.
    writer.AddRow(
        std::span<const uint16_t>(Cells{4, 5, c.bits == 8 ? uint16_t{6} : uint16_t{262}}));
    writer.Finish();

    SCOPED_TRACE(c.nbits);
    // The .bil holds the cells and nothing else, so all that describes them must be in the .hdr,
    // which takes the image's name with its ending replaced.
    EXPECT_EQ(w::ReadFile(Path("img.bil")), c.raw);
    const Bytes text = w::ReadFile(Path("img.hdr"));
    EXPECT_EQ(std::string(text.begin(), text.end()),
              std::string("nrows 2\nncols 3\nnbands 1\n") + c.nbits +
                  "byteorder I\nlayout bil\nulxmap 105\nulymap 497.5\nxdim 10\nydim 5\n");
  }
}

TEST_F(TempDir, BilRefusesAnIncompleteImage) {
  w::BilWriter writer;
  writer.Open(Path("img"), w::GridHeader(2, 1, 8));
  // The .hdr is written by Open, before any row, so it exists even when the image is not
  // completed.
  EXPECT_TRUE(std::filesystem::exists(Path("img.hdr")));
  writer.AddRow(std::span<const uint8_t>(Hex({9})));
  EXPECT_EQ(writer.AddRow(std::span<const uint8_t>(Hex({9, 9}))).code(), Status::Code::kInvalid);
  // The row that was too wide did not count, which leaves one row of the two the header asks for.
  EXPECT_EQ(writer.Finish().code(), Status::Code::kInvalid);
}

// A file the OS refuses is a Status with the file and the OS's error, for
// the edge to word: the raster, the BIL image and its ".hdr" alike.
TEST_F(TempDir, FilesTheOsRefusesAreStatusesNamingThem) {
  const std::string missing = Path("no-such-folder/a.omb");
  w::RasterWriter raster;
  const Status r = raster.Open(missing, w::GridHeader(1, 1, 8));
  EXPECT_EQ(r.code(), Status::Code::kCannotOpen);
  EXPECT_EQ(r.path(), missing);
  EXPECT_EQ(r.os_error(), ENOENT);
  EXPECT_EQ(r.message(), "cannot create " + missing + ": No such file or directory");

  // A folder already holds the name, so the .hdr cannot be created although the .bil itself could
  // be.
  std::filesystem::create_directory(Path("img.hdr"));  // the ".hdr" cannot be a file
  w::BilWriter bil;
  const Status b = bil.Open(Path("img.bil"), w::GridHeader(1, 1, 8));
  EXPECT_EQ(b.code(), Status::Code::kCannotOpen);
  // The path is that of the file that failed, not the one given to Open.
  EXPECT_EQ(b.path(), Path("img.hdr"));
  // Just non-zero, because the error for opening a folder as a file differs between systems.
  EXPECT_NE(b.os_error(), 0);
}

}  // namespace
