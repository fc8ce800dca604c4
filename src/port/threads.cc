// The counting of processors and workers that asks no OS: the setting's
// text, a CPU quota, a cgroup's files, each given by the platform's side.
#include "port/threads.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace omba {
namespace {

// Past four the reads and decodes of a screen's rows gain little, and a host
// may be drawing several layers at once.
constexpr int kMostDefaultWorkers = 4;
// A setting asks for at most this many: more only fill memory with stacks.
constexpr int kMostSetWorkers = 64;

constexpr std::string_view kCgroupRoot = "/sys/fs/cgroup";

std::string_view Trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The whole of `text` as a number.
bool ParseNumber(std::string_view text, int64_t* value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, *value);
  return !text.empty() && error == std::errc() && at == end;
}

// "max 100000" (none) or "150000 100000", as cpu.max holds it.
CpuQuota ParseCpuMax(std::string_view text) {
  text = Trimmed(text);
  const size_t space = text.find(' ');
  CpuQuota q;
  if (space == std::string_view::npos) return q;
  int64_t quota = 0;
  int64_t period = 0;
  if (!ParseNumber(text.substr(0, space), &quota) ||
      !ParseNumber(Trimmed(text.substr(space + 1)), &period) || quota <= 0 || period <= 0) {
    return q;
  }
  return {quota, period};
}

// Whether quota `a` gives less time than `b`; none gives the most.
bool Tighter(CpuQuota a, CpuQuota b) {
  if (a.quota < 0) return false;
  if (b.quota < 0) return true;
  return a.quota * b.period < b.quota * a.period;
}

// Whether the comma-separated `controllers` of a cgroup line hold "cpu".
bool HasCpuController(std::string_view controllers) {
  while (!controllers.empty()) {
    const size_t comma = std::min(controllers.find(','), controllers.size());
    if (controllers.substr(0, comma) == "cpu") return true;
    controllers.remove_prefix(std::min(comma + 1, controllers.size()));
  }
  return false;
}

}  // namespace

int WorkerThreadsFrom(int processors, const char* setting) {
  int64_t asked = 0;
  if (setting != nullptr && ParseNumber(Trimmed(setting), &asked) && asked >= 0) {
    return static_cast<int>(std::min<int64_t>(asked, kMostSetWorkers));
  }
  return std::clamp(processors - 1, 0, kMostDefaultWorkers);
}

int ProcessorsUnder(int processors, CpuQuota quota) {
  processors = std::max(processors, 1);
  if (quota.quota < 0 || quota.period <= 0) return processors;
  const int64_t share = (quota.quota + quota.period - 1) / quota.period;
  return static_cast<int>(std::clamp<int64_t>(share, 1, processors));
}

CpuQuota CgroupCpuQuota(
    std::string_view membership,
    const std::function<bool(const std::string& path, std::string* text)>& read) {
  CpuQuota tightest;
  // Each line: hierarchy ID, controllers, path ("0::/a/b" in the unified
  // hierarchy, "4:cpu,cpuacct:/a/b" in the cpu one).
  while (!membership.empty()) {
    const size_t newline = std::min(membership.find('\n'), membership.size());
    const std::string_view line = membership.substr(0, newline);
    membership.remove_prefix(std::min(newline + 1, membership.size()));
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const bool unified = line.substr(0, first) == "0" && controllers.empty();
    if (!unified && !HasCpuController(controllers)) continue;
    std::string mount(kCgroupRoot);
    if (!unified) mount.append("/").append(controllers);
    // The cgroup and each of its ancestors, up to the root of the mount.
    std::string path(Trimmed(line.substr(second + 1)));
    while (true) {
      while (!path.empty() && path.back() == '/') path.pop_back();
      const std::string dir = mount + path;
      std::string text;
      CpuQuota q;
      if (unified) {
        if (read(dir + "/cpu.max", &text)) q = ParseCpuMax(text);
      } else if (int64_t quota = 0, period = 0; read(dir + "/cpu.cfs_quota_us", &text) &&
                                                ParseNumber(Trimmed(text), &quota) && quota > 0 &&
                                                read(dir + "/cpu.cfs_period_us", &text) &&
                                                ParseNumber(Trimmed(text), &period) && period > 0) {
        q = {quota, period};
      }
      if (Tighter(q, tightest)) tightest = q;
      if (path.empty()) break;
      const size_t slash = path.rfind('/');
      path.erase(slash == std::string::npos ? 0 : slash);
    }
  }
  return tightest;
}

}  // namespace omba
