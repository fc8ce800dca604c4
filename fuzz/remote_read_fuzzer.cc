// Fuzzes the driver's reads over a network: the input's raster is served by
// a network file system of the fuzzer's own (/vsifakenet/, registered here),
// which GDAL reports as one whose reads of several ranges go out at once, so
// that the driver opens it as it opens /vsicurl/: its row index and side
// files fetched, each view's rows planned into ranges, fetched in batches,
// retried and cached, then decoded. Each read of ranges and each plain read
// takes its answers from the input: the bytes, or a failure GDAL reports as
// it does for HTTP (a 503, a 404, a short body, a 200 that ignores the
// range), with the ranges after the first failure dropped as GDAL drops
// them.
//
// Input: [u8 views][views x 6 u16: x, y, width, height, buffer width,
// buffer height][u8 settings: retries in bits 0-1, the cache in bit 2]
// [u16 n][n answers, one a request: 0-3 the bytes, 4 a 503, 5 no answer,
// 6 a short body, 7 a 404, 8 a 200 with the whole file; past n, the bytes]
// [the raster file].
//
// Besides the sanitizers, every view read without an error must equal the
// same view of the same bytes read from /vsimem/, where it reads without one.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <cpl_vsi_virtual.h>
#include <gdal.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"

extern "C" void GDALRegister_OMBA();

namespace omba::fuzz {
namespace {

constexpr char kPrefix[] = "/vsifakenet/";
constexpr char kLocal[] = "/vsimem/local.OMB";
constexpr int kMostViews = 6;
constexpr int kLargestBuffer = 512;
constexpr int64_t kMostCells = int64_t{1} << 17;

// What the network answers, request by request.
struct Network {
  std::vector<uint8_t> file;
  std::vector<uint8_t> answers;
  size_t next = 0;
  uint64_t opened = 0;  // a new date for each input, as a replaced file has

  uint8_t Answer() { return next < answers.size() ? answers[next++] % 9 : 0; }
};

Network* network = nullptr;

class FakeFile final : public VSIVirtualHandle {
 public:
  int Seek(vsi_l_offset offset, int whence) override {
    const auto size = static_cast<vsi_l_offset>(network->file.size());
    at_ = whence == SEEK_SET ? offset : whence == SEEK_CUR ? at_ + offset : size + offset;
    return 0;
  }
  vsi_l_offset Tell() override { return at_; }
  size_t Read(void* buffer, size_t size, size_t count) override {
    const size_t n = size * count;
    const size_t left = at_ < network->file.size() ? network->file.size() - at_ : 0;
    if (n == 0) return 0;
    size_t got = std::min(n, left);
    switch (network->Answer()) {
      case 4:
      case 5:
      case 7:
        got = 0;  // GDAL's plain reads report a failure as an end
        break;
      case 6:
        got /= 2;
        break;
      default:
        break;
    }
    if (got > 0) std::memcpy(buffer, network->file.data() + at_, got);
    at_ += got;
    eof_ = got < n;
    return size > 0 ? got / size : 0;
  }
  int ReadMultiRange(int ranges, void** data, const vsi_l_offset* offsets,
                     const size_t* sizes) override {
    // One request a range, back-to-back ranges joined, as GDAL sends them;
    // the ranges are filled in order up to the first failed request.
    bool failed = false;
    for (int i = 0; i < ranges;) {
      int last = i;
      size_t length = sizes[i];
      while (last + 1 < ranges && offsets[last] + sizes[last] == offsets[last + 1]) {
        length += sizes[++last];
      }
      const vsi_l_offset start = offsets[i];
      const bool inside = start + length <= network->file.size();
      const uint8_t answer = network->Answer();
      static const int kStatus[] = {206, 206, 206, 206, 503, 0, 206, 404, 200};
      if (!inside || answer >= 4) {
        CPLError(CE_Failure, CPLE_AppDefined,
                 "Request for " CPL_FRMT_GUIB "-" CPL_FRMT_GUIB " failed with response_code=%d",
                 static_cast<GUIntBig>(start), static_cast<GUIntBig>(start + length - 1),
                 inside ? kStatus[answer] : 416);
        failed = true;
      } else if (!failed) {
        for (int k = i; k <= last; ++k) {
          if (sizes[k] > 0) std::memcpy(data[k], network->file.data() + offsets[k], sizes[k]);
        }
      }
      i = last + 1;
    }
    return failed ? -1 : 0;
  }
  size_t Write(const void*, size_t, size_t) override { return 0; }
  int Eof() override { return eof_; }
  int Close() override { return 0; }

