// Rows read through the row index decode as the reference says (the row's
// windows read whole from its index start, the rows after it on from there),
// however the reader gathers the bytes: a read for several close rows, a read that stops where the
// rows it is for end, the window already held. Index entries that disagree with the rows (too
// short, too long, pointing into a row) are where a read that stopped short would show: the row's
// decode then needs bytes the read left out.
#include "reader/raster_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "support/indexed_row_reference.h"
#include "support/raster_fixtures.h"
#include "writer/omba_writer.h"

namespace omba {
namespace {

using writer::Bytes;

// A 16-bit raster of `nrows` x 700 cells: literal-heavy rows of a few
// hundred bytes to two windows, with a row index.
Bytes IndexedRaster(int nrows, std::mt19937& random) {
  const testing::Cells cells = testing::MakeCells(nrows, 700, [&](int r, int c) {
    return static_cast<uint16_t>((c / (1 + r % 7)) % 3 == 0 ? random() % 65536 : r * 257);
  });
  writer::Header h = writer::GridHeader(nrows, 700, 16);
  writer::RasterWriter w;
  w.OpenInMemory(h);
  for (const auto& row : cells) w.AddRow(std::span<const uint16_t>(row));
  w.Finish(true);
  return w.TakeBytes();
}

// Sets the row index entry (an encoded length) of row i, counted from 0.
void SetEntry(Bytes& file, int i, uint16_t length) {
  const auto record = static_cast<size_t>(file[56] | file[57] << 8 | file[58] << 16);
  file[record * 128 + 2 * i] = static_cast<uint8_t>(length);
  file[record * 128 + 2 * i + 1] = static_cast<uint8_t>(length >> 8);
}
uint16_t Entry(const Bytes& file, int i) {
  const auto record = static_cast<size_t>(file[56] | file[57] << 8 | file[58] << 16);
  return static_cast<uint16_t>(file[record * 128 + 2 * i] | file[record * 128 + 2 * i + 1] << 8);
}

struct IndexCase {
  const char* what;
  std::function<void(Bytes&)> spoil;
  friend std::ostream& operator<<(std::ostream& os, const IndexCase& c) { return os << c.what; }
};

constexpr int kRows = 200;

class IndexedRows : public ::testing::TestWithParam<IndexCase> {};

// Reads the rows in `order`, each told the rows that follow it in the order
// (as a view's sampling tells them), and compares each with the reference.
// A file that asks to be read exactly (`read_exactly`: one over a network,
// whose bytes are fetched for the rows wanted beforehand) is also held to
// reading, for each row, its own bytes only: from its 128-byte record to its
// end, as a true index gives them.
void ExpectReference(std::span<const uint8_t> file, const std::vector<int32_t>& order,
                     bool read_exactly = false) {
  RasterReader reader;
  testing::CountedMemoryFile* opened = nullptr;
  const auto open = [&] {
    auto owned = std::make_unique<testing::CountedMemoryFile>(file, !read_exactly);
    opened = owned.get();
    return reader.Open(std::move(owned), "r.OMB").ok();
  };
  ASSERT_TRUE(open());
  ASSERT_TRUE(reader.LoadRowIndex().ok());
  ASSERT_TRUE(reader.has_row_index());
  const RasterHeader& h = reader.header();
  const std::optional<RowIndex> index = testing::IndexOf(file, h);
  ASSERT_TRUE(index);
  std::vector<uint32_t> slots(static_cast<size_t>(reader.columns()) + 1);
  size_t reaches_checked = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    const int32_t row = order[k];
    const size_t ahead = std::min<size_t>(8, order.size() - k - 1);
    const std::span<const int32_t> rows_after(order.data() + k + 1, ahead);
    const std::optional<std::vector<uint32_t>> expected =
        testing::DecodeAtIndex(file, h, *index, row);
    std::fill(slots.begin(), slots.end(), 0);
    SlotSink sink(slots.data(), reader.columns());
    opened->ForgetReach();
    const Status s = reader.SeekRow(row, rows_after);
    const bool decoded = s.ok() && reader.ReadNextRow(sink).ok();
    ASSERT_EQ(decoded, expected.has_value()) << "row " << row;
    if (decoded) {
      ASSERT_EQ(slots, *expected) << "row " << row;
      if (read_exactly && opened->furthest() >= 0) {
        ++reaches_checked;
        const int64_t start = index->RowStart(row - h.FirstRow);
        EXPECT_GE(opened->nearest(), start / kHeaderSize * kHeaderSize) << "row " << row;
        EXPECT_LE(opened->furthest(), index->RowEnd(row - h.FirstRow)) << "row " << row;
      }
    } else {
      // A row that failed leaves the reader where the failure left it; go
      // on from a fresh one, as a caller reopening would.
      ASSERT_TRUE(reader.Close().ok());
      ASSERT_TRUE(open());
    }
  }
  // Every row read apart from the first chunk reads the file: most rows.
  if (read_exactly) {
    EXPECT_GT(reaches_checked, order.size() / 2);
  }
}

TEST_P(IndexedRows, DecodeAsTheirWholeWindowsGive) {
  std::mt19937 random(11);
  Bytes file = IndexedRaster(kRows, random);
  GetParam().spoil(file);
  // Close rows come in reads of several; rows 23 apart, 20 to 30 kilobytes,
  // each in a read of its own.
  std::vector<int32_t> every(kRows), sparse, backwards;
  for (int32_t r = 0; r < kRows; ++r) every[static_cast<size_t>(r)] = r + 1;
  for (int32_t r = 1; r <= kRows; r += 23) sparse.push_back(r);
  backwards.assign(every.rbegin(), every.rend());
  std::vector<int32_t> shuffled = every;
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  for (const auto* order : {&every, &sparse, &backwards, &shuffled}) {
    ExpectReference(file, *order);
    if (HasFatalFailure()) return;
  }
}

// After a seek, the rows that follow decode on from where the last one ended,
// as the file goes, whatever the index says of them.
TEST_P(IndexedRows, RowsAfterASeekDecodeOnAsTheFileGoes) {
  std::mt19937 random(12);
  Bytes file = IndexedRaster(kRows, random);
  GetParam().spoil(file);
  for (int32_t first = 1; first <= kRows; first += 13) {
    RasterReader reader;
    ASSERT_TRUE(reader.Open(std::make_unique<MemoryFile>(file), "r.OMB").ok());
    ASSERT_TRUE(reader.LoadRowIndex().ok());
    const RasterHeader& h = reader.header();
    const std::optional<RowIndex> index = testing::IndexOf(file, h);
    ASSERT_TRUE(index);
    const int32_t count = std::min(12, kRows - first + 1);
    const std::vector<std::vector<uint32_t>> expected =
        testing::DecodeFromIndex(file, h, *index, first, count);
    std::vector<int32_t> next(static_cast<size_t>(count - 1));
    for (int32_t k = 0; k < count - 1; ++k) next[static_cast<size_t>(k)] = first + 1 + k;
    ASSERT_TRUE(reader.SeekRow(first, next).ok());
    std::vector<uint32_t> slots(static_cast<size_t>(reader.columns()) + 1);
    for (int32_t k = 0; k < count; ++k) {
      std::fill(slots.begin(), slots.end(), 0);
      SlotSink sink(slots.data(), reader.columns());
      const bool decoded = reader.ReadNextRow(sink).ok();
      ASSERT_EQ(decoded, k < static_cast<int32_t>(expected.size())) << first << " + " << k;
      if (!decoded) break;
      ASSERT_EQ(slots, expected[static_cast<size_t>(k)]) << first << " + " << k;
    }
  }
}

// A file that asks to be read exactly is read for the rows asked only, in a
// sparse order and in sequence alike, and they decode as the reference says.
TEST(RasterReaderTest, AFileReadExactlyIsReadForTheRowsAskedOnly) {
  std::mt19937 random(13);
  const Bytes file = IndexedRaster(kRows, random);
  std::vector<int32_t> order;
  for (int32_t r = 1; r <= kRows; r += 3) order.push_back(r);
  for (int32_t r = 1; r <= 40; ++r) order.push_back(r);  // rows in sequence, too
  ExpectReference(file, order, /*read_exactly=*/true);
}

// A reader closed (the driver closes it after a failure, and its reopen may
// fail too) answers a read of its rows as not open.
TEST(RasterReaderTest, AClosedReaderSaysSoWhenAskedForItsRowIndex) {
  const std::vector<Bytes> rows = {{100, 1, 155, 2}, {255, 4}};
  const Bytes file = writer::BuildEncodedRaster(writer::GridHeader(2, 255, 8), rows, true);
  RasterReader reader;
  EXPECT_EQ(reader.LoadRowIndex().code(), Status::Code::kInvalid);
  ASSERT_TRUE(reader.Open(std::make_unique<MemoryFile>(file), "f.OMB").ok());
  ASSERT_TRUE(reader.Close().ok());
  const Status s = reader.LoadRowIndex();
  EXPECT_EQ(s.code(), Status::Code::kInvalid);
  EXPECT_EQ(s.message(), "f.OMB is not open");
}

// A row of 255 cells whose second run is too long: the decode stops there,
// inside the row, and the bytes from that run on would decode as a row of
// their own (200 + 55 cells) if a seek went on from where it stopped.
TEST(RasterReaderTest, ARowThatFailedIsReadAgainFromItsStart) {
  const std::vector<Bytes> rows = {{100, 1, 155, 2}, {100, 7, 200, 9}, {55, 5, 200, 6}, {255, 4}};
  for (const bool indexed : {false, true}) {
    const Bytes file = writer::BuildEncodedRaster(writer::GridHeader(4, 255, 8), rows, indexed);
    RasterReader reader;
    ASSERT_TRUE(reader.Open(std::make_unique<MemoryFile>(file), "f.OMB").ok());
    std::vector<uint32_t> slots(256);
    SlotSink sink(slots.data(), 255);
    for (int attempt = 0; attempt < 2; ++attempt) {
      ASSERT_TRUE(reader.SeekRow(2).ok());
      const Status s = reader.ReadNextRow(sink);
      EXPECT_EQ(s.code(), Status::Code::kCorrupt) << indexed << attempt;
      EXPECT_EQ(s.message(), "row 2 of f.OMB does not decode");
    }
    if (indexed) {
      ASSERT_TRUE(reader.SeekRow(4).ok());
      ASSERT_TRUE(reader.ReadNextRow(sink).ok());
      EXPECT_EQ(slots[255], 4u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Indexes, IndexedRows,
    ::testing::Values(IndexCase{"a true index", [](Bytes&) {}},
                      IndexCase{"entries a byte short",
                                [](Bytes& f) {
                                  for (int i = 3; i < kRows; i += 5)
                                    SetEntry(f, i, Entry(f, i) - 1);
                                }},
                      IndexCase{"entries of half their rows",
                                [](Bytes& f) {
                                  for (int i = 0; i < kRows; i += 4)
                                    SetEntry(f, i, Entry(f, i) / 2);
                                }},
                      IndexCase{"entries of zero",
                                [](Bytes& f) { SetEntry(f, 10, 0), SetEntry(f, 47, 0); }},
                      IndexCase{"entries too long",
                                [](Bytes& f) {
                                  for (int i = 1; i < kRows; i += 6)
                                    SetEntry(f, i, Entry(f, i) + 300);
                                }},
                      IndexCase{"a last entry past the end of the file",
                                [](Bytes& f) { SetEntry(f, kRows - 1, 65535); }}));

}  // namespace
}  // namespace omba
