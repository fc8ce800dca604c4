// The commit of staged files, over a file system whose every move can be
// made to fail: after any failure the targets hold the whole earlier set,
// after success the whole new one, and nothing set aside is left.
#include "port/staged_files.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using omba::StagedFiles;
using omba::Status;
using Files = std::map<std::string, std::string>;

// Files as a map of name to contents; the move numbered `fail_at` (from 1)
// fails, as a rename or an upload refused by the OS would. As an object
// store, an earlier file is kept by a copy, which may fail too.
class MapFileSystem : public omba::StagingFileSystem {
 public:
  MapFileSystem(Files start, bool object_store, int fail_at = 0)
      : files(std::move(start)), object_store_(object_store), fail_at_(fail_at) {}
  bool Exists(const std::string& path) override { return files.count(path) > 0; }
  Status Move(const std::string& from, const std::string& to) override {
    if (++moves == fail_at_) return Status::IoError("Permission denied", 13);
    const auto at = files.find(from);
    if (at == files.end()) return Status::IoError("No such file or directory", 2);
    files[to] = at->second;
    files.erase(from);
    return Status::Ok();
  }
  Status Keep(const std::string& target, const std::string& aside) override {
    if (!object_store_) return Move(target, aside);
    if (++moves == fail_at_) return Status::IoError("Permission denied", 13);
    files[aside] = files.at(target);
    return Status::Ok();
  }
  void Remove(const std::string& path) override { files.erase(path); }

  Files files;
  int moves = 0;

 private:
  bool object_store_;
  int fail_at_;
};

// The raster and its colour file replace earlier ones; its .prj is new.
const Files kBefore = {{"r.OMB", "old raster"},     {"r.clr", "old colours"},
                       {"r.OMB~new", "new raster"}, {"r.clr~new", "new colours"},
                       {"r.prj~new", "new prj"},    {"notes.txt", "the user's"}};

// The files but those staged ("~new").
Files Unstaged(const Files& files) {
  Files kept;
  for (const auto& [name, text] : files) {
    if (!name.ends_with("~new")) kept[name] = text;
  }
  return kept;
}

int Commit(MapFileSystem& fs, Status* status, std::string* failed) {
  StagedFiles set(&fs);
  set.Add("r.OMB~new", "r.OMB", "r.OMB~old", StagedFiles::Role::kRaster);
  set.Add("r.clr~new", "r.clr", "r.clr~old", StagedFiles::Role::kSideFile);
  set.Add("r.prj~new", "r.prj", "r.prj~old", StagedFiles::Role::kSideFile);
  *status = set.Commit();
  *failed = set.failed_target();
  return fs.moves;
}

TEST(StagedFiles, EveryFailureLeavesTheWholeEarlierSetAndSuccessTheWholeNewOne) {
  for (const bool object_store : {false, true}) {
    SCOPED_TRACE(object_store ? "uploads" : "renames");
    MapFileSystem whole(kBefore, object_store);
    Status status;
    std::string failed;
    const int moves = Commit(whole, &status, &failed);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(whole.files, (Files{{"r.OMB", "new raster"},
                                  {"r.clr", "new colours"},
                                  {"r.prj", "new prj"},
                                  {"notes.txt", "the user's"}}));
    // Two earlier targets kept and three staged files put in place.
    EXPECT_EQ(moves, 5);
    // The raster is put in place last: a failure at its move finds every
    // side file in place, and undoes them.
    for (int fail_at = 1; fail_at <= moves; ++fail_at) {
      SCOPED_TRACE("move " + std::to_string(fail_at) + " fails");
      MapFileSystem fs(kBefore, object_store, fail_at);
      Commit(fs, &status, &failed);
      EXPECT_FALSE(status.ok());
      EXPECT_EQ(status.message(), "Permission denied");
      // The targets as they were, nothing set aside left; what is still
      // staged is its owner's to remove.
      EXPECT_EQ(Unstaged(fs.files), Unstaged(kBefore));
      EXPECT_EQ(failed, fail_at <= 2 ? "r.clr" : fail_at == 3 ? "r.prj" : "r.OMB");
    }
  }
}

}  // namespace
