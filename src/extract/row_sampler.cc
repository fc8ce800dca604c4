#include "extract/row_sampler.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace omba {
namespace {

bool AreConsecutive(const std::vector<int32_t>& c) {
  return std::adjacent_find(c.begin(), c.end(), [](int32_t a, int32_t b) { return b != a + 1; }) ==
         c.end();
}

}  // namespace

RowSampler::RowSampler(const std::vector<int32_t>& columns, bool sixteen_bit, uint8_t* out)
    : sixteen_bit_(sixteen_bit), out_(out), count_(static_cast<int32_t>(columns.size())) {
  if (AreConsecutive(columns)) {
    mode_ = Mode::kRange;
    range_.emplace(columns.front(), count_, sixteen_bit, out, true);
    return;
  }
  picked_ = columns;
  mode_ = std::is_sorted(picked_.begin(), picked_.end()) ? Mode::kSelection : Mode::kGather;
  if (mode_ == Mode::kGather) {
    std::sort(picked_.begin(), picked_.end());
    picked_.erase(std::unique(picked_.begin(), picked_.end()), picked_.end());
    place_.resize(columns.size());
    for (size_t j = 0; j < columns.size(); ++j) {
      place_[j] = static_cast<int32_t>(
          std::lower_bound(picked_.begin(), picked_.end(), columns[j]) - picked_.begin());
    }
  }
  const size_t plane = picked_.size() + kSelectionPad;
  picked_.resize(plane, INT32_MAX);
  // An 8-bit selection goes straight to `out`, whose slack covers the
  // sink's padding; everything else is picked into planes first.
  static_assert(kRangeSlack >= kSelectionPad);
  if (sixteen_bit || mode_ == Mode::kGather) low_.resize(plane);
  if (sixteen_bit) high_.resize(plane);
}

void RowSampler::Finish() {
  const int32_t picked = static_cast<int32_t>(picked_.size()) - kSelectionPad;
  if (mode_ == Mode::kSelection) {
    if (sixteen_bit_) InterleavePlanes(low_.data(), high_.data(), picked, out_);
    return;
  }
  for (int32_t j = 0; j < count_; ++j) {
    const auto at = static_cast<size_t>(place_[static_cast<size_t>(j)]);
    if (sixteen_bit_) {
      out_[2 * j] = low_[at];
      out_[2 * j + 1] = high_[at];
    } else {
      out_[j] = low_[at];
    }
  }
}

}  // namespace omba
