#include "remote_file.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_multiproc.h>
#include <cpl_string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <optional>
#include <utility>

#include "connection_budget.h"
#include "fetch_pool.h"

namespace omba::gdal {

bool IsRemote(const std::string& path) {
  return STARTS_WITH(path.c_str(), "/vsi") && VSIHasOptimizedReadMultiRange(path.c_str()) != 0;
}

RemoteFile::RemoteFile(VSILFILE* fp, std::string path, std::span<const uint8_t> start)
    : fp_(fp), path_(std::move(path)), server_(ServerOf(path_)) {
  if (!start.empty()) {
    first_ = {0, std::make_shared<const std::vector<uint8_t>>(start.begin(), start.end())};
  }
  const auto chunk = static_cast<size_t>(
      ConfigNumber("CPL_VSIL_CURL_CHUNK_SIZE", 16384, 0, 10 << 20) / 1024 * 1024);
  if (fp_ != nullptr && chunk > start.size() && VSIFSeekL(fp_, 0, SEEK_SET) == 0) {
    auto bytes = std::make_shared<std::vector<uint8_t>>(chunk);
    bytes->resize(VSIFReadL(bytes->data(), 1, chunk, fp_));
    if (bytes->size() > start.size()) first_ = {0, std::move(bytes)};
  }
}

RemoteFile::~RemoteFile() {
  CloseLanes();
  MutexLock lock(mu_);
  if (fp_ != nullptr) VSIFCloseL(fp_);
}

const Extent* RemoteFile::CachedExtent(int64_t from, int64_t to) const {
  if (first_.Holds(from, to)) return &first_;
  if (whole_.Holds(from, to)) return &whole_;
  // No extent pinned lies inside another, so their ends rise with their
  // starts: the last that starts in time reaches furthest.
  auto it = std::upper_bound(pinned_.begin(), pinned_.end(), from,
                             [](int64_t at, const Extent& e) { return at < e.start; });
  if (it != pinned_.begin() && std::prev(it)->Holds(from, to)) return &*std::prev(it);
  return nullptr;
}

bool RemoteFile::Cached(int64_t from, int64_t to) const {
  return CachedExtent(from, to) != nullptr;
}

omba::Status RemoteFile::Read(int64_t offset, int32_t n, uint8_t* dst, int32_t* got) {
  *got = 0;
  if (n <= 0) return omba::Status::Ok();
  if (const Extent* e = CachedExtent(offset, offset + n)) {
    std::memcpy(dst, e->bytes->data() + (offset - e->start), static_cast<size_t>(n));
    *got = n;
    return omba::Status::Ok();
  }
  MutexLock lock(mu_);
  if (fp_ == nullptr) return omba::Status::Invalid(path_ + " is closed");
  if (offset < 0 || VSIFSeekL(fp_, static_cast<vsi_l_offset>(offset), SEEK_SET) != 0) {
    return omba::Status::IoError("cannot seek to offset " + std::to_string(offset) + " of " + path_,
                                 0);
  }
  // A read that comes up short ends the file there, as the core expects,
  // unless the file goes on: then the network failed, which is no end of
  // the file nor a fault of its bytes.
  CPLErrorReset();
  CPLPushErrorHandler(CPLQuietErrorHandler);
  *got = static_cast<int32_t>(VSIFReadL(dst, 1, static_cast<size_t>(n), fp_));
  CPLPopErrorHandler();
  if (*got < n && size_ >= 0 && offset + *got < size_) {
    const char* why = CPLGetLastErrorMsg();
    return omba::Status::IoError(
        "cannot read bytes " + std::to_string(offset + *got) + " to " +
            std::to_string(std::min<int64_t>(offset + n, size_)) + " of " + path_ +
            (why[0] != '\0' ? std::string(": ") + why : std::string(": the network read failed")),
        0);
  }
  return omba::Status::Ok();
}

omba::Status RemoteFile::Size(int64_t* size) {
  MutexLock lock(mu_);
  if (fp_ == nullptr) return omba::Status::Invalid(path_ + " is closed");
  if (size_ < 0) {
    if (VSIFSeekL(fp_, 0, SEEK_END) != 0) {
      return omba::Status::IoError("cannot find the size of " + path_, 0);
    }
    size_ = static_cast<int64_t>(VSIFTellL(fp_));
  }
  *size = size_;
  return omba::Status::Ok();
}

omba::Status RemoteFile::Close() {
  CloseLanes();
  MutexLock lock(mu_);
  if (fp_ == nullptr) return omba::Status::Ok();
  VSILFILE* closing = std::exchange(fp_, nullptr);
  if (VSIFCloseL(closing) != 0) return omba::Status::IoError("cannot close " + path_, 0);
  return omba::Status::Ok();
}

std::string RemoteFile::CacheKey() {
  MutexLock lock(mu_);
  if (!cache_key_.empty()) return cache_key_;
  // The size and Last-Modified that GDAL took from the server when it
  // opened the file: a replaced file has another. Where the server gives
  // no date, the bytes are this file object's alone.
  VSIStatBufL stat;
  std::string identity;
  if (VSIStatL(path_.c_str(), &stat) == 0 && stat.st_mtime > 0) {
    identity = std::to_string(stat.st_size) + '@' + std::to_string(stat.st_mtime);
  } else {
    static std::atomic<uint64_t> opened{0};
    identity = "open " + std::to_string(++opened);
  }
  cache_key_ = path_ + '\n' + identity;
  return cache_key_;
}

void RemoteFile::Pin(std::vector<Extent> extents) {
  // Those inside another go: what they hold, it holds.
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
    return a.start != b.start ? a.start < b.start : a.end() > b.end();
  });
  pinned_.clear();
  for (Extent& e : extents) {
    if (pinned_.empty() || e.end() > pinned_.back().end()) pinned_.push_back(std::move(e));
  }
}

