// Where the tool's outputs go: refused when they would replace an input or
// a folder, written under staging names, and renamed into place only once
// the command has written them all.
#ifndef OMBA_TOOLS_OMBA_STAGED_OUTPUTS_H_
#define OMBA_TOOLS_OMBA_STAGED_OUTPUTS_H_

#include <string>
#include <utility>
#include <vector>

#include "port/env.h"
#include "port/interrupt_files.h"
#include "port/staged_files.h"

namespace omba::cli {

// True when both names reach one existing file (links and other spellings
// included).
bool SameFile(const std::string& a, const std::string& b);

// Why `output` cannot be written, or "": it is a folder, or it reaches one
// of the `inputs` (one that does not exist is no input).
std::string RefusedOutput(const std::string& output, const std::vector<std::string>& inputs);

// The staging name of `destination`, "<destination>.partial-<host>-<process>"
// (port/staging_names.h): visible, and saying whose it is.
std::string StagingName(const std::string& destination);

// The outputs of one command: the set of staged files (port/staged_files.h)
// over the tool's Env, each staging name watched so that an interruption
// removes it (port/interrupt_files.h), and its failures worded for the user.
class StagedOutputs {
 public:
  // Renames and removals go through `env`.
  explicit StagedOutputs(Env* env = Env::Default()) : fs_(env), set_(&fs_, &watch_) {}
  StagedOutputs(const StagedOutputs&) = delete;
  StagedOutputs& operator=(const StagedOutputs&) = delete;

  // The name to write `destination` under: `staged`, when a writer of its
  // own chose it, else StagingName(destination). Side files are put in
  // place in the order staged, the raster after them.
  std::string Stage(const std::string& destination, std::string staged = "",
                    StagedFiles::Role role = StagedFiles::Role::kSideFile) {
    return set_.Stage(destination, role, std::move(staged));
  }
  // Leaves `destination` out of Commit: its output was not written.
  void Skip(const std::string& destination) { set_.Skip(destination); }
  // "", or the OS's words for why an output could not be put in place,
  // failed() naming it; the earlier files are then all back.
  std::string Commit();
  const std::string& failed() const { return set_.failed_target(); }

  // A failure's sentence as the user reads it: each staged name replaced by
  // the name of the user's file.
  std::string Explain(std::string message) const;
  // A writer's failure as the user reads it: its sentence, explained so.
  std::string Explain(const Status& status) const { return Explain(status.message()); }

 private:
  class EnvFileSystem final : public StagingFileSystem {
   public:
    explicit EnvFileSystem(Env* env) : env_(env) {}
    bool Exists(const std::string& path) override;
    Status Move(const std::string& from, const std::string& to) override {
      return env_->RenameFile(from, to);
    }
    bool Remove(const std::string& path) override { return env_->RemoveFile(path).ok(); }
    std::vector<std::string> List(const std::string& folder) override;

   private:
    Env* env_;
  };

  EnvFileSystem fs_;
  InterruptWatch watch_;
  StagedFiles set_;  // last: it ends its watches and removes its files first
};

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_STAGED_OUTPUTS_H_
