// Fuzzes GetImage on a fuzzed raster (and, when the input says so, a fuzzed
// colour file beside it) with fuzzed bounds and counts: raw bit patterns
// (not-a-number, infinities, denormals), values near the raster's own edges,
// mirrored windows, negative and huge counts, and destinations that name the
// source or its colour file. The outputs go to the scratch folder.
//
// Input: [u8 bound modes][4 x u64 bounds][u8 count modes][2 x u32 counts]
// [u8 destination and colour flags][u16 colour length][colour file][raster].
//
// A run must not write gigabytes: an input whose written size (as the
// library's own geometry computes it) exceeds kMostCells is rejected before
// the call. Checks besides the sanitizers: the result is -1 or 0; nothing is
// left registered or open; the source raster and its colour file are never
// changed; a success wrote exactly rows x columns cells and a ".hdr".
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "extract/extraction_geometry.h"
#include "format/raster_header.h"
#include "fuzz_support.h"
#include "ombalib/ombalib.h"
#include "port/float_env.h"

namespace omba::fuzz {
namespace {

constexpr char kSource[] = "r.omb";
constexpr char kSourceColours[] = "r.clr";
constexpr const char* kDestinations[4] = {"o.raw", kSource, "o", kSourceColours};
constexpr const char* kOutputs[] = {"o.raw", "o.hdr", "o.clr", "o", "r.hdr", kSourceColours};
constexpr int64_t kMostCells = int64_t{1} << 22;
constexpr int32_t kMostRows = 4096;
constexpr int32_t kMostColumns = int32_t{1} << 20;

double Special(uint64_t raw) {
  constexpr double kSpecials[] = {std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  0.0,
                                  -0.0,
                                  DBL_MAX,
                                  -DBL_MAX,
                                  DBL_MIN,
                                  std::numeric_limits<double>::denorm_min(),
                                  1e300,
                                  -1e300,
                                  0.5,
                                  -0.5};
  return kSpecials[raw % (sizeof kSpecials / sizeof kSpecials[0])];
}

// mode 0: the raw bits; 1: near the raster's own edge; 2: a special value;
// 3: near the opposite edge, which mirrors the window.
double Bound(unsigned mode, uint64_t raw, double edge, double opposite) {
  const double offset = static_cast<int16_t>(raw & 0xFFFF) / 16.0;
  switch (mode & 3) {
    case 0: {
      double bits;
      std::memcpy(&bits, &raw, sizeof bits);
      return bits;
    }
    case 1:
      return edge + offset;
    case 2:
      return Special(raw);
    default:
      return opposite + offset;
  }
}

// mode 0: the raw value; 1: 0..1024; 2: -2..2; 3: -100..69899.
int32_t Count(unsigned mode, uint32_t raw) {
  switch (mode & 3) {
    case 0:
      return static_cast<int32_t>(raw);
    case 1:
      return static_cast<int32_t>(raw % 1025);
    case 2:
      return static_cast<int32_t>(raw % 5) - 2;
    default:
      return static_cast<int32_t>(raw % 70000) - 100;
  }
}

struct Request {
  MapBounds bounds;
  int32_t columns, rows;
  const char* destination;
  bool with_colours;
};

// What GetImage will write, when it gets that far.
struct Prediction {
  bool opens = false;
  RasterHeader header;
  WrittenSize written{0, 0};
  bool writes() const { return opens && written.columns >= 1 && written.rows >= 1; }
};

Prediction Predict(std::span<const uint8_t> raster, const Request& r) {
  Prediction p;
  if (raster.size() < kHeaderSize) return p;
  uint8_t bytes[kHeaderSize];
  std::memcpy(bytes, raster.data(), kHeaderSize);
  p.header = DecodeRasterHeader(bytes);
  const RasterHeader& h = p.header;
  p.opens = HasUsableCellBits(h) && RowCount(h) >= 1 && ColumnCount(h) >= 1;
  if (!p.opens || (r.columns == 0) != (r.rows == 0) || (r.columns < 0 || r.rows < 0)) {
    return p;
  }
  ExtendedPrecisionScope precision;
  MapBounds window = r.bounds;
  int32_t columns = r.columns, rows = r.rows;
  if (columns == 0 && rows == 0) {
    window = {h.LeftEdge, h.TopEdge, h.RightEdge, h.BottomEdge};
    columns = rows = 1;
  }
  const OutputCells cells = OutputCellSize(window, columns, rows);
  ClipToRaster(window, h);
  p.written = WrittenSizeOf(window, cells);
  return p;
}

bool TooLarge(const Prediction& p) {
  return p.writes() && (p.written.rows > kMostRows || p.written.columns > kMostColumns ||
                        int64_t{p.written.rows} * p.written.columns > kMostCells);
}

std::vector<uint8_t> ReadScratchFile(const char* name) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(name, "rb")) {
    uint8_t chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    std::fclose(f);
  }
  return bytes;
}