namespace {

// The failures GDAL reports while a batch goes out, one message for each
// request that failed, kept for the batch's outcome rather than shown.
class FailureMessages {
 public:
  FailureMessages() { CPLPushErrorHandlerEx(&FailureMessages::Keep, this); }
  ~FailureMessages() { CPLPopErrorHandler(); }
  FailureMessages(const FailureMessages&) = delete;
  FailureMessages& operator=(const FailureMessages&) = delete;

  const std::vector<std::string>& messages() const { return messages_; }

 private:
  static void CPL_STDCALL Keep(CPLErr level, CPLErrorNum /*number*/, const char* message) {
    auto* self = static_cast<FailureMessages*>(CPLGetErrorHandlerUserData());
    if (level >= CE_Failure && message != nullptr) self->messages_.emplace_back(message);
  }
  std::vector<std::string> messages_;
};

// A request of a batch that failed: the first byte it asked for and the
// status of the answer (0 when none came: a reset, a timeout).
struct FailedRequest {
  int64_t start = 0;
  int status = 0;
  std::string reason;
};

// GDAL names each failed request of a batch "Request for A-B failed with
// response_code=N".
std::optional<FailedRequest> ParseFailure(const std::string& message) {
  long long first = 0;
  long long last = 0;
  long status = 0;
  if (std::sscanf(message.c_str(), "Request for %lld-%lld failed with response_code=%ld", &first,
                  &last, &status) != 3) {
    return std::nullopt;
  }
  return FailedRequest{first, static_cast<int>(status), message};
}

// Whether another attempt may get what this answer did not: no answer (a
// reset, a timeout), a body shorter than its range, 408, 429 and the
// statuses of a server busy or between restarts. Any other status is the
// server's last word.
bool IsTransient(int status) {
  return status == 0 || status == 206 || status == 408 || status == 429 || status == 500 ||
         (status >= 502 && status <= 504);
}

// What an answer was, in words for a message.
std::string Reason(const FailedRequest& failure) {
  if (failure.status == 0) return "no answer (the connection was reset or timed out)";
  if (failure.status == 206) return "an answer shorter than the range asked for";
  return "status " + std::to_string(failure.status);
}

// The largest file read whole from a server that ignores byte ranges.
constexpr int64_t kLargestWholeFile = int64_t{256} << 20;

}  // namespace

namespace {

// The call limit each server's views last left, for as long as it is short,
// and the ranges it has answered since one last failed.
class ServerCallLimits {
 public:
  struct Limit {
    size_t most = 0;  // ranges a call, 0 for none
    size_t calm = 0;  // ranges answered since the last lost
  };
  static ServerCallLimits& Shared() {
    static ServerCallLimits* const limits = new ServerCallLimits;  // never destroyed
    return *limits;
  }
  Limit Get(const std::string& server) {
    MutexLock lock(mu_);
    const auto it = limits_.find(server);
    return it == limits_.end() ? Limit{} : it->second;
  }
  void Set(const std::string& server, Limit limit) {
    MutexLock lock(mu_);
    if (limit.most == 0) {
      limits_.erase(server);
    } else {
      limits_[server] = limit;
    }
  }

