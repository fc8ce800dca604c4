// RasterReaders on several threads at once, through the platform's Env:
// readers of the same file and of different files, each reading the rows in
// an order of its own into slots and through a SelectionSink, must give
// exactly what one reader on one thread gives; and whole extractions at once
// write what each writes alone. The tsan preset runs this
// under ThreadSanitizer (ctest label `threads`).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <latch>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "extract/extraction.h"
#include "port/env.h"
#include "port/float_env.h"
#include "reader/raster_reader.h"
#include "support/raster_fixtures.h"
#include "support/selection_sink.h"
#include "support/test_support.h"
#include "writer/omba_writer.h"

namespace omba {
namespace {

using testing::SelectionSink;
using Rows = std::vector<std::vector<uint32_t>>;

constexpr int kPasses = 4;

struct Raster {
  std::string path;
  int nrows, ncols;
  unsigned bits;
  bool with_index;
  Rows rows;  // as one reader on one thread reads them
};

// Stretches of classes with noise between them: runs and literals, rows
// across several 4096-byte chunks.
void Write(Raster& r, uint32_t seed) {
  std::mt19937 random(seed);
  const uint32_t top = r.bits == 16 ? 0xFFFF : 0xFF;
  const testing::Cells cells = testing::MakeCells(r.nrows, r.ncols, [&](int row, int col) {
    return static_cast<uint16_t>((col / 50 + row / 7) % 3 == 0 ? random() % (top + 1)
                                                               : (row / 5 + col / 30) % 9);
  });
  testing::WriteRaster(r.path, writer::GridHeader(r.nrows, r.ncols, r.bits), cells, r.with_index);
}

Rows ReadInOrder(const Raster& r) {
  RasterReader reader;
  EXPECT_TRUE(reader.Open(*Env::Default(), r.path).ok());
  Rows rows;
  std::vector<uint32_t> slots(static_cast<size_t>(r.ncols) + 2);
  for (int i = 0; i < r.nrows; ++i) {
    SlotSink sink(slots.data(), r.ncols);
    EXPECT_TRUE(reader.ReadNextRow(sink).ok()) << r.path << " row " << i;
    rows.emplace_back(slots.begin() + 1, slots.end() - 1);
  }
  EXPECT_TRUE(reader.Close().ok());
  return rows;
}

// Reads every row kPasses times in a shuffled order, alternately into slots and
// through a SelectionSink; returns what differed, empty when nothing did.
std::string ReadShuffled(const Raster& r, unsigned seed, std::latch& start) {
  std::ostringstream problems;
  RasterReader reader;
  const Status opened = reader.Open(*Env::Default(), r.path);
  start.arrive_and_wait();
  if (!opened.ok()) return "open failed: " + opened.message();
  std::mt19937 random(seed);
  const std::vector<int32_t> columns =
      testing::ResampledColumns(r.ncols, r.ncols / 3 + 17 * static_cast<int>(seed));
  const int shift = r.bits == 16 ? 1 : 0;
  std::vector<uint32_t> slots(static_cast<size_t>(r.ncols) + 2);
  std::vector<uint8_t> cells(columns.size() << shift);
  std::vector<int> order(static_cast<size_t>(r.nrows) * kPasses);
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i) % r.nrows;
  std::shuffle(order.begin(), order.end(), random);
  for (size_t n = 0; n < order.size(); ++n) {
    const int i = order[n];
    const int32_t row = reader.header().FirstRow + i;
    const std::vector<uint32_t>& want = r.rows[i];
    if (n % 2 == 0) {
      SlotSink sink(slots.data(), r.ncols);
      const Status s = reader.ReadRow(row, sink);
      if (!s.ok() || !std::equal(want.begin(), want.end(), slots.begin() + 1)) {
        problems << "row " << i << " into slots: " << (s.ok() ? "other cells" : s.message())
                 << "\n";
      }
    } else {
      SelectionSink sink(columns.data(), static_cast<int32_t>(columns.size()), shift == 1,
                         cells.data());
      const Status s = reader.ReadRow(row, sink);
      bool same = s.ok();
      for (size_t j = 0; same && j < columns.size(); ++j) {
        const uint32_t cell = want[columns[j]];
        same =
            cells[j << shift] == (cell & 0xFF) && (shift == 0 || cells[(j << 1) + 1] == cell >> 8);
      }
      if (!same) {
        problems << "row " << i << " selected: " << (s.ok() ? "other cells" : s.message()) << "\n";
      }
    }
  }
  if (!reader.Close().ok()) problems << "close failed\n";
  return problems.str();
}

TEST(ReaderThreads, ConcurrentReadersGiveTheCellsOfOneReader) {
  testing::ScratchDir scratch;
  std::vector<Raster> rasters = {
      {.path = scratch.Full("index8.OMB"),
       .nrows = 120,
       .ncols = 700,
       .bits = 8,
       .with_index = true,
       .rows = {}},
      {.path = scratch.Full("index16.OMB"),
       .nrows = 80,
       .ncols = 1200,
       .bits = 16,
       .with_index = true,
       .rows = {}},
      {.path = scratch.Full("plain16.OMB"),
       .nrows = 50,
       .ncols = 500,
       .bits = 16,
       .with_index = false,
       .rows = {}},  // rows passed: from the top again
  };
  for (size_t k = 0; k < rasters.size(); ++k) {
    Write(rasters[k], static_cast<uint32_t>(k + 1));
    rasters[k].rows = ReadInOrder(rasters[k]);
  }

  // Three or two readers of each file at once.
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::string> problems(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      problems[t] = ReadShuffled(rasters[t % rasters.size()], static_cast<unsigned>(t), start);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(problems[t], "") << "thread " << t << " reading " << rasters[t % rasters.size()].path;
  }
}

// Whole extractions through the reading core on several threads: each
// thread's files equal those of the same extraction made alone.
TEST(ReaderThreads, ConcurrentExtractionsWriteTheFilesOfOne) {
  testing::ScratchDir scratch;
  Raster raster{scratch.Full("src.OMB"), 200, 900, 16, true, {}};
  Write(raster, 7);
  testing::WriteTextFile(scratch.Full("src.clr"), "1 999 0 0\r\n5 0 999 0\r\n");
  // A reduction, a window at 1:1, an enlargement and a mirrored window.
  const MapBounds windows[] = {
      {0, 200, 900, 0}, {100, 150, 400, 50}, {10, 30, 60, 5}, {800, 190, 100, 20}};
  const int32_t sizes[][2] = {{300, 70}, {300, 100}, {100, 50}, {333, 77}};
  constexpr int kThreads = 8;
  const auto extract = [&](int t, const std::string& stem) {
    ExtendedPrecisionScope precision;
    ExtractionRequest request{raster.path, scratch.Full(stem + ".bil"), windows[t % 4],
                              sizes[t % 4][0], sizes[t % 4][1]};
    ExtractionResult result;
    return ExtractWindow(*Env::Default(), request, &result);
  };
  for (int t = 0; t < 4; ++t) ASSERT_TRUE(extract(t, "alone" + std::to_string(t)).ok());
  std::latch start(kThreads);
  std::vector<Status> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      results[t] = extract(t, "together" + std::to_string(t));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(results[t].ok()) << results[t].message();
    for (const char* ext : {".bil", ".hdr", ".clr"}) {
      EXPECT_EQ(testing::ReadFile(scratch.Full("together" + std::to_string(t) + ext)),
                testing::ReadFile(scratch.Full("alone" + std::to_string(t % 4) + ext)))
          << "thread " << t << ext;
    }
  }
}

}  // namespace
}  // namespace omba
