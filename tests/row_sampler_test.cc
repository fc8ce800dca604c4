// The row sampler against the whole row decoded and gathered: every way it
// keeps columns (a range, a dense stretch, a sparse pick-up in order or
// mirrored) gives the same cells, and a row that fails fails alike.
#include "extract/row_sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "support/memory_chunk_source.h"
#include "writer/omba_writer.h"

namespace omba {
namespace {

struct Decoded {
  RowResult result;
  int32_t end;  // ReadPosition afterwards
  std::vector<uint8_t> cells;
};

template <typename Sample>
Decoded Decode(const std::vector<uint8_t>& file, Sample&& sample) {
  testing::MemoryChunkSource source(file);
  auto stream = std::make_unique<StreamBuffer>();
  stream->ReadPosition = kCarrySize;
  EXPECT_TRUE(stream->Fill(source, 0));
  Decoded d;
  d.result = sample(*stream, source);
  d.end = stream->ReadPosition;
  return d;
}

// The reference: every column into slots, then the output's columns.
Decoded Whole(const std::vector<uint8_t>& file, int32_t ncols, bool sixteen,
              const std::vector<int32_t>& columns) {
  std::vector<uint32_t> slots(static_cast<size_t>(ncols) + 2);
  Decoded d = Decode(file, [&](StreamBuffer& s, ChunkSource& w) {
    SlotSink sink(slots.data(), ncols);
    return DecodeRow(s, w, ncols, sixteen, sink);
  });
  for (int32_t c : columns) {
    const uint32_t v = slots[static_cast<size_t>(c) + 1];
    d.cells.push_back(static_cast<uint8_t>(v));
    if (sixteen) d.cells.push_back(static_cast<uint8_t>(v >> 8));
  }
  return d;
}

// Into a row with slack after it, or (kNone) one whose slack bytes are a
// guard that must stay as it was.
Decoded Sampled(const std::vector<uint8_t>& file, int32_t ncols, bool sixteen,
                const std::vector<int32_t>& columns, OutputSlack slack = OutputSlack::kAfterRow) {
  const size_t bytes = columns.size() * (sixteen ? 2 : 1);
  constexpr uint8_t kGuard = 0xA5;
  std::vector<uint8_t> out(bytes + kRangeSlack, kGuard);
  RowSampler sampler(columns, ncols, sixteen, out.data(), slack);
  Decoded d = Decode(file, [&](StreamBuffer& s, ChunkSource& w) {
    return sampler.Sample([&](auto& sink) { return DecodeRow(s, w, ncols, sixteen, sink); });
  });
  d.cells.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(bytes));
  if (slack == OutputSlack::kNone) {
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(bytes), out.end(),
                            [](uint8_t b) { return b == kGuard; }))
        << "stored past a row without slack";
  }
  return d;
}

// Columns of every kind the sampler tells apart.
std::vector<std::vector<int32_t>> ColumnSets(int32_t ncols, std::mt19937& rng) {
  std::vector<std::vector<int32_t>> sets;
  const auto range = [](int32_t from, int32_t n) {
    std::vector<int32_t> c(static_cast<size_t>(n));
    std::iota(c.begin(), c.end(), from);
    return c;
  };
  sets.push_back(range(0, ncols));                           // the whole row
  sets.push_back(range(ncols / 3, std::max(1, ncols / 3)));  // a window at 1:1
  std::vector<int32_t> twice;                                // enlarged 2x
  for (int32_t c = 0; c < ncols; ++c) twice.insert(twice.end(), {c, c});
  sets.push_back(twice);
  std::vector<int32_t> sparse;  // reduced ~7x
  for (int32_t c = 3; c < ncols; c += 7) sparse.push_back(c);
  if (sparse.empty()) sparse.push_back(0);
  sets.push_back(sparse);
  std::vector<int32_t> mirrored = range(0, ncols);  // dense, mirrored
  std::reverse(mirrored.begin(), mirrored.end());
  sets.push_back(mirrored);
  std::vector<int32_t> sparse_mirrored = sparse;  // sparse, mirrored
  std::reverse(sparse_mirrored.begin(), sparse_mirrored.end());
  sets.push_back(sparse_mirrored);
  std::vector<int32_t> random(40);  // anything, repeats included
  for (int32_t& c : random) c = static_cast<int32_t>(rng() % static_cast<uint32_t>(ncols));
  sets.push_back(random);
  std::sort(random.begin(), random.end());
  sets.push_back(random);
  sets.push_back({ncols - 1});  // the last column alone
  return sets;
}

std::vector<uint16_t> RandomCells(int32_t ncols, bool sixteen, std::mt19937& rng) {
  std::vector<uint16_t> cells(static_cast<size_t>(ncols));
  uint16_t v = 0;
  for (uint16_t& c : cells) {
    if (rng() % 5 == 0) v = static_cast<uint16_t>(rng() % (sixteen ? 65536 : 256));
    c = rng() % 3 == 0 ? static_cast<uint16_t>(rng() % (sixteen ? 65536 : 256)) : v;
  }
  return cells;
}

TEST(RowSampler, EqualsTheWholeRowGatheredForEveryKindOfColumnsWithSlackOrWithout) {
  std::mt19937 rng(5);
  for (const bool sixteen : {false, true}) {
    for (const int32_t ncols : {1, 17, 300, 5000}) {
      for (int trial = 0; trial < 4; ++trial) {
        const std::vector<uint16_t> cells = RandomCells(ncols, sixteen, rng);
        std::vector<uint8_t> file = writer::EncodeRow(cells, sixteen ? 16 : 8);
        file.resize(file.size() + 300, 0);
        for (const std::vector<int32_t>& columns : ColumnSets(ncols, rng)) {
          SCOPED_TRACE(::testing::Message() << (sixteen ? 16 : 8) << "-bit, " << ncols
                                            << " columns, " << columns.size() << " kept");
          const Decoded want = Whole(file, ncols, sixteen, columns);
          for (const OutputSlack slack : {OutputSlack::kAfterRow, OutputSlack::kNone}) {
            const Decoded got = Sampled(file, ncols, sixteen, columns, slack);
            ASSERT_EQ(got.result, RowResult::kDecoded);
            EXPECT_EQ(got.end, want.end);
            EXPECT_EQ(got.cells, want.cells);
          }
        }
      }
    }
  }
}

// Every item is still read: a row malformed after the last kept column, or
// cut short by the end of the file, fails however few columns are kept.
TEST(RowSampler, FailsWhereTheWholeRowFails) {
  std::mt19937 rng(9);
  const int32_t ncols = 600;
  for (const bool sixteen : {false, true}) {
    std::vector<uint16_t> cells = RandomCells(ncols, sixteen, rng);
    std::fill(cells.end() - 10, cells.end(), uint16_t{7});  // the row ends in a run
    std::vector<uint8_t> good = writer::EncodeRow(cells, sixteen ? 16 : 8);
    std::vector<uint8_t> overlong = good;
    overlong[overlong.size() - 2] = 0xFF;  // the last run goes past the row's end
    std::vector<uint8_t> cut(good.begin(), good.end() - 1);
    for (const auto& file : {overlong, cut}) {
      for (const std::vector<int32_t>& columns : ColumnSets(ncols, rng)) {
        const Decoded want = Whole(file, ncols, sixteen, columns);
        const Decoded got = Sampled(file, ncols, sixteen, columns);
        EXPECT_EQ(want.result, RowResult::kMalformed);
        EXPECT_EQ(got.result, want.result);
        EXPECT_EQ(got.end, want.end);
      }
    }
  }
}

}  // namespace
}  // namespace omba