bool Equal(const std::vector<uint8_t>& a, std::span<const uint8_t> b) {
  return a.size() == b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
}

}  // namespace
}  // namespace omba::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace omba;
  using namespace omba::fuzz;
  ControlReader control(data, size);
  const auto bound_modes = control.Take<uint8_t>();
  uint64_t raw_bounds[4];
  for (uint64_t& raw : raw_bounds) raw = control.Take<uint64_t>();
  const auto count_modes = control.Take<uint8_t>();
  const auto raw_columns = control.Take<uint32_t>();
  const auto raw_rows = control.Take<uint32_t>();
  const auto flags = control.Take<uint8_t>();
  const std::span<const uint8_t> colours = control.TakeBytes(control.Take<uint16_t>());
  const std::span<const uint8_t> raster = control.Rest();

  // The edges the bounds are drawn near: the header's, when there is one.
  RasterHeader h;
  if (raster.size() >= kHeaderSize) {
    uint8_t bytes[kHeaderSize];
    std::memcpy(bytes, raster.data(), kHeaderSize);
    h = DecodeRasterHeader(bytes);
  }
  const double edges[4] = {h.LeftEdge, h.TopEdge, h.RightEdge, h.BottomEdge};
  Request request;
  double* bound = &request.bounds.left;
  for (int k = 0; k < 4; ++k) {
    bound[k] = Bound(bound_modes >> (2 * k), raw_bounds[k], edges[k], edges[(k + 2) % 4]);
  }
  request.columns = Count(count_modes, raw_columns);
  request.rows = Count(count_modes >> 2, raw_rows);
  request.destination = kDestinations[flags & 3];
  request.with_colours = (flags & 4) != 0;
  const Prediction prediction = Predict(raster, request);
  if (TooLarge(prediction)) return -1;

  StartInput();
  for (const char* name : kOutputs) RemoveScratchFile(name);
  WriteScratchFile(kSource, raster);
  if (request.with_colours) WriteScratchFile(kSourceColours, colours);

  MapBounds bounds = request.bounds;
  const int32_t result =
      GetImage(kSource, request.destination, &bounds, request.columns, request.rows);
  OMBA_FUZZ_CHECK(result == -1 || result == 0);
  CheckNothingLeftOpen();
  OMBA_FUZZ_CHECK(Equal(ReadScratchFile(kSource), raster));
  if (request.with_colours) OMBA_FUZZ_CHECK(Equal(ReadScratchFile(kSourceColours), colours));
  if (result == -1) {
    OMBA_FUZZ_CHECK(prediction.writes());
    OMBA_FUZZ_CHECK(request.destination != kSource);
    const int64_t cell_bytes = prediction.header.CellBits == 16 ? 2 : 1;
    OMBA_FUZZ_CHECK(ScratchFileSize(request.destination) ==
                    int64_t{prediction.written.rows} * prediction.written.columns * cell_bytes);
    OMBA_FUZZ_CHECK(ScratchFileSize(request.destination == kSourceColours ? "r.hdr" : "o.hdr") >=
                    0);
  }
  return 0;
}
