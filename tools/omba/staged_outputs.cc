#include "staged_outputs.h"

#include <algorithm>
#include <string_view>

#include "port/env.h"
#include "port/file_system.h"
#include "port/interrupt_files.h"
#include "port/process.h"
#include "writer/omba_writer.h"

namespace omba::cli {
namespace {

// The commit's file operations through the tool's Env. A folder is never
// set aside: the rename onto it fails instead.
class EnvFileSystem final : public StagingFileSystem {
 public:
  explicit EnvFileSystem(Env* env) : env_(env) {}
  bool Exists(const std::string& path) override { return KindOf(path) == FileKind::kFile; }
  Status Move(const std::string& from, const std::string& to) override {
    return env_->RenameFile(from, to);
  }
  void Remove(const std::string& path) override { (void)env_->RemoveFile(path); }

 private:
  Env* env_;
};

}  // namespace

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
  return writer::StagingName(destination, HostName(), CurrentProcessId());
}

void RemoveStaleStaging(const std::string& destination) {
  const size_t start = FileNameStart(destination);
  const std::string folder = destination.substr(0, start);
  for (const std::string& name :
       writer::StaleStaging(FolderNames(folder), destination.substr(start), HostName(),
                            CurrentProcessId(), ProcessRuns)) {
    RemoveFile(folder + name);
  }
}

StagedOutputs::~StagedOutputs() {
  for (const Output& o : outputs_) {
    if (!o.in_place) (void)env_->RemoveFile(o.staged);
    UnwatchFile(o.watch);
  }
}

std::string StagedOutputs::Stage(const std::string& destination, std::string staged,
                                 StagedFiles::Role role) {
  RemoveWatchedFilesOnInterrupt();
  RemoveStaleStaging(destination);
  if (staged.empty()) staged = StagingName(destination);
  outputs_.push_back({staged, destination, role, WatchFile(staged)});
  return staged;
}

void StagedOutputs::Skip(const std::string& destination) {
  for (Output& o : outputs_) {
    if (o.destination == destination) o.skipped = true;
  }
}

std::string StagedOutputs::Commit() {
  EnvFileSystem fs(env_);
  StagedFiles set(&fs);
  for (const Output& o : outputs_) {
    if (!o.skipped) set.Add(o.staged, o.destination, o.staged + ".earlier", o.role);
  }
  if (const Status s = set.Commit(); !s.ok()) {
    failed_ = set.failed_target();
    // The OS's words alone: the message names the file as staged or set aside.
    return s.os_error() != 0 ? ErrorText(s.os_error()) : s.message();
  }
  for (Output& o : outputs_) {
    if (o.skipped) continue;
    o.in_place = true;
    UnwatchFile(o.watch);
    o.watch = -1;
  }
  return "";
}

std::string StagedOutputs::Explain(std::string message) const {
  // The tool's one wording for a write the OS refused.
  if (message.starts_with("cannot write to ")) message.erase(12, 3);
  // Longest first: an extraction's ".hdr" is named after its cells' name.
  std::vector<const Output*> by_length;
  for (const Output& o : outputs_) by_length.push_back(&o);
  std::sort(by_length.begin(), by_length.end(),
            [](const Output* a, const Output* b) { return a->staged.size() > b->staged.size(); });
  for (const Output* o : by_length) {
    for (size_t at = message.find(o->staged); at != std::string::npos;
         at = message.find(o->staged, at + o->destination.size())) {
      message.replace(at, o->staged.size(), o->destination);
    }
  }
  return message;
}

}  // namespace omba::cli
