// The outputs of one program's write, staged and committed as a set: each is
// written whole under a staging name (staging_names.h) beside its target,
// then all are put at their targets, so that a reader sees either the whole
// earlier set or the whole new one. The raster goes last, so that it never
// appears without its side files. A target that exists is first kept under
// a name of its own; when a step fails, every step before it is undone in
// reverse and the earlier files come back, then the failure is returned.
// Whatever was staged and not put in place is removed when the set goes.
// The file operations are the caller's (the tool's Env, GDAL's VSI), so one
// set serves a local folder and an object store alike; so is being told of
// each staging name while it exists (the tool's interrupt watch, the copy's
// callbacks).
#ifndef OMBALIB_PORT_STAGED_FILES_H_
#define OMBALIB_PORT_STAGED_FILES_H_

#include <string>
#include <vector>

#include "port/status.h"

namespace omba {

// The operations a set needs.
class StagingFileSystem {
 public:
  virtual ~StagingFileSystem() = default;
  virtual bool Exists(const std::string& path) = 0;
  // Puts `from` at `to`, replacing it: a rename, or on a file system that
  // cannot rename (an object store) a copy and a removal.
  virtual Status Move(const std::string& from, const std::string& to) = 0;
  // Puts the earlier `target` at `aside`, where it survives whatever then
  // happens at `target`: the file itself, renamed, unless the file system
  // says otherwise (an object store keeps its object and sends a copy, since
  // an upload that fails leaves the earlier object in place).
  virtual Status Keep(const std::string& target, const std::string& aside) {
    return Move(target, aside);
  }
  // Removes `path` if it is there: false when it is there still.
  virtual bool Remove(const std::string& path) = 0;
  // The names of the files in `folder` ("" for the current one), for the
  // removal of what ended processes left staged; none where listing is not
  // cheap or no process outlives its files (a network or in-memory one).
  virtual std::vector<std::string> List(const std::string& /*folder*/) { return {}; }
};

// Told of each staging name from before its file is created until it is in
// place or removed.
class StagingWatch {
 public:
  virtual ~StagingWatch() = default;
  virtual void Starts(const std::string& staged) = 0;
  virtual void Ends(const std::string& staged) = 0;
};

class StagedFiles {
 public:
  enum class Role { kSideFile, kRaster };

  explicit StagedFiles(StagingFileSystem* fs, StagingWatch* watch = nullptr)
      : fs_(fs), watch_(watch) {}
  ~StagedFiles();
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;

  // Stages `target` under `staged`, by default this host's and process's
  // staging name beside it, and returns that name, first removing what ended
  // processes of this host left staged for it (their side files too); the
  // earlier target waits at "<staged>.earlier" during the commit.
  std::string Stage(const std::string& target, Role role = Role::kSideFile,
                    std::string staged = "");
  // `staged` is to be put at `target`, the earlier `target` waiting at
  // `aside`: names the caller chose (a local folder for an upload, an
  // extraction's side files named after its cells' staging name).
  void Add(std::string staged, std::string target, std::string aside, Role role);
  // Leaves `target` out of the commit: its output was not written.
  void Skip(const std::string& target);

  // Side files in the order added, then the raster. On failure the earlier
  // files are back in place, the new ones gone, and failed_target() names
  // the file that could not be put in place.
  Status Commit();
  const std::string& failed_target() const { return failed_; }

  // The target `name` is staged for, or `name` when it is no staging name of
  // the set: for messages that name the user's file.
  const std::string& TargetOf(const std::string& name) const;
  // The staging names with their targets, in the order staged.
  struct Names {
    std::string staged, target;
  };
  std::vector<Names> names() const;

  // Removes, through `fs`, what ended processes of this host left staged
  // for `target`, their side files too (what Stage does first).
  static void RemoveStale(StagingFileSystem* fs, const std::string& target);

 private:
  struct File {
    std::string staged, target, aside;
    Role role;
    bool skipped = false;
    bool kept = false;      // the earlier target waits at `aside`
    bool in_place = false;  // committed: nothing left to remove
  };
  void Undo(std::vector<File*>& done);

  StagingFileSystem* fs_;
  StagingWatch* watch_;
  std::vector<File> files_;
  std::string failed_;
};

}  // namespace omba

#endif  // OMBALIB_PORT_STAGED_FILES_H_
