// The row loop of an extraction, for GetImage and for the reading core's own
// extraction alike: what differs between them is only how a failure is told.
#ifndef OMBALIB_EXTRACT_SAMPLED_ROWS_H_
#define OMBALIB_EXTRACT_SAMPLED_ROWS_H_

#include <cstdint>
#include <optional>

#include <vector>

#include "extract/extraction_plan.h"
#include "extract/row_sampler.h"
#include "extract/threaded_rows.h"
#include "reader/raster_reader.h"

namespace omba {

// Produces the output rows of `plan` in order into `out` (the output row and
// kRangeSlack bytes more) and hands each to `write()`. Each distinct source
// row is positioned on once, `seek(row, rows_after)`, and sampled through
// `read_next(sink)`; it then serves every output row that takes it. False at
// the first of them that fails.
template <typename Seek, typename ReadNext, typename Write>
bool SampleRows(const ExtractionPlan& plan, const RasterHeader& h, uint8_t* out, Seek&& seek,
                ReadNext&& read_next, Write&& write) {
  RowSampler sampler(SampledColumns(plan, h), ColumnCount(h), plan.sixteen_bit, out);
  SourceRows rows(plan, h);
  std::optional<int32_t> held;
  for (int32_t i = 0; i < plan.written.rows; ++i) {
    const int32_t row = rows.Next();
    if (row != held) {
      if (!seek(row, rows.Ahead()) || !sampler_detail::Succeeded(sampler.Sample(read_next))) {
        return false;
      }
      held = row;
    }
    if (!write()) return false;
  }
  return true;
}

// The same rows sampled on worker threads (threaded_rows.h), each handed to
// `write(cells)`, which returns a Status: nullopt when `reader` is not worth
// or not fit for them, and the caller goes the way above. `other_decodes`
// gets the rows decoded by readers other than `reader`. REQUIRES: the row
// index loaded.
template <typename Write>
std::optional<Status> SampleRowsOnWorkers(RasterReader& reader, const ExtractionPlan& plan,
                                          int most_threads, Write&& write,
                                          uint64_t* other_decodes) {
  *other_decodes = 0;
  if (most_threads <= 0) return std::nullopt;
  const RasterHeader& h = reader.header();
  // Each distinct source row in the order the output takes them, and how
  // many output rows in a row take it.
  std::vector<int32_t> distinct;
  std::vector<int32_t> uses;
  SourceRows rows(plan, h);
  for (int32_t i = 0; i < plan.written.rows; ++i) {
    const int32_t row = rows.Next();
    if (distinct.empty() || distinct.back() != row) {
      distinct.push_back(row);
      uses.push_back(0);
    }
    ++uses.back();
  }
  const int threads = WorkerThreadsFor(reader, distinct, most_threads);
  if (threads == 0) return std::nullopt;
  return SampleRowsOnThreads(
      reader, SampledColumns(plan, h), distinct, threads,
      [&](int32_t k, const uint8_t* cells) {
        for (int32_t u = 0; u < uses[static_cast<size_t>(k)]; ++u) {
          Status s = write(cells);
          if (!s.ok()) return s;
        }
        return Status::Ok();
      },
      other_decodes);
}

}  // namespace omba

#endif  // OMBALIB_EXTRACT_SAMPLED_ROWS_H_
