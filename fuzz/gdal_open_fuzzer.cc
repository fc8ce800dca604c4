// Fuzzes the GDAL driver: the input's file is opened as /vsimem/x.OMB
// through the registered driver and read whole and by windows the input
// chooses, at buffer sizes that reduce and enlarge.
//
// Input: [u8 window count][count x 6 u16: x, y, width, height, buffer width,
// buffer height, each brought into range][the raster file].
//
// Besides the sanitizers, each read is held to GDAL's own block-based read
// of the same file (a second dataset opened with GDAL_FORCE_CACHING, whose
// band then reads through IReadBlock and GDAL's resampling): both fail, or
// both give the same cells.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"

extern "C" void GDALRegister_OMBA();

namespace omba::fuzz {
namespace {

constexpr char kPath[] = "/vsimem/x.OMB";
constexpr int kMostWindows = 8;
constexpr int kLargestBuffer = 1024;
constexpr int64_t kMostCells = int64_t{1} << 18;

// A successful read fills every cell, so the buffer starts uninitialised:
// filling it first would cost more than the read.
struct Read {
  CPLErr result;
  size_t count;
  std::unique_ptr<uint16_t[]> cells;
};

Read ReadWindow(GDALDatasetH ds, int x, int y, int width, int height, int buf_width,
                int buf_height) {
  Read r{CE_None, static_cast<size_t>(buf_width) * buf_height, nullptr};
  r.cells = std::make_unique_for_overwrite<uint16_t[]>(r.count);
  r.result = GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, x, y, width, height, r.cells.get(),
                          buf_width, buf_height, GDT_UInt16, 0, 0);
  return r;
}

GDALDatasetH OpenOmba(bool block_based) {
  CPLSetThreadLocalConfigOption("GDAL_FORCE_CACHING", block_based ? "YES" : nullptr);
  const char* const drivers[] = {"OMBA", nullptr};
  GDALDatasetH ds = GDALOpenEx(kPath, GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr);
  CPLSetThreadLocalConfigOption("GDAL_FORCE_CACHING", nullptr);
  return ds;
}

void Compare(GDALDatasetH sampled, GDALDatasetH blocks, int x, int y, int width, int height,
             int buf_width, int buf_height) {
  const Read a = ReadWindow(sampled, x, y, width, height, buf_width, buf_height);
  const Read b = ReadWindow(blocks, x, y, width, height, buf_width, buf_height);
  OMBA_FUZZ_CHECK(a.result == b.result);
  OMBA_FUZZ_CHECK(a.result != CE_None ||
                  std::memcmp(a.cells.get(), b.cells.get(), a.count * sizeof(uint16_t)) == 0);
}

}  // namespace
}  // namespace omba::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GDALRegister_OMBA();
  CPLSetErrorHandler(CPLQuietErrorHandler);
  GDALSetCacheMax64(int64_t{64} << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace omba::fuzz;
  ControlReader control(data, size);
  const int windows = std::min<int>(control.Take<uint8_t>(), kMostWindows);
  uint16_t fields[kMostWindows][6];
  for (int i = 0; i < windows; ++i) {
    for (uint16_t& field : fields[i]) field = control.Take<uint16_t>();
  }
  const std::span<const uint8_t> file = control.Rest();
  VSIFCloseL(VSIFileFromMemBuffer(kPath, const_cast<GByte*>(file.data()), file.size(), FALSE));

  GDALDatasetH sampled = OpenOmba(false);
  GDALDatasetH blocks = OpenOmba(true);
  OMBA_FUZZ_CHECK((sampled == nullptr) == (blocks == nullptr));
  if (sampled != nullptr) {
    const int cols = GDALGetRasterXSize(sampled), rows = GDALGetRasterYSize(sampled);
    if (int64_t{cols} * rows <= kMostCells) Compare(sampled, blocks, 0, 0, cols, rows, cols, rows);
    for (int i = 0; i < windows; ++i) {
      const View v = BoundView(fields[i], cols, rows, kLargestBuffer, kMostCells);
      Compare(sampled, blocks, v.x, v.y, v.width, v.height, v.buf_width, v.buf_height);
    }
    GDALClose(sampled);
    GDALClose(blocks);
  }
  VSIUnlink(kPath);
  return 0;
}
