// GetImage: open the source, size the window, write the ".hdr" and ".clr",
// then write the raw cells row by row, each output cell taking the source
// cell nearest to its centre. Only the columns the output takes are kept of a
// source row, one sampled row serves every output row that rounds to it, and
// source rows are visited in the order the output needs them.
#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "hostapi/colour_table_file.h"
#include "hostapi/output_files.h"
#include "hostapi/raster_file.h"
#include "hostapi/call_boundary.h"
#include "hostapi/host_env.h"
#include "extract/extraction_plan.h"
#include "extract/sampled_rows.h"
#include "port/float_env.h"
#include "hostapi/input_guard.h"
#include "hostapi/output_headers.h"
#include "ombalib/ombalib.h"

namespace omba {
namespace {

constexpr size_t kOutputRowBufferSize = 10000;

// The file objects of one call. They live in GetImage's own frame, outside the
// boundary, so an abandoned call still finds them when it closes everything.
struct ExtractionFiles {
  RasterFile raster;
  TextOutFile header;
  ColourTableFile colours;
  TextOutFile colour_map;
  BinaryOutFile raw;
};

// Writes the raw cell file, top row first, one write per output row. False
// when a row cannot be read or written; the failing operation has closed
// every registered file.
bool WriteRawCells(ExtractionFiles& files, const ExtractionPlan& plan) {
  const RasterHeader& h = files.raster.header();
  const int64_t row_bytes = plan.RowBytes();
  if (row_bytes > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
  // The source rows are read and sampled on worker threads when there are
  // enough of them; this thread writes them, in order, as they come.
  RasterReader& reader = files.raster.reader();
  const uint64_t before = reader.rows_decoded();
  uint64_t others = 0;
  bool write_failed = false;
  const std::optional<Status> threaded = SampleRowsOnWorkers(
      reader, plan, WorkerThreads(),
      [&](const uint8_t* cells) {
        // A short write is recorded only once the workers stopped: recording
        // it closes the raster they read.
        if (WriteBinaryUnreported(files.raw, cells, static_cast<int32_t>(row_bytes))) {
          return Status::Ok();
        }
        write_failed = true;
        return Status::Invalid("");
      },
      &others);
  raster_detail::CountDecodes(reader, before, others);
  if (threaded) {
    if (write_failed) {
      ReportShortWrite(files.raw);
      return false;
    }
    if (!threaded->ok()) return raster_detail::RowFailed(files.raster, *threaded);
  } else {
    std::vector<uint8_t> out(
        std::max(kOutputRowBufferSize, static_cast<size_t>(row_bytes) + kRangeSlack));
    const bool written = SampleRows(
        plan, h, out.data(),
        [&files](int32_t row, std::span<const int32_t> after) {
          return SeekRow(files.raster, row, after);
        },
        [&files](auto& sink) { return ReadNextRow(files.raster, sink); },
        [&] { return WriteBinary(files.raw, out.data(), static_cast<int32_t>(row_bytes)); });
    if (!written) return false;
  }
  return CloseBinaryFile(files.raw) && CloseRaster(files.raster);
}

// Closes the raster when a step failed without closing everything itself.
bool Abandon(RasterFile& raster) {
  if (raster.is_open()) CloseRaster(raster);
  return false;
}

bool Extract(ExtractionFiles& files, const char* source_name, const char* destination_name,
             MapBounds& bounds, int32_t columns, int32_t rows) {
  const HostString source = MakeCountedString(source_name);
  const HostString destination = MakeCountedString(destination_name);
  files.raster.name.Assign(source, kNameCapacity);
  if (!OpenRaster(files.raster)) return false;
  const RasterHeader& h = files.raster.header();
  const ExtractionPlan plan = PlanExtraction(h, bounds, columns, rows);
  if (plan.refused) return Abandon(files.raster);

  const InputGuard inputs(files.raster.name, source);
  if (!WriteHeaderFile(files.header, destination, plan, inputs)) return Abandon(files.raster);
  if (!WriteColourMap(files.colours, files.colour_map, source, destination, h, inputs)) {
    return Abandon(files.raster);
  }
  files.raw.name.Assign(destination, kNameCapacity);
  if (inputs.Refuses(files.raw.name) || !CreateBinaryFile(files.raw)) {
    return Abandon(files.raster);
  }

  return WriteRawCells(files, plan);
}

}  // namespace
}  // namespace omba

extern "C" OMBALIB_API int32_t OMBALIB_CDECL GetImage(const char* source, const char* destination,
                                                      MapBounds* bounds, int32_t columns,
                                                      int32_t rows) {
  if (source == nullptr || destination == nullptr || bounds == nullptr) return omba::kHostFalse;
  omba::ExtendedPrecisionScope precision;
  omba::ExtractionFiles files;
  return omba::AnswerHost(
      [&] { return omba::Extract(files, source, destination, *bounds, columns, rows); });
}
