// The row loops of an extraction, for GetImage and for the reading core's own
// extraction alike: what differs between them is only how a failure is told,
// and whether worker threads read the rows.
#ifndef OMBALIB_EXTRACT_SAMPLED_ROWS_H_
#define OMBALIB_EXTRACT_SAMPLED_ROWS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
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

// The row loop of an extraction on the reading core, for ExtractWindow and
// the tool's other pictures of a raster: as SampleRows, with `reader`'s
// failures given back as the Status `write()` and the reads return.
template <typename Write>
Status SampleReaderRows(RasterReader& reader, const ExtractionPlan& plan, uint8_t* out,
                        Write&& write) {
  Status s;
  const auto ok = [&s](Status step) {
    s = std::move(step);
    return s.ok();
  };
  SampleRows(
      plan, reader.header(), out,
      [&](int32_t row, std::span<const int32_t> after) { return ok(reader.SeekRow(row, after)); },
      [&](auto& sink) { return ok(reader.ReadNextRow(sink)); }, [&] { return ok(write()); });
  return s;
}

// Output lines sampled on worker threads (threaded_rows.h): line i takes
// source row line_rows[i] (the header's numbering) at `columns`, and each is
// handed in order to `write(cells)`, which returns a Status; lines in a row
// that take the same source row share one decode. nullopt when `reader` is
// not worth or not fit for workers, and the caller reads the lines itself;
// otherwise the first failure (the row index's load included). `other_decodes`
// gets the rows decoded by readers other than `reader`.
template <typename Write>
std::optional<Status> SampleLinesOnWorkers(RasterReader& reader,
                                           const std::vector<int32_t>& columns,
                                           std::span<const int32_t> line_rows, int most_threads,
                                           Taker taker, Write&& write, uint64_t* other_decodes) {
  *other_decodes = 0;
  if (most_threads <= 0) return std::nullopt;
  Status loaded = reader.LoadRowIndex();
  if (!loaded.ok()) return loaded;
  // Each distinct source row in the order the lines take them, and how many
  // lines in a row take it.
  std::vector<int32_t> distinct;
  std::vector<int32_t> uses;
  for (int32_t row : line_rows) {
    if (distinct.empty() || distinct.back() != row) {
      distinct.push_back(row);
      uses.push_back(0);
    }
    ++uses.back();
  }
  const int threads =
      WorkerThreadsFor(reader, distinct, most_threads, taker, std::ssize(line_rows),
                       std::ssize(columns) * (reader.sixteen_bit() ? 2 : 1));
  if (threads == 0) return std::nullopt;
  return ReadRowsOnWorkers(
      reader, columns, distinct, threads,
      RingShapeFor(static_cast<int32_t>(distinct.size()), threads,
                   columns.size() * (reader.sixteen_bit() ? 2 : 1)),
      [&](int32_t k, const uint8_t* cells) {
        for (int32_t u = 0; u < uses[static_cast<size_t>(k)]; ++u) {
          Status s = write(cells);
          if (!s.ok()) return s;
        }
        return Status::Ok();
      },
      other_decodes);
}

// The output rows of `plan` on worker threads, written by the calling thread.
template <typename Write>
std::optional<Status> SampleRowsOnWorkers(RasterReader& reader, const ExtractionPlan& plan,
                                          int most_threads, Write&& write,
                                          uint64_t* other_decodes) {
  *other_decodes = 0;
  if (most_threads <= 0) return std::nullopt;
  std::vector<int32_t> line_rows(static_cast<size_t>(plan.written.rows));
  RowPositions positions(plan, reader.header());
  for (int32_t& row : line_rows) row = positions.Next();
  return SampleLinesOnWorkers(reader, SampledColumns(plan, reader.header()), line_rows,
                              most_threads, Taker::kWrites, std::forward<Write>(write),
                              other_decodes);
}

}  // namespace omba

#endif  // OMBALIB_EXTRACT_SAMPLED_ROWS_H_
