#include "port/staged_files.h"

#include <algorithm>

namespace omba {

void StagedFiles::Add(std::string staged, std::string target, std::string aside, Role role) {
  files_.push_back({std::move(staged), std::move(target), std::move(aside), role});
}

void StagedFiles::Undo(std::vector<File*>& done) {
  for (auto f = done.rbegin(); f != done.rend(); ++f) {
    // The earlier file replaces the new one, or the new one goes.
    if ((*f)->kept) {
      (void)fs_->Move((*f)->aside, (*f)->target);
    } else {
      fs_->Remove((*f)->target);
    }
  }
  done.clear();
}

Status StagedFiles::Commit() {
  std::vector<File*> order;
  for (File& f : files_) order.push_back(&f);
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
      if (f->kept) (void)fs_->Move(f->aside, f->target);
      Undo(done);
      failed_ = f->target;
      return s;
    }
    done.push_back(f);
  }
  for (File* f : done) {
    if (f->kept) fs_->Remove(f->aside);
  }
  files_.clear();
  return Status::Ok();
}

}  // namespace omba
