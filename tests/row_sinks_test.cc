// The sinks that keep some columns of a row, against the whole decode: every
// output cell SelectionSink and RangeSink store must be the cell the slots
// hold for its column, the row must end at the same place for every sink,
// and a malformed row must fail for all of them, also when the fault lies
// past the last column kept.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "extract/row_sampler.h"
#include "format/row_codec.h"
#include "support/memory_chunk_source.h"
#include "support/raster_fixtures.h"
#include "support/selection_sink.h"
#include "writer/omba_writer.h"

namespace omba {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::MemoryChunkSource;
using testing::ResampledColumns;
using testing::SelectionSink;

constexpr uint32_t kCanary = 0xDEADBEEF;

struct SinkCase {
  std::string name;
  int32_t ncols;
  bool sixteen;
  Bytes row;                     // the encoded row
  std::vector<uint16_t> cells;   // what it holds; empty for a row that must fail
  std::vector<int32_t> columns;  // the columns kept, non-decreasing
  int32_t at = 0;                // file offset of the row's first byte
  bool fail_refill = false;      // the first refill's read fails
  friend std::ostream& operator<<(std::ostream& os, const SinkCase& c) { return os << c.name; }
};

// Stretches of one value between stretches of noise, so that the writer
// encodes runs and literals of many lengths.
std::vector<uint16_t> Cells(int32_t ncols, bool sixteen, uint32_t seed) {
  std::mt19937 random(seed);
  const uint32_t top = sixteen ? 0xFFFF : 0xFF;
  std::vector<uint16_t> cells;
  while (static_cast<int32_t>(cells.size()) < ncols) {
    const size_t n = 1 + random() % 300;
    const bool run = random() % 2 == 0;
    const uint16_t value = static_cast<uint16_t>(random() % (top + 1));
    for (size_t i = 0; i < n && static_cast<int32_t>(cells.size()) < ncols; ++i) {
      cells.push_back(run ? value : static_cast<uint16_t>(random() % (top + 1)));
    }
  }
  return cells;
}

SinkCase Decodable(std::string name, int32_t ncols, bool sixteen, std::vector<int32_t> columns,
                   int32_t at = 0) {
  std::vector<uint16_t> cells = Cells(ncols, sixteen, static_cast<uint32_t>(ncols));
  Bytes row = writer::EncodeRow(cells, sixteen ? 16 : 8);
  return {std::move(name),    ncols, sixteen, std::move(row), std::move(cells),
          std::move(columns), at};
}

SinkCase Malformed(std::string name, int32_t ncols, bool sixteen, const writer::RowBytes& row,
                   std::vector<int32_t> columns) {
  return {std::move(name), ncols, sixteen, row.bytes(), {}, std::move(columns)};
}

std::vector<int32_t> Range(int32_t first, int32_t count) {
  std::vector<int32_t> columns;
  for (int32_t c = first; c < first + count; ++c) columns.push_back(c);
  return columns;
}

std::vector<int32_t> Strided(int32_t ncols, int32_t first, int32_t step) {
  std::vector<int32_t> columns;
  for (int32_t c = first; c < ncols; c += step) columns.push_back(c);
  return columns;
}

// `n` runs of `count` cells, the values counting up: the stretches before and
// after the columns kept are walked there a group of runs at a time.
writer::RowBytes ShortRuns(int n, unsigned count) {
  writer::RowBytes row;
  for (int i = 0; i < n; ++i) row.Run(count, static_cast<uint8_t>(i));
  return row;
}

SinkCase RunsOnly(std::string name, int n, unsigned count, std::vector<int32_t> columns,
                  int32_t at) {
  std::vector<uint16_t> cells;
  for (int i = 0; i < n; ++i) cells.insert(cells.end(), count, static_cast<uint8_t>(i));
  return {std::move(name),
          static_cast<int32_t>(n * count),
          false,
          ShortRuns(n, count).bytes(),
          std::move(cells),
          std::move(columns),
          at};
}

std::vector<SinkCase> Cases() {
  using writer::RowBytes;
  const std::vector<uint8_t> four = {1, 2, 3, 4};
  return {
      Decodable("every_column", 600, false, Range(0, 600)),
      Decodable("strided", 1000, false, Strided(1000, 3, 7)),
      Decodable("upsampled_repeats", 50, false, ResampledColumns(50, 173)),
      Decodable("downsampled", 2999, false, ResampledColumns(2999, 400)),
      Decodable("range_inside", 700, false, Range(290, 17)),
      Decodable("first_column_only", 300, false, {0}),
      Decodable("last_column_repeated", 300, false, {299, 299, 299}),
      Decodable("one_column_row", 1, false, {0, 0}),
      Decodable("sixteen_every_column", 300, true, Range(0, 300)),
      Decodable("sixteen_resampled", 800, true, ResampledColumns(800, 333)),
      Decodable("sixteen_range_at_the_end", 800, true, Range(700, 100)),
      // Rows whose items go on after a refill, some straddling the chunk end.
      Decodable("across_chunks", 3000, false, Strided(3000, 0, 5), 3990),
      Decodable("sixteen_across_chunks", 2500, true, Range(1000, 1500), 4001),
      Decodable("sixteen_resampled_across_chunks", 2500, true, ResampledColumns(2500, 4000), 4095),
      // Runs only, across a refill, the kept columns in the middle, at the end,
      // or straddled by a run.
      RunsOnly("runs_across_chunks", 2000, 3, Strided(6000, 2500, 9), 3991),
      RunsOnly("runs_range_at_the_end", 700, 2, Range(1390, 10), 4000),
      RunsOnly("runs_range_inside_a_run", 300, 7, Range(702, 3), 17),
      // The fault comes after every column kept, or before the first: the row
      // still fails.
      Malformed("zero_length_literal_among_runs_before", 200, false,
                ShortRuns(30, 3).Literal({}).Run(110, 1), Range(150, 10)),
      Malformed("run_past_the_row_end_among_runs_after", 40, false, ShortRuns(7, 5).Run(9, 1),
                {0, 1}),
      Malformed("runs_cut_short_after", 100, false, ShortRuns(9, 10), Strided(100, 0, 30)),
      Malformed("run_past_the_row_end", 10, false, RowBytes().Literal(four).Run(7, 9), Range(0, 3)),
      Malformed("zero_length_literal", 10, false, RowBytes().Run(5, 1).Literal({}).Run(5, 2),
                {1, 2, 2}),
      Malformed("literal_past_the_row_end", 10, false, RowBytes().Run(8, 1).Literal({1, 2, 3}),
                {0}),
      Malformed("cut_short", 10, false, RowBytes().Run(5, 1), Range(0, 5)),
      Malformed("cut_short_inside_a_literal", 10, false, RowBytes().Run(6, 1).Raw({0, 4, 1, 2}),
                Range(0, 6)),
      Malformed("sixteen_high_stream_past_the_end", 4, true, RowBytes().Run(4, 7).Run(5, 1),
                Range(0, 4)),
      Malformed("sixteen_high_stream_missing", 4, true, RowBytes().Run(4, 7), Range(0, 4)),
      Malformed("sixteen_high_stream_cut_short", 4, true, RowBytes().Run(4, 7).Run(2, 1).Raw({0}),
                {0, 1}),
      [] {
        SinkCase c = Decodable("refill_read_fails", 3000, false, Range(0, 10), 3990);
        c.fail_refill = true;
        return c;
      }(),
  };
}

// The outcome of one decode from a copy of the starting point.
struct Outcome {
  RowResult result;
  int64_t position;
};

template <typename Sink>
Outcome Decode(const StreamBuffer& start, const MemoryChunkSource& source, const SinkCase& c,
               Sink sink) {
  auto stream = std::make_unique<StreamBuffer>(start);
  MemoryChunkSource reads = source;
  const RowResult result = DecodeRow(*stream, reads, c.ncols, c.sixteen, sink);
  return {result, stream->Position()};
}

// Output cells of `columns` from the cells themselves, low byte first.
Bytes Expected(const SinkCase& c) {
  Bytes out;
  for (int32_t column : c.columns) {
    out.push_back(static_cast<uint8_t>(c.cells[column]));
    if (c.sixteen) out.push_back(static_cast<uint8_t>(c.cells[column] >> 8));
  }
  return out;
}

bool IsRange(const std::vector<int32_t>& columns) {
  for (size_t j = 1; j < columns.size(); ++j) {
    if (columns[j] != columns[j - 1] + 1) return false;
  }
  return true;
}

class SinkTable : public ::testing::TestWithParam<SinkCase> {};

TEST_P(SinkTable, KeptColumnsAgreeWithTheWholeDecode) {
  const SinkCase& c = GetParam();
  Bytes file(static_cast<size_t>(c.at), 0x01);  // "01 01": runs of one, well formed
  file.insert(file.end(), c.row.begin(), c.row.end());
  MemoryChunkSource source(file);
  auto start = std::make_unique<StreamBuffer>();
  ASSERT_TRUE(testing::StartStreamAt(*start, source, c.at));
  if (c.fail_refill) source.FailRead(1);
  const RowResult want = !c.cells.empty() && !c.fail_refill ? RowResult::kDecoded
                         : c.fail_refill                    ? RowResult::kReadFailed
                                                            : RowResult::kMalformed;
  const int32_t count = static_cast<int32_t>(c.columns.size());
  const size_t out_size = c.columns.size() << (c.sixteen ? 1 : 0);

  std::vector<uint32_t> slots(static_cast<size_t>(c.ncols) + 2, kCanary);
  const Outcome whole = Decode(*start, source, c, SlotSink(slots.data(), c.ncols));
  Bytes selected(out_size, 0xA5);
  const Outcome selection =
      Decode(*start, source, c, SelectionSink(c.columns.data(), count, c.sixteen, selected.data()));
  EXPECT_EQ(whole.result, want);
  EXPECT_EQ(selection.result, want);
  EXPECT_EQ(selection.position, whole.position);

  const Outcome skipped = Decode(*start, source, c, SkipSink());
  EXPECT_EQ(skipped.result, want);
  EXPECT_EQ(skipped.position, whole.position);
  Bytes sampled(out_size + kRangeSlack, 0x3C);
  RowSampler sampler(c.columns, c.ncols, c.sixteen, sampled.data());
  auto sample_stream = std::make_unique<StreamBuffer>(*start);
  MemoryChunkSource sample_reads = source;
  EXPECT_EQ(sampler.Sample([&](auto& sink) {
    return DecodeRow(*sample_stream, sample_reads, c.ncols, c.sixteen, sink);
  }),
            want);
  EXPECT_EQ(sample_stream->Position(), whole.position);

  Bytes ranged(out_size, 0x5A);
  if (IsRange(c.columns)) {
    const Outcome range =
        Decode(*start, source, c, RangeSink(c.columns[0], count, c.sixteen, ranged.data()));
    EXPECT_EQ(range.result, want);
    EXPECT_EQ(range.position, whole.position);
  }
  if (want != RowResult::kDecoded) return;

  EXPECT_EQ(whole.position, c.at + static_cast<int64_t>(c.row.size()));
  EXPECT_EQ(slots[0], kCanary);
  EXPECT_EQ(slots[c.ncols + 1], kCanary);
  EXPECT_EQ(std::vector<uint32_t>(slots.begin() + 1, slots.end() - 1),
            std::vector<uint32_t>(c.cells.begin(), c.cells.end()));
  Bytes gathered;
  for (int32_t column : c.columns) {
    gathered.push_back(static_cast<uint8_t>(slots[column + 1]));
    if (c.sixteen) gathered.push_back(static_cast<uint8_t>(slots[column + 1] >> 8));
  }
  EXPECT_EQ(gathered, Expected(c));
  EXPECT_EQ(selected, Expected(c));
  EXPECT_EQ(Bytes(sampled.begin(), sampled.begin() + static_cast<std::ptrdiff_t>(out_size)),
            Expected(c));
  if (IsRange(c.columns)) {
    EXPECT_EQ(ranged, Expected(c));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SinkTable, ::testing::ValuesIn(Cases()),
                         [](const auto& c) { return c.param.name; });

// The layout of output cells, spelled out: 16-bit cells low byte first, in
// the order of the columns asked for.
TEST(SinkCells, SixteenBitCellsAreLowByteFirst) {
  // Low stream 02 04 B0, high stream 01 03 A0.
  const Bytes file =
      writer::RowBytes().Literal({0x02, 0x04}).Run(1, 0xB0).Literal({0x01, 0x03, 0xA0}).bytes();
  MemoryChunkSource source(file);
  auto start = std::make_unique<StreamBuffer>();
  ASSERT_TRUE(testing::StartStreamAt(*start, source, 0));

  const int32_t columns[] = {0, 2, 2};
  Bytes selected(6);
  auto stream = std::make_unique<StreamBuffer>(*start);
  SelectionSink selection(columns, 3, true, selected.data());
  ASSERT_EQ(DecodeRow(*stream, source, 3, true, selection), RowResult::kDecoded);
  EXPECT_EQ(selected, (Bytes{0x02, 0x01, 0xB0, 0xA0, 0xB0, 0xA0}));

  Bytes ranged(4);
  *stream = *start;
  RangeSink range(1, 2, true, ranged.data());
  ASSERT_EQ(DecodeRow(*stream, source, 3, true, range), RowResult::kDecoded);
  EXPECT_EQ(ranged, (Bytes{0x04, 0x03, 0xB0, 0xA0}));
}

}  // namespace
}  // namespace omba
