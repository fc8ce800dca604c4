// The row loop of an extraction, for GetImage and for the reading core's own
// extraction alike: what differs between them is only how a failure is told.
#ifndef OMBALIB_EXTRACT_SAMPLED_ROWS_H_
#define OMBALIB_EXTRACT_SAMPLED_ROWS_H_

#include <cstdint>
#include <optional>

#include "extract/extraction_plan.h"
#include "extract/row_sampler.h"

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

}  // namespace omba

#endif  // OMBALIB_EXTRACT_SAMPLED_ROWS_H_
