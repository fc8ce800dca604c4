#include "range_plan.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace omba::gdal {
namespace {

// `planned` with each range of 2 kPiece or more cut between the rows of
// `wanted` (sorted) into pieces of kPiece or more, the longest first, while
// the last batch of `per_batch` ranges has room, kMorePieces at most, and
// only on connections held already where a new one costs more than a
// piece's bytes take. Pieces that would lie back to back overlap by a byte,
// or GDAL would join them into one request again.
std::vector<ByteRange> CutInPieces(const std::vector<ByteRange>& planned,
                                   const std::vector<ByteRange>& wanted, size_t per_batch,
                                   const RemoteLink& link) {
  if (planned.empty()) return planned;
  const size_t in_last_batch = (planned.size() - 1) % per_batch + 1;
  size_t room = std::min(per_batch - in_last_batch, kMorePieces);
  if (link.connection_setup > static_cast<double>(kPiece) / link.bytes_per_second) {
    const auto held = static_cast<size_t>(std::max(0, link.connections_held)) *
                      static_cast<size_t>(std::max(1, link.lanes));
    room = std::min(room, held > in_last_batch ? held - in_last_batch : 0);
  }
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

void Sort(std::vector<ByteRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
}

// `wanted` (sorted) with overlapping ranges and those whose gap costs less
// than a range merged.
std::vector<ByteRange> Joined(const std::vector<ByteRange>& wanted, const RemoteLink& link) {
  const auto joined_gap = static_cast<int64_t>(kRangeCost * link.bytes_per_second);
  std::vector<ByteRange> joined;
  for (const ByteRange& r : wanted) {
    if (!joined.empty() && r.start - joined.back().end <= joined_gap) {
      joined.back().end = std::max(joined.back().end, r.end);
    } else {
      joined.push_back(r);
    }
  }
  return joined;
}

// The gaps between `joined`'s ranges (gap i lies after range i), smallest
// first.
std::vector<size_t> GapsBySize(const std::vector<ByteRange>& joined) {
  if (joined.size() < 2) return {};
  std::vector<size_t> by_gap(joined.size() - 1);
  std::iota(by_gap.begin(), by_gap.end(), size_t{0});
  const auto gap = [&](size_t i) { return joined[i + 1].start - joined[i].end; };
  std::stable_sort(by_gap.begin(), by_gap.end(),
                   [&](size_t a, size_t b) { return gap(a) < gap(b); });
  return by_gap;
}

// Of the batches of `per_batch` ranges that could bring `joined`, the
// count whose round trips and merged gaps cost least: how many of the
// smallest gaps it merges, and what it costs.
struct Batching {
  size_t merges = 0;
  double cost = 0;
};

Batching CheapestBatching(const std::vector<ByteRange>& joined, const std::vector<size_t>& by_gap,
                          size_t per_batch, const RemoteLink& link) {
  const size_t n = joined.size();
  // A range's own cost is not counted here: GDAL sets up the requests of a
  // batch while the round trip goes on.
  const auto cost_of = [&](size_t b, double merged_bytes) {
    return static_cast<double>(b) * link.round_trip + merged_bytes / link.bytes_per_second;
  };
  // Within one batch a merged gap only adds bytes: the ranges go out
  // together, and a round trip is paid once whatever their number.
  if (n <= per_batch) return {0, cost_of(n == 0 ? 0 : 1, 0)};
  // Each batch fewer saves a round trip and costs the smallest gaps that
  // must be merged for the ranges to fit in one batch less.
  const size_t batches = (n + per_batch - 1) / per_batch;
  Batching best{0, cost_of(batches, 0)};
  double merged_bytes = 0;
  size_t counted = 0;
  for (size_t b = batches - 1; b >= 1; --b) {
    const size_t needed = n - b * per_batch;
    for (; counted < needed; ++counted) {
      const size_t i = by_gap[counted];
      merged_bytes += static_cast<double>(joined[i + 1].start - joined[i].end);
    }
    const double cost = cost_of(b, merged_bytes);
    if (cost < best.cost) best = {needed, cost};
  }
  return best;
}

// What opening the connections for `in_flight` ranges costs beyond those
// held: the client's setup of each, one after the other on a lane, the
// lanes at once; the ranges are shared among as many lanes as have one,
// the first ones a range more. Their handshakes' round trips go on at
// once, for a batch that opens few or many: they weigh on no choice of the
// plan.
double ConnectionsCost(size_t in_flight, const RemoteLink& link) {
  const auto held = static_cast<size_t>(std::max(0, link.connections_held));
  const size_t lanes = std::min(in_flight, static_cast<size_t>(std::max(1, link.lanes)));
  const size_t on_first = lanes == 0 ? 0 : (in_flight + lanes - 1) / lanes;
  return on_first <= held ? 0 : static_cast<double>(on_first - held) * link.connection_setup;
}

}  // namespace

std::string ServerOf(const std::string& path) {
  const char* url = path.empty() ? nullptr : VSIGetActualURL(path.c_str());
  if (url == nullptr) return {};
  const std::string whole(url);
  const size_t scheme = whole.find("://");
  if (scheme == std::string::npos) return {};
  return whole.substr(0, whole.find('/', scheme + 3));
}

double ConfigNumber(const char* name, double fallback, double lowest, double highest) {
  const char* value = CPLGetConfigOption(name, nullptr);
  if (value == nullptr) return fallback;
  const double number = CPLAtof(value);
  return std::isfinite(number) ? std::clamp(number, lowest, highest) : fallback;
}

RemoteLink RemoteLink::FromConfig(const std::string& path) {
  RemoteLink link;
  const bool tls = STARTS_WITH_CI(ServerOf(path).c_str(), "https://");
  link.connection_setup =
      ConfigNumber("OMBA_REMOTE_CONNECT_MS", tls ? kTlsSetupMs : kTcpSetupMs, 0, 60000) / 1000;
  link.round_trip = ConfigNumber("OMBA_REMOTE_ROUND_TRIP_MS", 50, 0, 60000) / 1000;
  link.bytes_per_second = ConfigNumber("OMBA_REMOTE_MB_PER_SECOND", 25, 0.001, 1e6) * 1e6;
  link.most_ranges = static_cast<int>(ConfigNumber("OMBA_REMOTE_MAX_RANGES", 256, 1, 1000));
  link.cache_bytes =
      static_cast<int64_t>(ConfigNumber("OMBA_REMOTE_CACHE_MB", 64, 0, 1 << 20) * (1 << 20));
  link.retries = static_cast<int>(ConfigNumber("GDAL_HTTP_MAX_RETRY", 0, 0, 100));
  link.retry_delay = ConfigNumber("GDAL_HTTP_RETRY_DELAY", 30, 0, 3600);
  link.timeout = ConfigNumber("GDAL_HTTP_TIMEOUT", 0, 0, 86400);
  return link;
}

int RangesInFlight(std::vector<ByteRange> wanted, const RemoteLink& link) {
  const int most = std::max(1, link.most_ranges);
  Sort(wanted);
  const std::vector<ByteRange> joined = Joined(wanted, link);
  if (joined.empty()) return most;
  const std::vector<size_t> by_gap = GapsBySize(joined);
  // Powers of two below the cap, the cap, and the connections held: the
  // cost of a count between two of them lies between theirs but for its
  // connections, which the held count and the smaller power bound.
  std::vector<int> counts{most};
  const int64_t held = int64_t{std::max(0, link.connections_held)} * std::max(1, link.lanes);
  if (held > 0 && held < most) counts.push_back(static_cast<int>(held));
  for (int k = 1; k < most; k *= 2) counts.push_back(k);
  std::sort(counts.begin(), counts.end(), std::greater<>());
  int best = most;
  double least = std::numeric_limits<double>::infinity();
  for (const int k : counts) {  // the most ranges first: a tie keeps more in flight
    const auto per_batch = static_cast<size_t>(k);
    const Batching b = CheapestBatching(joined, by_gap, per_batch, link);
    const double cost =
        b.cost + ConnectionsCost(std::min(per_batch, joined.size() - b.merges), link);
    if (cost < least) least = cost, best = k;
  }
  return best;
}

std::vector<ByteRange> PlanRanges(std::vector<ByteRange> wanted, const RemoteLink& link) {
  Sort(wanted);
  const std::vector<ByteRange> joined = Joined(wanted, link);
  const size_t n = joined.size();
  const size_t per_batch = static_cast<size_t>(std::max(1, link.most_ranges));
  if (n <= per_batch) return CutInPieces(joined, wanted, per_batch, link);
  const std::vector<size_t> by_gap = GapsBySize(joined);
  const size_t merges = CheapestBatching(joined, by_gap, per_batch, link).merges;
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
  return CutInPieces(planned, wanted, per_batch, link);
}

}  // namespace omba::gdal
