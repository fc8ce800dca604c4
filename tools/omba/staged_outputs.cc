#include "staged_outputs.h"

#include "platform.h"
#include "port/env.h"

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
  const size_t name = FileNameStart(destination);
  return destination.substr(0, name) + ".omba-" + std::to_string(ProcessId()) + "-" +
         destination.substr(name);
}

StagedOutputs::~StagedOutputs() {
  for (const Output& o : outputs_) {
    if (!o.in_place) RemoveFile(o.staged);
  }
}

std::string StagedOutputs::Stage(const std::string& destination, std::string staged) {
  if (staged.empty()) staged = StagingName(destination);
  outputs_.push_back({staged, destination});
  return staged;
}

void StagedOutputs::Skip(const std::string& destination) {
  for (Output& o : outputs_) {
    if (o.destination == destination) o.skipped = true;
  }
}

std::string StagedOutputs::Commit() {
  for (Output& o : outputs_) {
    if (o.skipped) continue;
    if (std::string why = RenameOver(o.staged, o.destination); !why.empty()) return why;
    o.in_place = true;
  }
  return "";
}

}  // namespace omba::cli