 private:
  vsi_l_offset at_ = 0;
  bool eof_ = false;
};

// Serves the raster under any name ending in .OMB; no side file exists.
class FakeNetwork final : public VSIFilesystemHandler {
 public:
  VSIVirtualHandle* Open(const char* path, const char* access, bool, CSLConstList) override {
    if (strchr(access, 'w') != nullptr || !IsRaster(path)) return nullptr;
    return new FakeFile;
  }
  int Stat(const char* path, VSIStatBufL* stat, int) override {
    if (!IsRaster(path)) return -1;
    std::memset(stat, 0, sizeof *stat);
    stat->st_size = static_cast<GIntBig>(network->file.size());
    stat->st_mode = S_IFREG;
    stat->st_mtime = static_cast<time_t>(network->opened);
    return 0;
  }
  int HasOptimizedReadMultiRange(const char*) override { return TRUE; }

 private:
  static bool IsRaster(const char* path) { return EQUAL(CPLGetExtension(path), "OMB"); }
};

struct Read {
  CPLErr result;
  std::vector<uint16_t> cells;
};

Read ReadView(GDALDatasetH ds, int x, int y, int width, int height, int buf_width, int buf_height) {
  Read r{CE_None, std::vector<uint16_t>(static_cast<size_t>(buf_width) * buf_height)};
  r.result = GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, x, y, width, height, r.cells.data(),
                          buf_width, buf_height, GDT_UInt16, 0, 0);
  return r;
}

GDALDatasetH OpenOmba(const char* path) {
  const char* const drivers[] = {"OMBA", nullptr};
  return GDALOpenEx(path, GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr);
}

}  // namespace
}  // namespace omba::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace omba::fuzz;
  GDALRegister_OMBA();
  CPLSetErrorHandler(CPLQuietErrorHandler);
  network = new Network;
  VSIFileManager::InstallHandler(kPrefix, new FakeNetwork);
  CPLSetConfigOption("GDAL_HTTP_RETRY_DELAY", "0");
  // One lane: its calls then meet the answers in the order the input gives
  // them, so that an input replays the same run.
  CPLSetConfigOption("OMBA_REMOTE_THREADS", "1");
  CPLSetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace omba::fuzz;
  ControlReader control(data, size);
  const int views = std::min<int>(control.Take<uint8_t>(), kMostViews);
  uint16_t fields[kMostViews][6];
  for (int i = 0; i < views; ++i) {
    for (uint16_t& field : fields[i]) field = control.Take<uint16_t>();
  }
  const uint8_t settings = control.Take<uint8_t>();
  const uint16_t answers = control.Take<uint16_t>();
  std::vector<uint8_t> script;
  for (uint16_t i = 0; i < answers; ++i) script.push_back(control.Take<uint8_t>());
  const std::span<const uint8_t> file = control.Rest();
  network->file.assign(file.begin(), file.end());
  network->answers = std::move(script);
  network->next = 0;
  ++network->opened;
  CPLSetConfigOption("GDAL_HTTP_MAX_RETRY", std::to_string(settings & 3).c_str());
  CPLSetConfigOption("OMBA_REMOTE_CACHE_MB", (settings & 4) != 0 ? "1" : "0");
  VSIFCloseL(VSIFileFromMemBuffer(kLocal, const_cast<GByte*>(file.data()), file.size(), FALSE));

  const std::string path = std::string(kPrefix) + "x.OMB";
  GDALDatasetH remote = OpenOmba(path.c_str());
  GDALDatasetH local = remote != nullptr ? OpenOmba(kLocal) : nullptr;
  if (remote != nullptr && local != nullptr) {
    const int cols = GDALGetRasterXSize(remote), rows = GDALGetRasterYSize(remote);
    OMBA_FUZZ_CHECK(cols == GDALGetRasterXSize(local) && rows == GDALGetRasterYSize(local));
    for (int i = 0; i < views; ++i) {
      const View v = BoundView(fields[i], cols, rows, kLargestBuffer, kMostCells);
      const Read got = ReadView(remote, v.x, v.y, v.width, v.height, v.buf_width, v.buf_height);
      const Read want = ReadView(local, v.x, v.y, v.width, v.height, v.buf_width, v.buf_height);
      OMBA_FUZZ_CHECK(got.result != CE_None || want.result != CE_None || got.cells == want.cells);
    }
  }
  if (local != nullptr) GDALClose(local);
  if (remote != nullptr) GDALClose(remote);
  VSIUnlink(kLocal);
  return 0;
}
