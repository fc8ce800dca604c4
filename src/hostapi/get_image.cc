// GetImage: open the source, size the window, write the ".hdr" and ".clr",
// then write the raw cells row by row, each output cell taking the source
// cell nearest to its centre. Only the columns the output takes are kept of a
// source row, one sampled row serves every output row that rounds to it, and
// source rows are visited in the order the output needs them.
#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "extract/extraction_plan.h"
#include "extract/raw_cell_writer.h"
#include "extract/row_loop.h"
#include "hostapi/call_boundary.h"
#include "hostapi/colour_table_file.h"
#include "hostapi/file_io.h"
#include "hostapi/host_env.h"
#include "hostapi/input_guard.h"
#include "hostapi/output_files.h"
#include "hostapi/output_headers.h"
#include "hostapi/raster_file.h"
#include "ombalib/ombalib.h"
#include "port/float_env.h"

namespace omba {
namespace {

// The file objects of one call. They live in GetImage's own frame, outside the
// boundary, so an abandoned call still finds them when it closes everything.
struct ExtractionFiles {
  RasterFile raster;
  TextOutFile header;
  ColourTableFile colours;
  TextOutFile colour_map;
  BinaryOutFile raw;
};

// Going back to a row already passed, in a raster without a row index,
// opens the file again, as the host expects.
class ReopenOnSeekBack final : public RowHooks {
 public:
  explicit ReopenOnSeekBack(RasterFile& raster)
      : raster_(raster), before_(raster.reader().rows_decoded()) {}
  Status BeforeSeek(RasterReader& reader, int32_t row) override {
    const RasterHeader& h = reader.header();
    if (reader.has_row_index() ||
        std::max<int32_t>(row, h.FirstRow) >= h.FirstRow + reader.rows_read()) {
      return Status::Ok();
    }
    raster_detail::CountDecodes(reader, before_);
    reported_ = !ReopenRaster(raster_);
    before_ = reader.rows_decoded();
    return reported_ ? Status::Invalid("") : Status::Ok();
  }
  // The rows decoded since the last open, and whether a failed open
  // recorded its failure already.
  void CountDecodes(uint64_t others) const {
    raster_detail::CountDecodes(raster_.reader(), before_, others);
  }
  bool reported() const { return reported_; }

 private:
  RasterFile& raster_;
  uint64_t before_;
  bool reported_ = false;
};

// Writes the raw cell file, top row first, one write per output row. False
// when a row cannot be read or written; the failure is recorded and every
// registered file closed.
bool WriteRawCells(ExtractionFiles& files, const ExtractionPlan& plan) {
  const int64_t row_bytes = plan.RowBytes();
  if (row_bytes > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
  // The host words its own failures: the writer need not name the file.
  RawCellWriter writer(*files.raw.file(), std::string(), static_cast<int32_t>(row_bytes));
  ReopenOnSeekBack hooks(files.raster);
  RasterReader& reader = files.raster.reader();
  uint64_t others = 0;
  const Status s = ReadRows(reader, RowRequest::Of(plan, files.raster.header()), writer,
                            {.most_threads = WorkerThreads(), .hooks = &hooks}, &others);
  // The host's answer to an exhausted heap is AnswerHost's, wherever it ran
  // out: every file closed and the call's failure value, nothing recorded.
  if (s.code() == Status::Code::kOutOfMemory) throw std::bad_alloc();
  hooks.CountDecodes(others);
  // A write's failure is recorded only now that the loop is over: recording
  // it closes the raster the workers read.
  if (const Status& failed = writer.failure(); !failed.ok()) {
    if (failed.code() == Status::Code::kShortWrite) {
      ReportShortWrite(files.raw);
      return false;
    }
    Check(failed);  // the OS refused the write: the call is abandoned
  }
  if (hooks.reported()) return false;
  if (!s.ok()) return raster_detail::RowFailed(files.raster, s);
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

  const InputGuard inputs(files.raster, source);
  if (!WriteHeaderFile(files.header, destination, plan, inputs)) return Abandon(files.raster);
  if (!WriteColourMap(files.colours, files.colour_map, source, destination, h, inputs)) {
    return Abandon(files.raster);
  }
  files.raw.name.Assign(destination, kNameCapacity);
  if (inputs.Refuses(files.raw.name) || !CreateBinaryFile(files.raw, &inputs)) {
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
