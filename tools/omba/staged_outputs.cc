#include "staged_outputs.h"

#include <algorithm>
#include <string_view>

#include "port/env.h"
#include "port/file_system.h"
#include "port/interrupt_files.h"
#include "port/process.h"
#include "port/staging_names.h"

namespace omba::cli {

bool SameFile(const std::string& a, const std::string& b) { return Env::Default()->SameFile(a, b); }

std::string RefusedOutput(const std::string& output, const std::vector<std::string>& inputs) {
  if (KindOf(output) == FileKind::kFolder) return output + " is a folder, not a file to write";
  for (const std::string& input : inputs) {
    if (SameFile(output, input)) {
      return "Attempt to REWRITE open file - " + output + ": it would replace the input " + input;
    }
  }
  return "";
}

std::string StagingName(const std::string& destination) {
  return omba::StagingName(destination, HostName(), CurrentProcessId());
}

// A folder is never set aside: the rename onto it fails instead.
bool StagedOutputs::EnvFileSystem::Exists(const std::string& path) {
  return KindOf(path) == FileKind::kFile;
}

std::vector<std::string> StagedOutputs::EnvFileSystem::List(const std::string& folder) {
  return FolderNames(folder);
}

std::string StagedOutputs::Commit() {
  const Status s = set_.Commit();
  if (s.ok()) return "";
  // The OS's words alone: the message names the file as staged or set aside.
  return s.os_error() != 0 ? ErrorText(s.os_error()) : s.message();
}

std::string StagedOutputs::Explain(std::string message) const {
  // The tool's one wording for a write the OS refused.
  if (message.starts_with("cannot write to ")) message.erase(12, 3);
  // Longest first: an extraction's ".hdr" is named after its cells' name.
  std::vector<StagedFiles::Names> by_length = set_.names();
  std::sort(by_length.begin(), by_length.end(),
            [](const auto& a, const auto& b) { return a.staged.size() > b.staged.size(); });
  for (const StagedFiles::Names& o : by_length) {
    for (size_t at = message.find(o.staged); at != std::string::npos;
         at = message.find(o.staged, at + o.target.size())) {
      message.replace(at, o.staged.size(), o.target);
    }
  }
  return message;
}

}  // namespace omba::cli