 private:
  Mutex mu_;
  std::map<std::string, Limit> limits_ GUARDED_BY(mu_);
};

// The ranges a call has once its server lost some: few, so that a fault
// costs a range or two besides its own; the lanes send many such calls at
// once.
constexpr size_t kRangesAfterLoss = 4;
// The ranges a server answers with none failed before its calls grow
// again, a range a call each time: at 1 % of requests failing that is rare.
constexpr size_t kCalmRanges = 512;
// The times a fetch may renew a lane whose call got no answer at all, and
// the longest such a call may have waited, without a timeout.
constexpr int kRenewalsAFetch = 2;
constexpr double kStaleSeconds = 5;

}  // namespace

RetryBudget::RetryBudget(const RemoteLink& link, std::string server)
    : link_(link), server_(std::move(server)) {
  if (!server_.empty()) {
    const ServerCallLimits::Limit kept = ServerCallLimits::Shared().Get(server_);
    call_limit_ = kept.most;
    calm_ = kept.calm;
  }
}

void RetryBudget::Keep() {
  if (!server_.empty()) ServerCallLimits::Shared().Set(server_, {call_limit_, calm_});
}

bool RetryBudget::Allows(double wait) {
  const auto now = std::chrono::steady_clock::now();
  if (!started_) {
    started_ = true;
    // Every attempt may take the whole timeout, and each wait at most
    // two and a half times the one before.
    double waits = 0;
    for (int k = 0; k < link_.retries; ++k) waits += link_.retry_delay * std::pow(2.5, k);
    limit_ = link_.timeout > 0 ? (link_.retries + 1) * link_.timeout + waits : -1;
    first_failure_ = now;
  }
  const double spent = std::chrono::duration<double>(now - first_failure_).count();
  return limit_ < 0 || spent + wait <= limit_;
}

size_t RetryBudget::CallLimit(size_t ranges) const {
  return call_limit_ == 0 ? ranges : std::min(ranges, call_limit_);
}

void RetryBudget::Lost(size_t sent) {
  call_limit_ = std::clamp<size_t>(sent / 2, 1, kRangesAfterLoss);
  calm_ = 0;
  Keep();
}

void RetryBudget::Failed() {
  if (call_limit_ == 0) return;
  calm_ = 0;
  Keep();
}

void RetryBudget::Clean(size_t sent) {
  if (call_limit_ == 0) return;
  calm_ += sent;
  if (calm_ < kCalmRanges) return Keep();
  // A limit of a whole batch is no limit.
  if (++call_limit_ >= static_cast<size_t>(std::max(1, link_.most_ranges))) call_limit_ = 0;
  Keep();
}

namespace {

// One call of a round of a fetch: the ranges it sends (by their place in
// the fetch), and what came back.
struct Call {
  std::vector<size_t> ranges;
  bool retry = false;  // a range that failed, sent again on its own
  int lane = -1;       // the lane it went on; -1 for the calling thread
  VSILFILE* fp = nullptr;
  int result = -1;
  bool unsent = false;  // left by its lane after a call of the round failed
  std::vector<FailedRequest> failures;
  std::string unnamed;  // a failure GDAL gave no range for
  double seconds = 0;   // how long it took
};

// Sends `call` with one VSIFReadMultiRangeL on `fp`, its failures kept.
void Send(VSILFILE* fp, std::span<const ByteRange> ranges,
          const std::vector<std::shared_ptr<std::vector<uint8_t>>>& buffers, Call& call) {
  std::vector<void*> data;
  std::vector<vsi_l_offset> offsets;
  std::vector<size_t> sizes;
  for (size_t i : call.ranges) {
    data.push_back(buffers[i]->data());
    offsets.push_back(static_cast<vsi_l_offset>(ranges[i].start));
    sizes.push_back(buffers[i]->size());
  }
  // GDAL reads a single range as a plain read, whose read-ahead brings up
  // to 256 KB more than asked; as two halves that lie back to back it goes
  // out as the one range asked for.
  if (call.ranges.size() == 1 && sizes[0] >= 2) {
    const size_t half = sizes[0] / 2;
    data.push_back(static_cast<uint8_t*>(data[0]) + half);
    offsets.push_back(offsets[0] + half);
    sizes.push_back(sizes[0] - half);
    sizes[0] = half;
  }
  FailureMessages messages;
  const auto start = std::chrono::steady_clock::now();
  call.result = VSIFReadMultiRangeL(static_cast<int>(data.size()), data.data(), offsets.data(),
                                    sizes.data(), fp);
  call.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const std::string& m : messages.messages()) {
    if (std::optional<FailedRequest> f = ParseFailure(m)) {
      call.failures.push_back(std::move(*f));
    } else {
      call.unnamed = m;
    }
  }
}

}  // namespace

