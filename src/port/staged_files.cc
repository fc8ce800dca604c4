/*
 * Puts a group of written files at their targets together, or brings back what was there before.
 * Stage or Add records each file in files_, the caller writes it under its staging name, and
 * Commit moves the recorded files one by one, with Undo reversing the finished moves when one
 * fails. The destructor removes whatever is still not in place, so the set must outlive the
 * writing.
 */
#include "port/staged_files.h"

#include <algorithm>

#include "port/file_system.h"
#include "port/process.h"
#include "port/staging_names.h"

namespace omba {

namespace {

// A removal or a move back that fails may succeed when asked again (a file
// another program holds open for a moment, a fault of the network): once
// more, so that no staging name outlives the set where the OS lets any
// removal succeed.
void RemoveFully(StagingFileSystem* fs, const std::string& path) {
  if (!fs->Remove(path)) (void)fs->Remove(path);
}

Status MoveBack(StagingFileSystem* fs, const std::string& aside, const std::string& target) {
  Status s = fs->Move(aside, target);
  return s.ok() ? s : fs->Move(aside, target);
}

}  // namespace

StagedFiles::~StagedFiles() {
  for (const File& f : files_) {
    if (f.in_place) continue;
    RemoveFully(fs_, f.staged);
    if (watch_ != nullptr) watch_->Ends(f.staged);
  }
}

void StagedFiles::RemoveStale(StagingFileSystem* fs, const std::string& target) {
  const size_t start = FileNameStart(target);
  const std::string folder = target.substr(0, start);
  for (const std::string& name : StaleStaging(fs->List(folder), target.substr(start), HostName(),
                                              CurrentProcessId(), ProcessRuns)) {
    (void)fs->Remove(folder + name);
  }
}

std::string StagedFiles::Stage(const std::string& target, Role role, std::string staged) {
  RemoveStale(fs_, target);
  if (staged.empty()) staged = StagingName(target, HostName(), CurrentProcessId());
  Add(staged, target, staged + ".earlier", role);
  return staged;
}

void StagedFiles::Add(std::string staged, std::string target, std::string aside, Role role) {
  if (watch_ != nullptr) watch_->Starts(staged);
  files_.push_back({std::move(staged), std::move(target), std::move(aside), role});
}

void StagedFiles::Skip(const std::string& target) {
  for (File& f : files_) {
    if (f.target == target) f.skipped = true;
  }
}

void StagedFiles::Undo(std::vector<File*>& done) {
  // Last first: if two entries share a target, the second's aside holds the first's new file,
  // which must be back before the first is undone.
  for (auto f = done.rbegin(); f != done.rend(); ++f) {
    // The earlier file replaces the new one, or the new one goes.
    if ((*f)->kept) {
      (void)MoveBack(fs_, (*f)->aside, (*f)->target);
    } else {
      RemoveFully(fs_, (*f)->target);
    }
    (*f)->kept = false;
  }
  done.clear();
}

Status StagedFiles::Commit() {
  // These point into files_, so nothing may be added until Commit returns.
  std::vector<File*> order;
  for (File& f : files_) {
    if (!f.skipped && !f.in_place) order.push_back(&f);
  }
  std::stable_partition(order.begin(), order.end(),
                        [](const File* f) { return f->role == Role::kSideFile; });
  std::vector<File*> done;
  for (File* f : order) {
    Status s;
    if (fs_->Exists(f->target)) {
      s = fs_->Keep(f->target, f->aside);
      f->kept = s.ok();
    }
    if (s.ok()) s = fs_->Move(f->staged, f->target);
    if (!s.ok()) {
      // `f` is not in `done` yet, so Undo would miss it: its own earlier file goes back here.
      if (f->kept) (void)MoveBack(fs_, f->aside, f->target);
      f->kept = false;
      Undo(done);
      failed_ = f->target;
      return s;
    }
    done.push_back(f);
  }
  // The earlier files are given up only after the last move, since until then a failure needs
  // them. in_place keeps the destructor and a second Commit off these entries.
  for (File* f : done) {
    if (f->kept) RemoveFully(fs_, f->aside);
    f->in_place = true;
    if (watch_ != nullptr) watch_->Ends(f->staged);
  }
  return Status::Ok();
}

// The reference is into files_ or to `name` itself: it lasts until the next Add, or as long as
// `name` does.
const std::string& StagedFiles::TargetOf(const std::string& name) const {
  for (const File& f : files_) {
    if (f.staged == name) return f.target;
  }
  return name;
}

std::vector<StagedFiles::Names> StagedFiles::names() const {
  std::vector<Names> all;
  for (const File& f : files_) all.push_back({f.staged, f.target});
  return all;
}

}  // namespace omba
