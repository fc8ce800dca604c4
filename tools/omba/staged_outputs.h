// Where the tool's outputs go: refused when they would replace an input or
// a folder, written under staging names, and renamed into place only once
// the command has written them all.
#ifndef OMBA_TOOLS_OMBA_STAGED_OUTPUTS_H_
#define OMBA_TOOLS_OMBA_STAGED_OUTPUTS_H_

#include <string>
#include <vector>

#include "port/env.h"
#include "port/staged_files.h"

namespace omba::cli {

// True when both names reach one existing file (links and other spellings
// included).
bool SameFile(const std::string& a, const std::string& b);

// Why `output` cannot be written, or "": it is a folder, or it reaches one
// of the `inputs` (one that does not exist is no input).
std::string RefusedOutput(const std::string& output, const std::vector<std::string>& inputs);

// Outputs are written under a staging name beside their final one and
// renamed into place only once complete, so that a failure leaves nothing
// new and touches nothing old. The name is the writer's shared one,
// "<destination>.partial-<host>-<process>" (writer/writer_staging.h): visible,
// and saying whose it is.
std::string StagingName(const std::string& destination);

// Removes what an earlier process on this host left staged for
// `destination` (it was killed, or the machine lost power) once that process
// no longer runs; with it the outputs named after that staging name (an
// extraction's ".hdr", ".clr" and ".prj").
void RemoveStaleStaging(const std::string& destination);

// The outputs of one command, staged: Commit puts them in place as
// port/staged_files.h does, the raster last and every step undone when one
// fails, and whatever was not put in place is removed when the object goes. Each staged name
// is watched from the moment it is given out (interrupt_files.h), so an
// interruption removes it too.
class StagedOutputs {
 public:
  // Renames and removals go through `env`.
  explicit StagedOutputs(Env* env = Env::Default()) : env_(env) {}
  ~StagedOutputs();
  StagedOutputs(const StagedOutputs&) = delete;
  StagedOutputs& operator=(const StagedOutputs&) = delete;

  // The name to write `destination` under: `staged`, when a writer of its
  // own chose it, else StagingName(destination). Side files are put in
  // place in the order staged, the raster after them.
  std::string Stage(const std::string& destination, std::string staged = "",
                    StagedFiles::Role role = StagedFiles::Role::kSideFile);
  // Leaves `destination` out of Commit: its output was not written.
  void Skip(const std::string& destination);
  // "", or why an output could not be put in place, failed() naming it;
  // the earlier files are then all back.
  std::string Commit();
  const std::string& failed() const { return failed_; }

  // A failure's sentence as the user reads it: each staged name replaced by
  // the name of the user's file, and without the writer's own prefix.
  std::string Explain(std::string message) const;
  // A writer's failure as the user reads it: its sentence, explained so.
  std::string Explain(const Status& status) const { return Explain(status.message()); }

 private:
  struct Output {
    std::string staged, destination;
    StagedFiles::Role role;
    int watch = -1;
    bool skipped = false;
    bool in_place = false;
  };
  Env* env_;
  std::vector<Output> outputs_;
  std::string failed_;
};

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_STAGED_OUTPUTS_H_