VSILFILE* RemoteFile::LaneHandle(int lane) {
  MutexLock lock(lanes_mu_);
  VSILFILE*& fp = lane_handles_[lane];
  // GDAL knows the file from the open: this costs no request.
  if (fp == nullptr) fp = VSIFOpenL(path_.c_str(), "rb");
  return fp;
}

void RemoteFile::CloseLanes() {
  MutexLock lock(lanes_mu_);
  for (auto& [lane, fp] : lane_handles_) {
    if (fp != nullptr) VSIFCloseL(fp);
  }
  lane_handles_.clear();
}

omba::Status RemoteFile::Fetch(std::span<const ByteRange> ranges, const RemoteLink& link,
                               std::vector<Extent>* fetched, RetryBudget* budget) {
  using Clock = std::chrono::steady_clock;
  const size_t n = ranges.size();
  std::vector<std::shared_ptr<std::vector<uint8_t>>> buffers(n);
  for (size_t i = 0; i < n; ++i) {
    buffers[i] = std::make_shared<std::vector<uint8_t>>(
        static_cast<size_t>(ranges[i].end - ranges[i].start));
  }
  RetryBudget own(link);
  if (budget == nullptr) budget = &own;
  FetchPool& pool = FetchPool::Shared();
  const int lanes = pool.lanes();
  // Each range's failed attempts, the wait before its next one, and when
  // that wait ends.
  std::vector<int> attempts(n, 0);
  std::vector<double> wait(n, link.retry_delay);
  std::vector<Clock::time_point> ready(n, Clock::now());
  std::vector<int> last_lane(n, 0);
  // The fetch goes in rounds of calls, a share of the ranges left on each
  // lane. GDAL fills the ranges of a call in order up to its first failed
  // request and drops the rest: so a range that failed goes out again on
  // its own once its wait is over, and the others left go out in calls of
  // the server's call limit (RetryBudget::CallLimit).
  std::vector<size_t> rest(n);
  std::iota(rest.begin(), rest.end(), size_t{0});
  std::vector<size_t> waiting;
  // How often each lane was renewed in this fetch (FetchPool::Renew).
  std::vector<int> renewed(static_cast<size_t>(std::max(0, lanes)), 0);
  while (!rest.empty() || !waiting.empty()) {
    if (std::optional<Extent> whole = WholeFile()) {
      for (std::vector<size_t>* left : {&rest, &waiting}) {
        for (size_t i : *left) {
          if (ranges[i].start < 0 || ranges[i].end > whole->end()) {
            return omba::Status::IoError("cannot read bytes " + std::to_string(ranges[i].start) +
                                             " to " + std::to_string(ranges[i].end) + " of " +
                                             path_ + ": they lie past the end of the file (" +
                                             std::to_string(whole->end()) + " bytes)",
                                         0);
          }
          std::memcpy(buffers[i]->data(), whole->bytes->data() + ranges[i].start,
                      buffers[i]->size());
        }
      }
      break;
    }
    std::vector<Call> calls;
    const Clock::time_point now = Clock::now();
    // A range that failed twice goes out alone in a round of its own, once
    // its wait is over, with nothing else on the way, and at once again
    // when it fails: a server that fails every n-th request cannot then
    // fail it every time.
    const auto twice =
        std::find_if(waiting.begin(), waiting.end(), [&](size_t i) { return attempts[i] >= 2; });
    const bool alone = twice != waiting.end();
    if (alone) {
      if (ready[*twice] > now) CPLSleep(std::chrono::duration<double>(ready[*twice] - now).count());
      Call& call = calls.emplace_back();
      call.ranges = {*twice};
      call.retry = true;
      waiting.erase(twice);
    }
    // Otherwise the ranges whose wait is over first, shared among the
    // lanes, each in a call of its own where there are few; then the others
    // left, in calls of the call limit and of a lane's share of the ranges
    // in flight at most, dealt to the lanes in turn. Each lane sends its
    // calls one after another, each as soon as the one before is back, and
    // none once a call of the round failed: the budget then looks at the
    // failure before anything more is sent.
    const size_t shares = static_cast<size_t>(std::max(1, lanes));
    std::vector<size_t> due;
    for (auto it = waiting.begin(); it != waiting.end() && !alone;) {
      if (ready[*it] <= now) {
        due.push_back(*it);
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
    std::sort(due.begin(), due.end());
    const auto share = [&](std::vector<size_t>& from, size_t each, size_t most_calls, bool retry) {
      size_t k = 0;
      for (; k < from.size() && calls.size() < most_calls; k += each) {
        Call& call = calls.emplace_back();
        const auto first = from.begin() + static_cast<ptrdiff_t>(k);
        call.ranges.assign(first, first + static_cast<ptrdiff_t>(std::min(each, from.size() - k)));
        call.retry = retry;
      }
      from.erase(from.begin(), from.begin() + static_cast<ptrdiff_t>(std::min(k, from.size())));
    };
    if (!due.empty()) share(due, (due.size() + shares - 1) / shares, shares, true);
    if (!rest.empty() && !alone && calls.size() < shares) {
      const size_t lanes_left = shares - calls.size();
      const size_t in_flight = static_cast<size_t>(std::max(1, link.most_ranges));
      const size_t each = std::max<size_t>(
          1, std::min({budget->CallLimit(rest.size()), (in_flight + shares - 1) / shares,
                       (rest.size() + lanes_left - 1) / lanes_left}));
      share(rest, each, lanes > 0 ? rest.size() + calls.size() : shares, false);
    }
    if (calls.empty()) {
      Clock::time_point soonest = ready[waiting.front()];
      for (size_t i : waiting) soonest = std::min(soonest, ready[i]);
      CPLSleep(std::chrono::duration<double>(soonest - now).count());
      continue;
    }
    {
      // Each call on a lane of its own where there are enough, with the
      // calling thread's own config options; the file's own handle, here,
      // where there is no lane or the lane cannot open the file.
      char** options = lanes > 0 ? CPLGetThreadLocalConfigOptions() : nullptr;
      LaneJobs jobs;
      // The calls of each lane, in the order it sends them.
      std::vector<std::vector<Call*>> on_lane(static_cast<size_t>(std::max(1, lanes)));
      for (size_t c = 0; c < calls.size(); ++c) {
        Call& call = calls[c];
        if (lanes == 0) break;
        // A range sent alone goes on the lane that sent it last, whose
        // connection to that server answered it last: a server that fails
        // every n-th request on a connection then cannot fail it each time.
        call.lane =
            alone ? last_lane[call.ranges[0]] : static_cast<int>(c % static_cast<size_t>(lanes));
        call.fp = LaneHandle(call.lane);
        if (call.fp == nullptr) {
          call.lane = -1;
          continue;
        }
        on_lane[static_cast<size_t>(call.lane)].push_back(&call);
      }
      // Once a call has failed no lane sends another: those left go out in
      // a later round, after the budget has seen the failure.
      std::atomic<bool> failed{false};
      for (size_t lane = 0; lane < on_lane.size(); ++lane) {
        if (on_lane[lane].empty()) continue;
        pool.Run(jobs, static_cast<int>(lane), [&, lane, options](int /*lane*/) {
          if (options != nullptr) CPLSetThreadLocalConfigOptions(options);
          for (Call* call : on_lane[lane]) {
            if (failed.load()) {
              call->unsent = true;
              continue;
            }
            Send(call->fp, ranges, buffers, *call);
            if (call->result != 0) failed.store(true);
          }
          if (options != nullptr) CPLSetThreadLocalConfigOptions(nullptr);
        });
      }
      for (Call& call : calls) {
        if (call.lane >= 0) continue;
        MutexLock lock(mu_);
        if (fp_ == nullptr) {
          jobs.Wait();
          CSLDestroy(options);
          return omba::Status::Invalid(path_ + " is closed");
        }
        Send(fp_, ranges, buffers, call);
      }
      jobs.Wait();
      CSLDestroy(options);
    }
    std::vector<int> renew;
    for (Call& call : calls) {
      const size_t count = call.ranges.size();
      if (call.unsent) {
        std::vector<size_t>& back = call.retry ? waiting : rest;
        back.insert(back.end(), call.ranges.begin(), call.ranges.end());
        continue;
      }
      pool.Held(call.lane, server_, static_cast<int>(count));
      if (call.result == 0) {
        if (!call.retry) budget->Clean(count);
        continue;
      }
      for (size_t i : call.ranges) last_lane[i] = std::max(0, call.lane);
      std::vector<FailedRequest>& failures = call.failures;
      const auto failure_of = [&](size_t i) {
        return std::find_if(failures.begin(), failures.end(),
                            [&](const FailedRequest& f) { return f.start == ranges[i].start; });
      };
      // A failure GDAL named no range of the call for is the first range's.
      if (std::none_of(call.ranges.begin(), call.ranges.end(),
                       [&](size_t i) { return failure_of(i) != failures.end(); })) {
        const int status = failures.empty() ? 0 : failures.front().status;
        std::string reason = failures.empty() ? call.unnamed : failures.front().reason;
        failures.assign(1, {ranges[call.ranges[0]].start, status, std::move(reason)});
      }
      if (std::any_of(failures.begin(), failures.end(),
                      [](const FailedRequest& f) { return f.status == 200; })) {
        if (!WholeFile()) {
          omba::Status s = ReadWhole();
          if (!s.ok()) return s;
        }
        rest.insert(rest.end(), call.ranges.begin(), call.ranges.end());
        continue;
      }
      size_t filled = 0;
      while (filled < count && failure_of(call.ranges[filled]) == failures.end()) ++filled;
      // A call that got no answer at all on a lane kept from before may
      // have gone over connections the server closed while the lane kept
      // them, which libcurl can take for open: over TLS it then sends the
      // request and soon gets nothing. Its ranges go out again at once on a
      // new lane, with connections of its own, as no attempt of theirs. A
      // lane is renewed twice a fetch at most (a long fetch may outlast the
      // server's patience with a lane's new connections too), so a server
      // that answers nothing fails the fetch as before, two rounds later;
      // and a call that waited long for nothing (a stall: half the timeout,
      // or kStaleSeconds without one) was answered by the server itself.
      const double quick = link.timeout > 0 ? link.timeout / 2 : kStaleSeconds;
      const bool stale = call.lane >= 0 && static_cast<size_t>(call.lane) < renewed.size() &&
                         renewed[static_cast<size_t>(call.lane)] < kRenewalsAFetch &&
                         call.seconds < quick &&
                         std::all_of(failures.begin(), failures.end(),
                                     [](const FailedRequest& f) { return f.status == 0; });
      if (stale) {
        CPLDebug("OMBA", "%s: no answer on lane %d's kept connections; the lane is renewed",
                 path_.c_str(), call.lane);
        ++renewed[static_cast<size_t>(call.lane)];
        renew.push_back(call.lane);
        rest.insert(rest.end(), call.ranges.begin() + static_cast<ptrdiff_t>(filled),
                    call.ranges.end());
        // The server's calls go out short all the same: a server that
        // resets connections loses the ranges behind each reset.
        const bool dropped =
            std::any_of(call.ranges.begin() + static_cast<ptrdiff_t>(filled), call.ranges.end(),
                        [&](size_t i) { return failure_of(i) == failures.end(); });
        if (!call.retry && dropped) {
          budget->Lost(count);
        } else {
          budget->Failed();
        }
        continue;
      }
      bool lost = false;
      for (size_t k = filled; k < count; ++k) {
        const size_t i = call.ranges[k];
        const auto f = failure_of(i);
        if (f == failures.end()) {
          lost = true;
          rest.push_back(i);
          continue;
        }
        const std::string bytes = "bytes " + std::to_string(ranges[i].start) + " to " +
                                  std::to_string(ranges[i].end) + " of " + path_;
        if (!IsTransient(f->status)) {
          return omba::Status::IoError(
              "cannot read " + bytes + ": the server answered " + Reason(*f), 0);
        }
        if (++attempts[i] > link.retries) {
          return omba::Status::IoError(
              "cannot read " + bytes + " after " + std::to_string(attempts[i]) +
                  (attempts[i] == 1 ? " attempt" : " attempts") + ": the last got " + Reason(*f),
              0);
        }
        if (!budget->Allows(wait[i])) {
          return omba::Status::IoError("cannot read " + bytes + ": the server failed for " +
                                           "longer than its retries allow; the last attempt got " +
                                           Reason(*f),
                                       0);
        }
        CPLDebug("OMBA", "%s: %s failed (%s); asked again in %.2f s", path_.c_str(), bytes.c_str(),
                 f->reason.c_str(), wait[i]);
        ready[i] = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(wait[i]));
        // As GDAL's own reads: twice the wait before, and up to a quarter more.
        wait[i] *= 2 + 0.5 * static_cast<double>(std::rand()) / RAND_MAX;
        if (alone) {
          waiting.insert(waiting.begin(), i);
        } else {
          waiting.push_back(i);
        }
      }
      if (!call.retry && lost) {
        budget->Lost(count);
      } else {
        budget->Failed();
      }
    }
    for (int lane : renew) pool.Renew(lane);
    std::sort(rest.begin(), rest.end());
  }
  for (size_t i = 0; i < n; ++i) fetched->push_back({ranges[i].start, std::move(buffers[i])});
  return omba::Status::Ok();
}

std::optional<Extent> RemoteFile::WholeFile() const {
  if (whole_.bytes) return whole_;
  return std::nullopt;
}

omba::Status RemoteFile::ReadWhole() {
  int64_t size = -1;
  omba::Status s = Size(&size);
  if (!s.ok()) return s;
  if (size > kLargestWholeFile) {
    return omba::Status::IoError("cannot read " + path_ +
                                     ": its server ignores byte ranges, and the file is too "
                                     "large to read whole (" +
                                     std::to_string(size) + " bytes)",
                                 0);
  }
  // GDAL's plain read of the whole file takes the server's whole answer.
  auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(size));
  size_t got = 0;
  {
    MutexLock lock(mu_);
    if (fp_ == nullptr) return omba::Status::Invalid(path_ + " is closed");
    CPLPushErrorHandler(CPLQuietErrorHandler);
    if (VSIFSeekL(fp_, 0, SEEK_SET) == 0) got = VSIFReadL(bytes->data(), 1, bytes->size(), fp_);
    CPLPopErrorHandler();
  }
  if (got != bytes->size()) {
    return omba::Status::IoError("cannot read " + path_ +
                                     ": its server ignores byte ranges, and the whole file did "
                                     "not come",
                                 0);
  }
  CPLError(CE_Warning, CPLE_AppDefined,
           "%s: the server ignores byte ranges; the whole file (%lld bytes) is read once and "
           "kept in memory",
           path_.c_str(), static_cast<long long>(size));
  whole_ = {0, std::move(bytes)};
  return omba::Status::Ok();
}

