// The commit of a set of staged files: each written whole under a staging
// name, then all put at their targets, so that a reader sees either the whole
// earlier set or the whole new one. The raster goes last, so that it never
// appears without its side files. A target that exists is first kept under
// a name of its own; when a step fails, every step before it is undone in
// reverse and the earlier files come back, then the failure is returned.
// The file operations are the caller's (the tool's Env, GDAL's VSI), so one
// commit serves a local folder and an object store alike.
#ifndef OMBALIB_PORT_STAGED_FILES_H_
#define OMBALIB_PORT_STAGED_FILES_H_

#include <string>
#include <vector>

#include "port/status.h"

namespace omba {

// The operations a commit needs.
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
  // Removes `path` if it is there; a failure is not reported.
  virtual void Remove(const std::string& path) = 0;
};

class StagedFiles {
 public:
  enum class Role { kSideFile, kRaster };

  explicit StagedFiles(StagingFileSystem* fs) : fs_(fs) {}
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;

  // `staged` is to be put at `target`; the earlier `target`, when there is
  // one, waits at `aside` until the commit is done.
  void Add(std::string staged, std::string target, std::string aside, Role role);

  // Side files in the order added, then the raster. On failure the earlier
  // files are back in place, the new ones gone (what is still staged is
  // its owner's to remove), and failed_target() names the file that could
  // not be put in place.
  Status Commit();
  const std::string& failed_target() const { return failed_; }

 private:
  struct File {
    std::string staged, target, aside;
    Role role;
    bool kept = false;  // the earlier target waits at `aside`
  };
  void Undo(std::vector<File*>& done);

  StagingFileSystem* fs_;
  std::vector<File> files_;
  std::string failed_;
};

}  // namespace omba

#endif  // OMBALIB_PORT_STAGED_FILES_H_
