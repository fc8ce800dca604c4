// omba_writer: header encoding, grid headers and the creation stamp.
#include "writer_header.h"

#include <algorithm>
#include <limits>
#include <string>

#include "writer_bytes.h"
#include "writer_internal.h"

namespace omba::writer {

using detail::Fail;

namespace {

// Builds headers and turns them into their 128-byte file image. GridHeader fills a Header from
// grid dimensions, StampCreation may then replace its two date and time texts, and EncodeHeader
// stores each field at its fixed offset. RowCount and ColumnCount derive the dimensions back from
// the inclusive first and last numbers, which is what row width checks rely on. Range checks
// happen when a grid header is built, not when a header is encoded, so deliberately inconsistent
// headers can be written too.
int16_t ToInt16(int value, const char* what) {
  if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
    Fail(std::string(what) + " " + std::to_string(value) + " does not fit a 16-bit header field");
  return static_cast<int16_t>(value);
}

void PutTwoDigits(uint8_t* at, unsigned value) {
  // The inner remainder drops hundreds, so the result is always two digits: 7 gives "07" and 123
  // gives "23".
  at[0] = static_cast<uint8_t>('0' + value / 10 % 10);
  at[1] = static_cast<uint8_t>('0' + value % 10);
}

// Three two-digit numbers joined by `separator`: "MM/DD/YY", "HH:MM:SS".
std::array<uint8_t, 8> TwoDigitTriple(unsigned a, unsigned b, unsigned c, char separator) {
  std::array<uint8_t, 8> field{};
  PutTwoDigits(&field[0], a);
  PutTwoDigits(&field[3], b);
  PutTwoDigits(&field[6], c);
  // The three numbers occupy positions 0-1, 3-4 and 6-7, which leaves 2 and 5 for the separator.
  field[2] = field[5] = static_cast<uint8_t>(separator);
  return field;
}

template <std::size_t N>
void PutText(uint8_t* at, const std::array<uint8_t, N>& text) {
  std::copy(text.begin(), text.end(), at);
}

}  // namespace

std::array<uint8_t, kHeaderSize> EncodeHeader(const Header& h) {
  std::array<uint8_t, kHeaderSize> out{};
  uint8_t* p = out.data();
  // The cast keeps the two's complement bits of a negative number: -1 is stored as 0xFF 0xFF.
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

Header GridHeader(int nrows, int ncols, unsigned cell_bits) {
  Header h;
  h.last_row = ToInt16(nrows, "row count");
  h.last_column = ToInt16(ncols, "column count");
  // With the bottom and left edges left at 0 and cells one unit wide, the top and right edges
  // equal the counts: 3 rows by 4 columns gives top 3 and right 4.
  h.top_edge = nrows;
  h.right_edge = ncols;
  h.cell_bits = static_cast<uint16_t>(cell_bits);
  // Only 16 selects the wide range. The cell size is not checked here; rows of cells are checked
  // against it when they are added.
  h.max_value = cell_bits == 16 ? 65535 : 255;
  return h;
}

// Both ends are included, so rows 1 to 3 count as 3, and a last row just before the first gives 0.
// The full 16-bit span gives 65536, which needs the wider arithmetic.
int32_t RowCount(const Header& h) { return int32_t{h.last_row} - int32_t{h.first_row} + 1; }

int32_t ColumnCount(const Header& h) {
  return int32_t{h.last_column} - int32_t{h.first_column} + 1;
}

void StampCreation(Header& h, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor rounds towards the earlier day even before 1970, so the time left over is never
  // negative.
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(when - day)};
  // Adding 100 before the second remainder keeps years below zero in range: -1 gives 99, and 2024
  // gives 24.
  const int year = (static_cast<int>(date.year()) % 100 + 100) % 100;
  h.creation_date =
      TwoDigitTriple(static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     static_cast<unsigned>(year), '/');
  h.creation_time = TwoDigitTriple(static_cast<unsigned>(time.hours().count()),
                                   static_cast<unsigned>(time.minutes().count()),
                                   static_cast<unsigned>(time.seconds().count()), ':');
}

}  // namespace omba::writer
