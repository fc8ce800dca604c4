// omba_writer: the 128-byte raster header, its field offsets and its encoding.
#ifndef OMBALIB_WRITER_WRITER_HEADER_H_
#define OMBALIB_WRITER_WRITER_HEADER_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace omba::writer {

inline constexpr std::size_t kHeaderSize = 128;

// A fixed-width text field, padded with spaces; throws when `text` is longer.
template <std::size_t N>
constexpr std::array<uint8_t, N> Text(std::string_view text) {
  if (text.size() > N) throw std::runtime_error("text field too long");
  std::array<uint8_t, N> field{};
  for (std::size_t i = 0; i < N; ++i)
    field[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : uint8_t{' '};
  return field;
}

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
inline constexpr std::size_t kFirstRow = 0, kLastRow = 2, kFirstColumn = 4, kLastColumn = 6,
                             kTopEdge = 8, kBottomEdge = 16, kLeftEdge = 24, kRightEdge = 32,
                             kCellBits = 40, kReserved42 = 42, kWord44 = 44, kExcludedValue = 46,
                             kDouble48 = 48, kIndexRecord = 56, kMinValue = 60, kMaxValue = 62,
                             kCode1 = 64, kCode2 = 65, kReserved66 = 66, kCreationDate = 72,
                             kText80 = 80, kCreationTime = 88, kReserved96 = 96;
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

}  // namespace omba::writer

#endif  // OMBALIB_WRITER_WRITER_HEADER_H_