// --- The row loop's source -----------------------------------------------------

RemoteRows::RemoteRows(RemoteFile& file, const omba::RowIndex& index, int32_t first_row,
                       RowByteCache& cache)
    : file_(file),
      index_(index),
      first_row_(first_row),
      cache_(cache),
      server_(ServerOf(file.path())),
      link_(RemoteLink::FromConfig(file.path())),
      budget_(link_, server_) {}

ByteRange RemoteRows::RangeOf(int32_t row) const {
  const int32_t i = std::clamp(row - first_row_, 0, index_.rows() - 1);
  return {index_.ReadStart(i), index_.RowEnd(i)};  // as the reader reads it
}

omba::Status RemoteRows::Fetch(std::span<const int32_t> rows, size_t* fetched) {
  cache_.SetCapacity(link_.cache_bytes);
  const std::string key = file_.CacheKey();
  // The plan is the one an empty cache would have: the rows the cache holds
  // only spare the ranges that hold nothing else, and trim the others, so
  // that the cache never costs a request or a round trip.
  std::vector<Extent> pinned;
  std::vector<ByteRange> range(rows.size());
  std::vector<bool> kept(rows.size(), false);
  std::vector<bool> cached(rows.size(), false);
  std::vector<ByteRange> wanted;
  bool missing = false;
  for (size_t k = 0; k < rows.size(); ++k) {
    range[k] = RangeOf(rows[k]);
    if (file_.Kept(range[k].start, range[k].end)) {
      kept[k] = true;
      continue;
    }
    wanted.push_back(range[k]);
    if (std::optional<Extent> e = cache_.Find(key, range[k].start, range[k].end)) {
      pinned.push_back(std::move(*e));
      cached[k] = true;
    } else {
      missing = true;
    }
  }
  if (!missing) {
    file_.Pin(std::move(pinned));
    *fetched = rows.size();
    return omba::Status::Ok();
  }
  // As many ranges in flight as the connections they open are worth: on
  // the lanes, which keep theirs for the process and share every batch;
  // without lanes, on this thread, as the process's connections allow it.
  RemoteLink link = link_;
  FetchPool& pool = FetchPool::Shared();
  link.lanes = pool.lanes();
  const bool lanes_run = link.lanes > 0;
  std::vector<ByteRange> planned;
  if (lanes_run) {
    link.connections_held = pool.HeldOnEach(server_, link.lanes);
    link.most_ranges = RangesInFlight(wanted, link);
    planned = PlanRanges(std::move(wanted), link);
  } else {
    link.lanes = 1;
    ConnectionBudget& connections = ConnectionBudget::Shared();
    link.connections_held = connections.HeldByThisThread(server_);
    link.most_ranges = RangesInFlight(wanted, link);
    planned = PlanRanges(wanted, link);
    const int in_flight = std::min(link.most_ranges, static_cast<int>(planned.size()));
    const int granted = connections.Grant(in_flight, server_);
    if (granted < in_flight) {
      link.most_ranges = granted;
      planned = PlanRanges(std::move(wanted), link);
    }
  }
  CPLDebug("OMBA", "%s: %zu ranges planned, at most %d in flight on %d lanes, %d connections held",
           file_.path().c_str(), planned.size(), link.most_ranges, link.lanes,
           link.connections_held);
  const auto planned_range = [&](size_t k) {
    const auto at = std::upper_bound(planned.begin(), planned.end(), range[k].start,
                                     [](int64_t s, const ByteRange& r) { return s < r.start; });
    return static_cast<size_t>(at - planned.begin()) - 1;
  };
  // Each planned range trimmed to the rows in it the cache does not hold,
  // where it holds any: as planned otherwise, for the pieces of a long
  // range overlap by a byte that no row needs, lest GDAL join them.
  std::vector<ByteRange> trimmed(planned.size(), ByteRange{-1, -1});
  std::vector<bool> holds_cached(planned.size(), false);
  for (size_t k = 0; k < rows.size(); ++k) {
    if (kept[k]) continue;
    const size_t i = planned_range(k);
    if (cached[k]) {
      holds_cached[i] = true;
      continue;
    }
    ByteRange& t = trimmed[i];
    t = t.start < 0 ? range[k]
                    : ByteRange{std::min(t.start, range[k].start), std::max(t.end, range[k].end)};
  }
  for (size_t i = 0; i < planned.size(); ++i) {
    if (!holds_cached[i] && trimmed[i].start >= 0) trimmed[i] = planned[i];
  }
  // The batch: the ranges in the order the rows first need them, as many
  // as go out at once, or on the lanes up to kCallsALane times as many
  // while they hold less than kBatchBytes; the rows fetched end before the
  // first row whose range is left for the next batch.
  const size_t batch_ranges =
      static_cast<size_t>(link.most_ranges) * (lanes_run ? kCallsALane : size_t{1});
  std::vector<bool> in_batch(planned.size(), false);
  std::vector<ByteRange> batch;
  int64_t batch_bytes = 0;
  *fetched = rows.size();
  for (size_t k = 0; k < rows.size(); ++k) {
    if (kept[k] || cached[k]) continue;
    const size_t i = planned_range(k);
    if (in_batch[i]) continue;
    if (batch.size() == batch_ranges ||
        (batch.size() >= static_cast<size_t>(link.most_ranges) && batch_bytes >= kBatchBytes)) {
      *fetched = k;
      break;
    }
    in_batch[i] = true;
    batch.push_back(trimmed[i]);
    batch_bytes += trimmed[i].end - trimmed[i].start;
  }
  std::sort(batch.begin(), batch.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  std::vector<Extent> extents;
  omba::Status s = file_.Fetch(batch, link, &extents, &budget_);
  if (!s.ok()) return s;
  for (Extent& e : extents) {
    if (link_.cache_bytes > 0) cache_.Add(key, e);
    pinned.push_back(std::move(e));
  }
  file_.Pin(std::move(pinned));
  return omba::Status::Ok();
}

}  // namespace omba::gdal
