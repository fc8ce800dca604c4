// The driver through GDAL's C API, registered directly (GDALRegister_OMBA):
// how many rows a read decodes, and datasets read on several threads at once.
// The threads test carries the ctest label `threads`, so the tsan preset runs
// it under ThreadSanitizer.
#include <gdal.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "omba_dataset.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"
#include "writer/omba_writer.h"

extern "C" void GDALRegister_OMBA();

namespace omba::gdal {
namespace {

class DriverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GDALRegister_OMBA(); }

  // An nrows x ncols raster of runs and literals.
  std::string Write(const std::string& name, int nrows, int ncols, unsigned bits, bool index) {
    std::mt19937 random(static_cast<unsigned>(nrows * 31 + ncols + bits + index));
    const uint32_t top = bits == 16 ? 0xFFFF : 0xFF;
    const omba::testing::Cells cells =
        omba::testing::MakeCells(nrows, ncols, [&](int row, int col) {
          return static_cast<uint16_t>((col / 40 + row / 5) % 3 == 0 ? random() % (top + 1)
                                                                     : (row / 4 + col / 25) % 9);
        });
    const std::string path = scratch_.Full(name);
    omba::testing::WriteRaster(path, omba::writer::GridHeader(nrows, ncols, bits), cells, index);
    return path;
  }

  omba::testing::ScratchDir scratch_;
};

// GDAL's drivers and caches released at the end, so that leak checks see
// only what the tests leave.
class GdalEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { GDALDestroyDriverManager(); }
};
const auto* const kGdal = ::testing::AddGlobalTestEnvironment(new GdalEnvironment);

struct Dataset {
  explicit Dataset(const std::string& path) : handle(GDALOpen(path.c_str(), GA_ReadOnly)) {}
  ~Dataset() {
    if (handle != nullptr) GDALClose(handle);
  }
  uint64_t rows_decoded() const {
    return static_cast<OMBADataset*>(GDALDataset::FromHandle(handle))->rows_decoded();
  }
  GDALRasterBandH band() const { return GDALGetRasterBand(handle, 1); }
  GDALDatasetH handle;
};

TEST_F(DriverTest, TopDownBlocksDecodeEachRowOnceWithoutAnIndex) {
  const Dataset ds(Write("plain.OMB", 300, 500, 16, false));
  ASSERT_NE(ds.handle, nullptr);
  std::vector<uint16_t> row(500);
  for (int y = 0; y < 300; ++y) ASSERT_EQ(GDALReadBlock(ds.band(), 0, y, row.data()), CE_None);
  EXPECT_EQ(ds.rows_decoded(), 300u);
}

TEST_F(DriverTest, SampledReadsDecodeEachDistinctSourceRowOnce) {
  const Dataset ds(Write("index.OMB", 400, 600, 8, true));
  ASSERT_NE(ds.handle, nullptr);
  std::vector<uint8_t> buffer(1200 * 300);
  // Reduced 4:1 in both directions: 100 distinct rows.
  ASSERT_EQ(
      GDALRasterIO(ds.band(), GF_Read, 0, 0, 600, 400, buffer.data(), 150, 100, GDT_Byte, 0, 0),
      CE_None);
  EXPECT_EQ(ds.rows_decoded(), 100u);
  // A window of 100 rows enlarged to 300: each of its rows once.
  ASSERT_EQ(
      GDALRasterIO(ds.band(), GF_Read, 50, 200, 400, 100, buffer.data(), 1200, 300, GDT_Byte, 0, 0),
      CE_None);
  EXPECT_EQ(ds.rows_decoded(), 200u);
}

// Random windows at random buffer sizes, as 16-bit cells.
struct Request {
  int x, y, width, height, buf_width, buf_height;
};

std::vector<Request> RandomRequests(unsigned seed, int ncols, int nrows, int count) {
  std::mt19937 random(seed);
  std::vector<Request> requests;
  for (int i = 0; i < count; ++i) {
    Request r;
    r.width = 1 + static_cast<int>(random() % ncols);
    r.height = 1 + static_cast<int>(random() % nrows);
    r.x = static_cast<int>(random() % (ncols - r.width + 1));
    r.y = static_cast<int>(random() % (nrows - r.height + 1));
    r.buf_width = 1 + static_cast<int>(random() % (2 * ncols));
    r.buf_height = 1 + static_cast<int>(random() % (2 * nrows));
    requests.push_back(r);
  }
  return requests;
}

std::vector<uint16_t> Read(GDALRasterBandH band, const Request& r) {
  std::vector<uint16_t> cells(static_cast<size_t>(r.buf_width) * r.buf_height);
  if (GDALRasterIO(band, GF_Read, r.x, r.y, r.width, r.height, cells.data(), r.buf_width,
                   r.buf_height, GDT_UInt16, 0, 0) != CE_None) {
    cells.clear();
  }
  return cells;
}

TEST_F(DriverTest, DatasetsOnSeveralThreadsReadWhatOneReadsAlone) {
  const std::vector<std::string> paths = {Write("a.OMB", 150, 900, 16, true),
                                          Write("b.OMB", 120, 700, 8, false)};
  constexpr int kThreads = 6;
  constexpr int kRequests = 40;
  std::vector<std::vector<Request>> requests;
  std::vector<std::vector<std::vector<uint16_t>>> expected;
  for (int t = 0; t < kThreads; ++t) {
    const Dataset ds(paths[t % paths.size()]);
    ASSERT_NE(ds.handle, nullptr);
    requests.push_back(RandomRequests(static_cast<unsigned>(t), GDALGetRasterXSize(ds.handle),
                                      GDALGetRasterYSize(ds.handle), kRequests));
    expected.emplace_back();
    for (const Request& r : requests.back()) expected.back().push_back(Read(ds.band(), r));
  }
  std::latch start(kThreads);
  std::vector<int> differences(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Dataset ds(paths[t % paths.size()]);
      start.arrive_and_wait();
      for (int i = 0; i < kRequests; ++i) {
        if (Read(ds.band(), requests[t][i]) != expected[t][i]) ++differences[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(differences[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace omba::gdal
