#include "range_plan.h"

#include <cpl_conv.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace omba::gdal {
namespace {

// `planned` with each range of 2 kPiece or more cut between the rows of
// `wanted` (sorted) into pieces of kPiece or more, the longest first, while
// the last batch of `per_batch` ranges has room, kMorePieces at most.
// Pieces that would lie back to back overlap by a byte, or GDAL would join
// them into one request again.
std::vector<ByteRange> CutInPieces(const std::vector<ByteRange>& planned,
                                   const std::vector<ByteRange>& wanted, size_t per_batch) {
  if (planned.empty()) return planned;
  const size_t in_last_batch = (planned.size() - 1) % per_batch + 1;
  size_t room = std::min(per_batch - in_last_batch, kMorePieces);
  if (room == 0) return planned;
  std::vector<size_t> longest(planned.size());
  std::iota(longest.begin(), longest.end(), size_t{0});
  const auto length = [&](size_t i) { return planned[i].end - planned[i].start; };
  std::stable_sort(longest.begin(), longest.end(),
                   [&](size_t a, size_t b) { return length(a) > length(b); });
  std::vector<std::vector<ByteRange>> pieces(planned.size());
  for (size_t i : longest) {
    if (room == 0 || length(i) < 2 * kPiece) break;
    const ByteRange& p = planned[i];
    const auto most = static_cast<size_t>(length(i) / kPiece);
    const size_t count = std::min(most, room + 1);
    const int64_t each = length(i) / static_cast<int64_t>(count);
    std::vector<ByteRange>& cut = pieces[i];
    cut.push_back({p.start, p.start});
    auto w = std::lower_bound(wanted.begin(), wanted.end(), p.start,
                              [](const ByteRange& r, int64_t at) { return r.start < at; });
    for (; w != wanted.end() && w->start < p.end; ++w) {
      if (cut.size() < count && cut.back().end - cut.back().start >= each) {
        // A row's range starts at its 128-byte record, often inside the
        // row before: such pieces overlap already.
        const int64_t from = w->start == cut.back().end ? w->start - 1 : w->start;
        cut.push_back({from, w->end});
      } else {
        cut.back().end = std::max(cut.back().end, w->end);
      }
    }
    cut.back().end = p.end;
    room -= cut.size() - 1;
  }
  std::vector<ByteRange> out;
  for (size_t i = 0; i < planned.size(); ++i) {
    if (pieces[i].empty()) {
      out.push_back(planned[i]);
    } else {
      out.insert(out.end(), pieces[i].begin(), pieces[i].end());
    }
  }
  return out;
}

}  // namespace

double ConfigNumber(const char* name, double fallback, double lowest, double highest) {
  const char* value = CPLGetConfigOption(name, nullptr);
  if (value == nullptr) return fallback;
  const double number = CPLAtof(value);
  return std::isfinite(number) ? std::clamp(number, lowest, highest) : fallback;
}

RemoteLink RemoteLink::FromConfig() {
  RemoteLink link;
  link.round_trip = ConfigNumber("OMBA_REMOTE_ROUND_TRIP_MS", 50, 0, 60000) / 1000;
  link.bytes_per_second = ConfigNumber("OMBA_REMOTE_MB_PER_SECOND", 25, 0.001, 1e6) * 1e6;
  link.most_ranges = static_cast<int>(ConfigNumber("OMBA_REMOTE_MAX_RANGES", 256, 1, 1000));
  link.cache_bytes =
      static_cast<int64_t>(ConfigNumber("OMBA_REMOTE_CACHE_MB", 64, 0, 1 << 20) * (1 << 20));
  link.retries = static_cast<int>(ConfigNumber("GDAL_HTTP_MAX_RETRY", 0, 0, 100));
  link.retry_delay = ConfigNumber("GDAL_HTTP_RETRY_DELAY", 30, 0, 3600);
  return link;
}

std::vector<ByteRange> PlanRanges(std::vector<ByteRange> wanted, const RemoteLink& link) {
  std::sort(wanted.begin(), wanted.end(), [](const ByteRange& a, const ByteRange& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  const auto joined_gap = static_cast<int64_t>(kRangeCost * link.bytes_per_second);
  std::vector<ByteRange> joined;
  for (const ByteRange& r : wanted) {
    if (!joined.empty() && r.start - joined.back().end <= joined_gap) {
      joined.back().end = std::max(joined.back().end, r.end);
    } else {
      joined.push_back(r);
    }
  }
  const size_t n = joined.size();
  const size_t per_batch = static_cast<size_t>(std::max(1, link.most_ranges));
  // Within one batch a merged gap only adds bytes: the ranges go out
  // together, and a round trip is paid once whatever their number.
  if (n <= per_batch) return CutInPieces(joined, wanted, per_batch);
  std::vector<size_t> by_gap(n - 1);
  std::iota(by_gap.begin(), by_gap.end(), size_t{0});
  const auto gap = [&](size_t i) { return joined[i + 1].start - joined[i].end; };
  std::stable_sort(by_gap.begin(), by_gap.end(),
                   [&](size_t a, size_t b) { return gap(a) < gap(b); });
  // Each batch fewer saves a round trip and costs the smallest gaps that
  // must be merged for the ranges to fit in one batch less.
  size_t batches = (n + per_batch - 1) / per_batch;
  // A range's own cost is not counted here: GDAL sets up the requests of a
  // batch while the round trip goes on.
  const auto cost_of = [&](size_t b, double merged_bytes) {
    return static_cast<double>(b) * link.round_trip + merged_bytes / link.bytes_per_second;
  };
  double best = cost_of(batches, 0);
  size_t merges = 0;
  double merged_bytes = 0;
  size_t counted = 0;
  for (size_t b = batches - 1; b >= 1; --b) {
    const size_t needed = n - b * per_batch;
    for (; counted < needed; ++counted) merged_bytes += static_cast<double>(gap(by_gap[counted]));
    const double cost = cost_of(b, merged_bytes);
    if (cost < best) best = cost, merges = needed;
  }
  std::vector<bool> merge(n - 1, false);
  for (size_t k = 0; k < merges; ++k) merge[by_gap[k]] = true;
  std::vector<ByteRange> planned{joined[0]};
  for (size_t i = 1; i < n; ++i) {
    if (merge[i - 1]) {
      planned.back().end = joined[i].end;
    } else {
      planned.push_back(joined[i]);
    }
  }
  return CutInPieces(planned, wanted, per_batch);
}

}  // namespace omba::gdal
