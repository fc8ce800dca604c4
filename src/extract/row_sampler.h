// The row sampler: one output row of cells from one source row, decoding only
// the columns the output takes. Every item of the row is still walked and
// checked, so a row fails exactly as a whole decode would.
//
// The columns decide how: consecutive ones are kept as a range (plain fills
// and copies, the whole row at full size). Columns that take at least half of
// the stretch they span, as when the output enlarges the source, are kept as
// that range and gathered from it. Sparser ones are picked up as the walk
// passes them: in place when they are non-decreasing, as when the output
// reduces the source; in any other order (a mirrored window) each distinct
// column once, then gathered into place.
#ifndef OMBALIB_EXTRACT_ROW_SAMPLER_H_
#define OMBALIB_EXTRACT_ROW_SAMPLER_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "format/row_codec.h"
#include "port/status.h"

namespace omba {

// Whether an output row has kRangeSlack bytes to spare after its cells, which
// the sampler may store into (and which are then not the row's).
enum class OutputSlack { kAfterRow, kNone };

class RowSampler {
 public:
  // `columns` counted from 0 in a row of `ncols`; the output row goes to
  // `out`, which holds columns.size() cells and, with kAfterRow, kRangeSlack
  // bytes more.
  RowSampler(const std::vector<int32_t>& columns, int32_t ncols, bool sixteen_bit, uint8_t* out,
             OutputSlack slack = OutputSlack::kAfterRow);

  // Decodes the next row through `read_next(sink)` (a reader's ReadNextRow
  // for some sink) and returns its result; `out` holds the row when it
  // succeeded.
  template <typename ReadNext>
  auto Sample(ReadNext&& read_next);

  // Makes the rows that follow go to `out`, which has the slack the first
  // one had.
  void Retarget(uint8_t* out) {
    out_ = out;
    if (mode_ == Mode::kRange) range_->Retarget(out);
  }

 private:
  enum class Mode { kRange, kDense, kSelection, kGather };
  // Moves the picked cells into place once the row decoded.
  void Finish();

  Mode mode_;
  bool sixteen_bit_;
  uint8_t* out_;
  int32_t count_;  // output cells
  std::optional<RangeSink> range_;
  std::vector<int32_t> picked_;      // the columns picked up
  std::vector<int32_t> first_at_;    // their SelectionTable
  std::vector<uint8_t> low_, high_;  // their bytes, when they do not go to `out` directly
  std::vector<int32_t> place_;       // kDense, kGather: where each output cell's is
  std::vector<uint8_t> span_;        // kDense: the cells of the stretch
};

// Whether each column is the one after the column before it: a range, kept
// with plain fills and copies.
bool AreConsecutive(const std::vector<int32_t>& columns);

namespace sampler_detail {
inline bool Succeeded(bool ok) { return ok; }
inline bool Succeeded(const Status& s) { return s.ok(); }
inline bool Succeeded(RowResult r) { return r == RowResult::kDecoded; }
}  // namespace sampler_detail

template <typename ReadNext>
auto RowSampler::Sample(ReadNext&& read_next) {
  if (mode_ == Mode::kRange) return read_next(*range_);
  if (mode_ == Mode::kDense) {
    auto result = read_next(*range_);
    if (sampler_detail::Succeeded(result)) Finish();
    return result;
  }
  PlaneSelectionSink sink(picked_.data(), static_cast<int32_t>(picked_.size()), first_at_.data(),
                          low_.empty() ? out_ : low_.data(), high_.data());
  auto result = read_next(sink);
  if (sampler_detail::Succeeded(result)) Finish();
  return result;
}

}  // namespace omba

#endif  // OMBALIB_EXTRACT_ROW_SAMPLER_H_
