/*
 * Builds the name an output is staged under, and reads the process number back out of one. Both
 * sides make the same prefix through HostPart, so a name parses only for the target and host part
 * it was built from.
 */
#include "writer_staging.h"

#include <algorithm>
#include <charconv>

namespace omba::writer {
namespace {

constexpr size_t kLongestHost = 32;
constexpr const char* kPartial = ".partial-";

// The host's own name, before its first dot: every program that stages names
// them alike, however its platform spells the host.
std::string HostPart(const std::string& host) {
  std::string part;
  // Without a dot find gives npos and the limit of 32 applies; "node-7.lan" becomes "node_7".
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
  // from_chars takes a minus sign and leading zeros, so "-5" and "007" are refused here.
  if (error != std::errc() || end != last || process <= 0 || *first == '0') return std::nullopt;
  return process;
}

}  // namespace omba::writer
