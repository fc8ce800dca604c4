/*
 * Builds staging names and reads them back, to find the files whose process has ended. StagingName
 * and StagingProcess both pass the host through HostPart, so that what one writes the other
 * recognises. StaleStaging tries each file name as it stands, then without a side file's
 * extension, and asks `runs` only about processes other than its own.
 */
#include "port/staging_names.h"

#include <algorithm>
#include <charconv>

namespace omba {
namespace {

constexpr size_t kLongestHost = 32;
constexpr const char* kPartial = ".partial-";

// The host's own name, before its first dot: every program that stages names
// them alike, however its platform spells the host.
std::string HostPart(const std::string& host) {
  // "build-01.lan" gives "build_01"; a host that starts with a dot leaves nothing and becomes
  // "host".
  std::string part;
  for (const char c : host.substr(0, std::min(host.find('.'), kLongestHost))) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    part += plain ? c : '_';
  }
  return part.empty() ? "host" : part;
}

}  // namespace

std::string StagingName(const std::string& target, const std::string& host, int64_t process) {
  return target + kPartial + HostPart(host) + "-" + std::to_string(process);
}

std::optional<int64_t> StagingProcess(const std::string& name, const std::string& target_name,
                                      const std::string& host) {
  const std::string prefix = target_name + kPartial + HostPart(host) + "-";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  int64_t process = 0;
  const char* first = name.data() + prefix.size();
  const char* last = name.data() + name.size();
  const auto [end, error] = std::from_chars(first, last, process);
  // Only digits as std::to_string writes them pass: "12" does, while "012", "-12" and "12.earlier"
  // do not, so an earlier file waiting aside does not count as staged.
  if (error != std::errc() || end != last || process <= 0 || *first == '0') return std::nullopt;
  return process;
}

std::vector<std::string> StaleStaging(const std::vector<std::string>& names,
                                      const std::string& target_name, const std::string& host,
                                      int64_t own, const std::function<bool(int64_t)>& runs) {
  constexpr const char* kSideFiles[] = {".hdr", ".clr", ".prj"};
  std::vector<std::string> stale;
  for (const std::string& name : names) {
    std::optional<int64_t> process = StagingProcess(name, target_name, host);
    // "a.tif.partial-pc-12.hdr" fails as a whole at ".hdr" and gives 12 once cut. The cut is fixed
    // at 4, so each extension here must be four characters long.
    for (const char* side : kSideFiles) {
      if (process || name.size() <= 4 || name.compare(name.size() - 4, 4, side) != 0) continue;
      process = StagingProcess(name.substr(0, name.size() - 4), target_name, host);
    }
    if (process && *process != own && !runs(*process)) stale.push_back(name);
  }
  return stale;
}

}  // namespace omba
