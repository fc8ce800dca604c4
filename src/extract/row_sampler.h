// The row sampler: one output row of cells from one source row, decoding only
// the columns the output takes. Every item of the row is still walked and
// checked, so a row fails exactly as a whole decode would.
//
// The columns decide how: consecutive ones are kept as a range (plain fills
// and copies, the whole row at full size); non-decreasing ones, as when the
// output reduces or enlarges the source, are picked up as the walk passes
// them; any other order (a mirrored window) picks up each distinct column once
// and then gathers them into place.
#ifndef OMBALIB_EXTRACT_ROW_SAMPLER_H_
#define OMBALIB_EXTRACT_ROW_SAMPLER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "format/row_codec.h"
#include "port/status.h"

namespace omba {

class RowSampler {
 public:
  // `columns` counted from 0; the output row goes to `out`, which holds
  // columns.size() cells and kRangeSlack bytes more.
  RowSampler(std::vector<int32_t> columns, bool sixteen_bit, uint8_t* out);

  // Decodes the next row through `read_next(sink)` (a reader's ReadNextRow
  // for some sink) and returns its result; `out` holds the row when it
  // succeeded.
  template <typename ReadNext>
  auto Sample(ReadNext&& read_next);

 private:
  enum class Mode { kRange, kSelection, kGather };
  void Gather() const;

  Mode mode_;
  bool sixteen_bit_;
  uint8_t* out_;
  std::vector<int32_t> columns_;   // kSelection: the output's; kGather: the distinct ones
  std::vector<int32_t> place_;     // kGather: the distinct column of each output cell
  std::vector<uint8_t> picked_;    // kGather: the distinct columns' cells
  std::optional<RangeSink> range_;
};

namespace sampler_detail {
inline bool Succeeded(bool ok) { return ok; }
inline bool Succeeded(const Status& s) { return s.ok(); }
}  // namespace sampler_detail

template <typename ReadNext>
auto RowSampler::Sample(ReadNext&& read_next) {
  if (mode_ == Mode::kRange) return read_next(*range_);
  const bool gather = mode_ == Mode::kGather;
  SelectionSink selection(columns_.data(), static_cast<int32_t>(columns_.size()), sixteen_bit_,
                          gather ? picked_.data() : out_);
  auto result = read_next(selection);
  if (gather && sampler_detail::Succeeded(result)) Gather();
  return result;
}

}  // namespace omba

#endif  // OMBALIB_EXTRACT_ROW_SAMPLER_H_
