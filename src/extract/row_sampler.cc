/*
 * Chooses once, from the pattern of the output columns, how a row's cells are collected, and sizes
 * the buffers for it. Sample then decodes each row through the matching sink, into the output or
 * into those buffers; outside range mode, Finish follows a successful decode and puts buffered
 * cells in output order. The buffers are reused from row to row.
 */
#include "extract/row_sampler.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace omba {
// Also true for a single column and for none.
bool AreConsecutive(const std::vector<int32_t>& c) {
  return std::adjacent_find(c.begin(), c.end(), [](int32_t a, int32_t b) { return b != a + 1; }) ==
         c.end();
}

RowSampler::RowSampler(const std::vector<int32_t>& columns, int32_t ncols, bool sixteen_bit,
                       uint8_t* out, OutputSlack slack)
    : sixteen_bit_(sixteen_bit), out_(out), count_(static_cast<int32_t>(columns.size())) {
  // The columns must not be empty: none count as consecutive, and front() needs one.
  if (AreConsecutive(columns)) {
    mode_ = Mode::kRange;
    range_.emplace(columns.front(), count_, sixteen_bit, out, slack == OutputSlack::kAfterRow);
    return;
  }
  const auto [lowest, highest] = std::minmax_element(columns.begin(), columns.end());
  const int32_t first = *lowest;
  const int32_t span = *highest - first + 1;
  // Columns 0, 2, 4 span 5 and 3 * 2 >= 5, so the whole stretch is kept; 0, 3, 6 span 7 and are
  // picked one by one.
  if (int64_t{count_} * 2 >= span) {
    mode_ = Mode::kDense;
    span_.resize((static_cast<size_t>(span) << (sixteen_bit ? 1 : 0)) + kRangeSlack);
    // This range fills span_, not the output, so Retarget only has to change out_.
    range_.emplace(first, span, sixteen_bit, span_.data(), true);
    place_.resize(columns.size());
    for (size_t j = 0; j < columns.size(); ++j) place_[j] = columns[j] - first;
    return;
  }
  picked_ = columns;
  mode_ = std::is_sorted(picked_.begin(), picked_.end()) ? Mode::kSelection : Mode::kGather;
  // Columns 9, 6, 3 become picked_ 3, 6, 9 with place_ 2, 1, 0; a repeated column shares one
  // picked cell.
  if (mode_ == Mode::kGather) {
    std::sort(picked_.begin(), picked_.end());
    picked_.erase(std::unique(picked_.begin(), picked_.end()), picked_.end());
    place_.resize(columns.size());
    for (size_t j = 0; j < columns.size(); ++j) {
      place_[j] = static_cast<int32_t>(
          std::lower_bound(picked_.begin(), picked_.end(), columns[j]) - picked_.begin());
    }
  }
  first_at_ = SelectionTable(picked_, ncols);
  const size_t plane = picked_.size() + kSelectionPad;
  // An 8-bit selection goes straight to an `out` whose slack covers the
  // sink's padding; everything else is picked into planes first.
  static_assert(kRangeSlack >= kSelectionPad);
  if (sixteen_bit || mode_ == Mode::kGather || slack == OutputSlack::kNone) low_.resize(plane);
  if (sixteen_bit) high_.resize(plane);
}

void RowSampler::Finish() {
  if (mode_ == Mode::kDense) {
    // Locals, so that the stores through `out` cannot be taken to change them.
    const int32_t* __restrict place = place_.data();
    const uint8_t* __restrict span = span_.data();
    uint8_t* __restrict out = out_;
    const int32_t n = count_;
    if (sixteen_bit_) {
      for (int32_t j = 0; j < n; ++j) std::memcpy(out + 2 * j, span + 2 * place[j], 2);
    } else {
      for (int32_t j = 0; j < n; ++j) out[j] = span[place[j]];
    }
    return;
  }
  const auto picked = static_cast<int32_t>(picked_.size());
  if (mode_ == Mode::kSelection) {
    if (sixteen_bit_) {
      InterleavePlanes(low_.data(), high_.data(), picked, out_);
    } else if (!low_.empty()) {
      // Copies only the picked cells: the sink's padding stays behind in low_, as this output has
      // no slack for it.
      std::memcpy(out_, low_.data(), static_cast<size_t>(picked));
    }
    return;
  }
  const int32_t* __restrict place = place_.data();
  const uint8_t* __restrict low = low_.data();
  const uint8_t* __restrict high = high_.data();
  uint8_t* __restrict out = out_;
  const int32_t n = count_;
  for (int32_t j = 0; j < n; ++j) {
    if (sixteen_bit_) {
      // The low plane's byte comes first in each 16-bit cell.
      out[2 * j] = low[place[j]];
      out[2 * j + 1] = high[place[j]];
    } else {
      out[j] = low[place[j]];
    }
  }
}

}  // namespace omba
