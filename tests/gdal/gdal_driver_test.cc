// The driver through GDAL's C API, registered directly (GDALRegister_OMBA):
// how many rows a read decodes, and datasets read on several threads at once.
// The threads test carries the ctest label `threads`, so the tsan preset runs
// it under ThreadSanitizer.
#include <cpl_vsi_virtual.h>
#include <gdal.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fetch_pool.h"
#include "omba_dataset.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"
#include "writer/omba_writer.h"

// Writes small rasters to a scratch directory, opens them with GDALOpen and checks either the
// driver's count of decoded rows or the cells that come back. Dataset holds a handle for one scope
// and reaches the driver's counter through it. Registration has to come before the first open, and
// the driver manager is destroyed only after the tests have closed their datasets. The threads
// test takes its expected cells from a sequential pass, then repeats the same requests
// concurrently.
extern "C" void GDALRegister_OMBA();

namespace omba::gdal {
namespace {

class DriverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GDALRegister_OMBA(); }

  // Datasets of `paths` (each spelt after `prefix`) on several threads at
  // once, each read against the same reads of the local file on one thread.
  void ReadOnThreads(const std::vector<std::string>& paths, const std::string& prefix);

  // An nrows x ncols raster of runs and literals.
  std::string Write(const std::string& name, int nrows, int ncols, unsigned bits, bool index) {
    // Seeded from the arguments, so the same call writes the same raster in every run: 300 x 500
    // at 16 bits without an index seeds 9816.
    std::mt19937 random(static_cast<unsigned>(nrows * 31 + ncols + bits + index));
    const uint32_t top = bits == 16 ? 0xFFFF : 0xFF;
    const omba::testing::Cells cells =
        omba::testing::MakeCells(nrows, ncols, [&](int row, int col) {
          // Of the blocks of 40 columns by 5 rows, one in three along a row is noise; the others
          // hold values 0 to 8 in patches of 25 columns by 4 rows, which form runs. The modulo
          // keeps noise within the cell width.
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
// GoogleTest takes ownership of the environment and deletes it, so nothing here does.
const auto* const kGdal = ::testing::AddGlobalTestEnvironment(new GdalEnvironment);

struct Dataset {
  explicit Dataset(const std::string& path) : handle(GDALOpen(path.c_str(), GA_ReadOnly)) {}
  ~Dataset() {
    if (handle != nullptr) GDALClose(handle);
  }
  uint64_t rows_decoded() const {
    // The cast holds only for a dataset that this driver opened.
    return static_cast<OMBADataset*>(GDALDataset::FromHandle(handle))->rows_decoded();
  }
  GDALRasterBandH band() const { return GDALGetRasterBand(handle, 1); }
  GDALDatasetH handle;
};

TEST_F(DriverTest, TopDownBlocksDecodeEachRowOnceWithoutAnIndex) {
  const Dataset ds(Write("plain.OMB", 300, 500, 16, false));
  ASSERT_NE(ds.handle, nullptr);
  std::vector<uint16_t> row(500);
  // GDALReadBlock goes past GDAL's block cache, so each call reaches the driver. A block is one
  // row of full width.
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
  // The counter runs on over the dataset's life: 100 rows from the first read plus 100 from this
  // one.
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
    // The size is drawn before the position, so the window stays inside the raster: with 900
    // columns and a width of 900, x can only be 0.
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
    // A failed read gives an empty vector, which cannot equal a successful one, since buffers have
    // at least one cell.
    cells.clear();
  }
  return cells;
}

// A network file system over the local one, as GDAL's network file systems
// are to the driver (several ranges at once; the driver's lanes fetch them):
// `kNetwork` + a local path. Every kFailEvery-th call of several ranges,
// counted across threads, fails as GDAL's do when `failing` is set: the
// ranges before its middle one filled, that one named as answered 503, the
// rest dropped.
constexpr char kNetwork[] = "/vsilocalnet";
constexpr int kFailEvery = 13;
std::atomic<bool> failing{false};
std::atomic<int> calls{0};

class LocalNetwork final : public VSIFilesystemHandler {
 public:
  VSIVirtualHandle* Open(const char* path, const char* access, bool, CSLConstList) override {
    if (strchr(access, 'w') != nullptr) return nullptr;
    VSILFILE* fp = VSIFOpenL(Local(path), "rb");
    return fp == nullptr ? nullptr : new File(fp);
  }
  int Stat(const char* path, VSIStatBufL* stat, int flags) override {
    return VSIStatExL(Local(path), stat, flags);
  }
  int HasOptimizedReadMultiRange(const char*) override { return TRUE; }

 private:
  static const char* Local(const char* path) { return path + strlen(kNetwork); }
  class File final : public VSIVirtualHandle {
   public:
    explicit File(VSILFILE* fp) : fp_(fp) {}
    ~File() override { VSIFCloseL(fp_); }
    int Seek(vsi_l_offset offset, int whence) override { return VSIFSeekL(fp_, offset, whence); }
    vsi_l_offset Tell() override { return VSIFTellL(fp_); }
    size_t Read(void* buffer, size_t size, size_t count) override {
      return VSIFReadL(buffer, size, count, fp_);
    }
    int ReadMultiRange(int count, void** buffers, const vsi_l_offset* offsets,
                       const size_t* sizes) override {
      const bool fails = failing.load() && ++calls % kFailEvery == 0;
      const int filled = fails ? count / 2 : count;
      for (int i = 0; i < filled; ++i) {
        if (VSIFSeekL(fp_, offsets[i], SEEK_SET) != 0 ||
            VSIFReadL(buffers[i], 1, sizes[i], fp_) != sizes[i]) {
          return -1;
        }
      }
      if (!fails) return 0;
      CPLError(CE_Failure, CPLE_AppDefined, "Request for %llu-%llu failed with response_code=503",
               static_cast<unsigned long long>(offsets[filled]),
               static_cast<unsigned long long>(offsets[filled] + sizes[filled] - 1));
      return -1;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    int Eof() override { return VSIFEofL(fp_); }
    int Close() override { return 0; }

   private:
    VSILFILE* fp_;
  };
};

TEST_F(DriverTest, DatasetsOnSeveralThreadsReadWhatOneReadsAlone) {
  const std::vector<std::string> paths = {Write("a.OMB", 150, 900, 16, true),
                                          Write("b.OMB", 120, 700, 8, false)};
  // The same over the network: the raster with a row index fetched on the
  // driver's lanes, which the threads share.
  static const bool installed = [] {
    VSIFileManager::InstallHandler(std::string(kNetwork) + "/", new LocalNetwork);
    return true;
  }();
  ASSERT_TRUE(installed);
  ReadOnThreads(paths, "");
  // Each view fetched (no cache), a range a row (the link's rate so low
  // that no gap is worth its bytes): many calls on every lane at once.
  CPLSetConfigOption("OMBA_REMOTE_CACHE_MB", "0");
  CPLSetConfigOption("OMBA_REMOTE_MB_PER_SECOND", "0.001");
  ReadOnThreads(paths, kNetwork);
  // Again with failures, retried, and batches of a few calls on each lane
  // (2 ranges in flight a lane): the lanes leave the calls they have not
  // sent once one fails, and send them again.
  failing = true;
  CPLSetConfigOption("OMBA_REMOTE_MAX_RANGES", "16");
  CPLSetConfigOption("GDAL_HTTP_MAX_RETRY", "5");
  CPLSetConfigOption("GDAL_HTTP_RETRY_DELAY", "0");
  ReadOnThreads(paths, kNetwork);
  failing = false;
  EXPECT_GT(calls.load(), 10 * kFailEvery) << "the calls that failed were many";
  CPLSetConfigOption("OMBA_REMOTE_MAX_RANGES", nullptr);
  CPLSetConfigOption("GDAL_HTTP_MAX_RETRY", nullptr);
  CPLSetConfigOption("GDAL_HTTP_RETRY_DELAY", nullptr);
  CPLSetConfigOption("OMBA_REMOTE_CACHE_MB", nullptr);
  CPLSetConfigOption("OMBA_REMOTE_MB_PER_SECOND", nullptr);
  EXPECT_GT(FetchPool::Shared().lanes(), 0);
}

void DriverTest::ReadOnThreads(const std::vector<std::string>& local, const std::string& prefix) {
  std::vector<std::string> paths;
  for (const std::string& path : local) paths.push_back(prefix + path);
  constexpr int kThreads = 6;
  constexpr int kRequests = 40;
  std::vector<std::vector<Request>> requests;
  std::vector<std::vector<std::vector<uint16_t>>> expected;
  for (int t = 0; t < kThreads; ++t) {
    const Dataset ds(local[t % local.size()]);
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
      EXPECT_NE(ds.handle, nullptr) << paths[t % paths.size()];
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
