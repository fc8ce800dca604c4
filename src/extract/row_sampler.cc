#include "extract/row_sampler.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace omba {
namespace {

bool AreConsecutive(const std::vector<int32_t>& c) {
  return std::adjacent_find(c.begin(), c.end(), [](int32_t a, int32_t b) { return b != a + 1; }) ==
         c.end();
}

}  // namespace

RowSampler::RowSampler(std::vector<int32_t> columns, bool sixteen_bit, uint8_t* out)
    : sixteen_bit_(sixteen_bit), out_(out) {
  if (AreConsecutive(columns)) {
    mode_ = Mode::kRange;
    range_.emplace(columns.front(), static_cast<int32_t>(columns.size()), sixteen_bit, out, true);
  } else if (std::is_sorted(columns.begin(), columns.end())) {
    mode_ = Mode::kSelection;
    columns_ = std::move(columns);
  } else {
    mode_ = Mode::kGather;
    columns_ = columns;
    std::sort(columns_.begin(), columns_.end());
    columns_.erase(std::unique(columns_.begin(), columns_.end()), columns_.end());
    place_.resize(columns.size());
    for (size_t j = 0; j < columns.size(); ++j) {
      place_[j] = static_cast<int32_t>(
          std::lower_bound(columns_.begin(), columns_.end(), columns[j]) - columns_.begin());
    }
    picked_.resize(columns_.size() * (sixteen_bit ? 2 : 1));
  }
}

void RowSampler::Gather() const {
  const size_t width = sixteen_bit_ ? 2 : 1;
  for (size_t j = 0; j < place_.size(); ++j) {
    std::memcpy(out_ + j * width, picked_.data() + static_cast<size_t>(place_[j]) * width, width);
  }
}

}  // namespace omba
