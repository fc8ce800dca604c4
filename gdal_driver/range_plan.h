// The plan of byte ranges for rows over a network: which ranges to fetch,
// merged and cut where the cost model of the link says a read is quicker.
//
// - RemoteLink is the cost model's view of the link, from config options
//   (docs/remote.md names them and their defaults).
// - RangesInFlight bounds a batch's ranges by what the connections they
//   open cost.
// - PlanRanges merges the wanted ranges where the model says a merged range
//   is quicker than another one.
#ifndef OMBALIB_GDAL_DRIVER_RANGE_PLAN_H_
#define OMBALIB_GDAL_DRIVER_RANGE_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace omba::gdal {

// Config option `name` as a number within [lowest, highest]; `fallback`
// when it is not set or not a number.
double ConfigNumber(const char* name, double fallback, double lowest, double highest);

// What a batch of ranges costs: a round trip, then its bytes at the link's
// rate. At most `most_ranges` ranges go out in one batch, so that the
// connections they open stay well inside the default limit of open files.
// Each range in flight has a connection of its own (GDAL 3.6 multiplexes
// the requests of one batch over HTTP/2 only in part). A batch is shared
// among `lanes` threads (fetch_pool.h), each sending its share in one
// call; a connection a lane does not hold yet costs the client's setup of
// it, paid for each of the lane's connections in turn and on the lanes at
// once: 0.1 ms over plain HTTP, 25 ms over HTTPS, most of it Debian's
// libcurl (GnuTLS) loading the system's certificates again.
struct RemoteLink {
  double round_trip = 0.050;       // seconds: OMBA_REMOTE_ROUND_TRIP_MS
  double bytes_per_second = 25e6;  // OMBA_REMOTE_MB_PER_SECOND
  int most_ranges = 256;           // OMBA_REMOTE_MAX_RANGES
  int64_t cache_bytes = 64 << 20;  // OMBA_REMOTE_CACHE_MB, for the process
  int retries = 0;                 // GDAL_HTTP_MAX_RETRY
  double retry_delay = 30;         // seconds: GDAL_HTTP_RETRY_DELAY
  double connection_setup = 1e-4;  // seconds: OMBA_REMOTE_CONNECT_MS
  int connections_held = 1 << 20;  // by each lane: none of them costs
  int lanes = 1;                   // the threads that share a batch
  double timeout = 0;              // seconds, 0 for none: GDAL_HTTP_TIMEOUT

  // The options, for a file at `path` (its scheme decides the connections'
  // cost; none names plain HTTP).
  static RemoteLink FromConfig(const std::string& path = {});
};

// The client's own time to set up a connection, measured here through
// GDAL: views that opened 260 and 20 new connections against the same
// views on connections held (docs/remote.md).
inline constexpr double kTcpSetupMs = 0.1;
inline constexpr double kTlsSetupMs = 25;

// Where GDAL reaches `path`: the scheme, host and port of its URL
// ("https://bucket.s3.amazonaws.com:443" and the like); empty when it has
// none. Connections are kept, and reused, for each.
std::string ServerOf(const std::string& path);

// A half-open range of file offsets.
struct ByteRange {
  int64_t start = 0;
  int64_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// What a range costs beyond its bytes and its batch's round trip: GDAL sets
// up a request for each, about a quarter of a millisecond of the client's
// own time (measured over loopback with no delay: 1031 ranges took 0.27 s
// where their bytes took none). Two ranges whose gap takes less than that
// at the link's rate are fetched as one.
inline constexpr double kRangeCost = 0.25e-3;  // seconds

// A range this long or longer goes out in pieces of at least kPiece bytes,
// cut between rows, while the batch has room for them, at most kMorePieces
// more ranges in all: many links give each connection its own share of
// speed, and on one shared by all the pieces cost no more than their
// requests. Few, because GDAL keeps each connection a batch opened for the
// thread that opened it, and a thread per dataset reading whole blocks
// would otherwise keep most_ranges connections each.
inline constexpr int64_t kPiece = 256 * 1024;
inline constexpr size_t kMorePieces = 7;

// The most ranges a batch for `wanted` should have in flight: of
// most_ranges and fewer, the count whose plan costs least once the
// connections it opens beyond those held are counted. Over plain HTTP
// that is most_ranges all but always; over HTTPS a few, long ranges, or as
// many as the thread holds connections already.
int RangesInFlight(std::vector<ByteRange> wanted, const RemoteLink& link);

// The ranges to fetch for `wanted` (each a row's), sorted and merged:
// overlapping ones, and those whose gap costs less than a range, always;
// then, of the batches of most_ranges ranges that could bring them, the
// count whose round trips and merged gaps cost least, merging the smallest
// gaps to reach it; then the long ones cut in pieces (on connections held
// already, where a new one costs more than a piece's bytes).
std::vector<ByteRange> PlanRanges(std::vector<ByteRange> wanted, const RemoteLink& link);

}  // namespace omba::gdal

#endif  // OMBALIB_GDAL_DRIVER_RANGE_PLAN_H_
