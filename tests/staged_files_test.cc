// The commit of staged files, over a file system whose every move can be
// made to fail: after any failure the targets hold the whole earlier set,
// after success the whole new one, and nothing set aside is left; the
// staging names' rule.
#include "port/staged_files.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "port/process.h"
#include "port/staging_names.h"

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
  // The removal numbered `fail_remove_at` (from 1) fails once, as one of a
  // file another program holds open for a moment does.
  bool Remove(const std::string& path) override {
    if (++removes == fail_remove_at) return false;
    files.erase(path);
    return true;
  }
  std::vector<std::string> List(const std::string& folder) override {
    std::vector<std::string> names;
    for (const auto& [name, text] : files) {
      if (name.starts_with(folder) && name.find('/', folder.size()) == std::string::npos) {
        names.push_back(name.substr(folder.size()));
      }
    }
    return names;
  }

  Files files;
  int moves = 0;
  int removes = 0;
  int fail_remove_at = 0;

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
      // The targets as they were, nothing set aside left, and once the set
      // is gone nothing staged either.
      EXPECT_EQ(fs.files, Unstaged(kBefore));
      EXPECT_EQ(failed, fail_at <= 2 ? "r.clr" : fail_at == 3 ? "r.prj" : "r.OMB");
    }
    // A removal of an earlier file set aside that fails is made again.
    for (int fail_remove_at = 1; fail_remove_at <= whole.removes; ++fail_remove_at) {
      SCOPED_TRACE("removal " + std::to_string(fail_remove_at) + " fails");
      MapFileSystem fs(kBefore, object_store);
      fs.fail_remove_at = fail_remove_at;
      Commit(fs, &status, &failed);
      EXPECT_TRUE(status.ok());
      EXPECT_EQ(fs.files, whole.files);
    }
  }
}

// What the watch was told, in order.
class RecordingWatch : public omba::StagingWatch {
 public:
  void Starts(const std::string& staged) override { told.push_back("starts " + staged); }
  void Ends(const std::string& staged) override { told.push_back("ends " + staged); }
  std::vector<std::string> told;
};

// Stage names each file as every program does, after first removing what an
// ended process of this host left for the same target; the watch hears of
// each name from before its file exists until it is in place or removed;
// what was skipped or never put in place goes with the set.
TEST(StagedFiles, StagesUnderTheSharedNamesAndLeavesNothingStaged) {
  const auto staging = [](const std::string& target, int64_t process) {
    return omba::StagingName(target, omba::HostName(), process);
  };
  const int64_t ended = 999999999;  // above any process number the OS hands out
  const std::string raster = staging("d/r.OMB", omba::CurrentProcessId());
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "abandoned");
    MapFileSystem fs({{"d/r.OMB", "old raster"},
                      {staging("d/r.OMB", ended), "left by an ended process"},
                      {staging("d/r.OMB", ended) + ".hdr", "its side file"},
                      {"d/notes.txt", "the user's"}},
                     false);
    RecordingWatch watch;
    {
      StagedFiles set(&fs, &watch);
      EXPECT_EQ(set.Stage("d/r.OMB", StagedFiles::Role::kRaster), raster);
      EXPECT_EQ(fs.files.count(staging("d/r.OMB", ended)), 0u);
      EXPECT_EQ(fs.files.count(staging("d/r.OMB", ended) + ".hdr"), 0u);
      const std::string colours = set.Stage("d/r.clr");
      fs.files[raster] = "new raster";
      fs.files[colours] = "colours not wanted";
      set.Skip("d/r.clr");
      EXPECT_EQ(set.TargetOf(colours), "d/r.clr");
      if (commit) {
        ASSERT_TRUE(set.Commit().ok());
      }
      EXPECT_EQ(watch.told.size(), commit ? 3u : 2u);
    }
    EXPECT_EQ(fs.files, (Files{{"d/r.OMB", commit ? "new raster" : "old raster"},
                               {"d/notes.txt", "the user's"}}));
    const std::string colours = staging("d/r.clr", omba::CurrentProcessId());
    EXPECT_EQ(watch.told, (std::vector<std::string>{"starts " + raster, "starts " + colours,
                                                    "ends " + raster, "ends " + colours}));
  }
}

// The staging names' rule, which every program that stages files shares.
TEST(Staging, NamesSayWhoseTheyAreAndAreReadBack) {
  EXPECT_EQ(omba::StagingName("/data/huge.bil", "gis-01.local", 4242),
            "/data/huge.bil.partial-gis_01-4242");
  EXPECT_EQ(omba::StagingName("a.OMB", "", 7), "a.OMB.partial-host-7");
  EXPECT_EQ(omba::StagingProcess("huge.bil.partial-gis_01-4242", "huge.bil", "gis-01.local"), 4242);
  struct Case {
    const char* name;
    const char* why;
  };
  for (const Case& c : {
           Case{.name = "huge.bil.partial-other-4242", .why = "another host's"},
           Case{.name = "huge.bil.hdr.partial-gis_01-4242", .why = "another target's"},
           Case{.name = "huge.bil.partial-gis_01-", .why = "no process"},
           Case{.name = "huge.bil.partial-gis_01-42x", .why = "not a number"},
           Case{.name = "huge.bil.partial-gis_01-0", .why = "process 0"},
           Case{.name = "huge.bil", .why = "the target itself"},
       }) {
    EXPECT_EQ(omba::StagingProcess(c.name, "huge.bil", "gis-01.local"), std::nullopt) << c.why;
  }
}

TEST(Staging, StaleFilesAreThoseOfThisHostsEndedProcessesForTheTarget) {
  const std::vector<std::string> names = {
      "out.bil",                     // the target
      "out.bil.partial-gis-10",      // ended: stale
      "out.bil.partial-gis-10.hdr",  // its side file: stale
      "out.bil.partial-gis-11",      // still running
      "out.bil.partial-gis-12",      // the caller's own
      "out.bil.partial-other-10",    // another host's
      "other.bil.partial-gis-10",    // another target's
      "out.bil.partial-gis-10.txt",  // not a side file
  };
  const auto runs = [](int64_t process) { return process == 11; };
  EXPECT_EQ(omba::StaleStaging(names, "out.bil", "gis.local", 12, runs),
            (std::vector<std::string>{"out.bil.partial-gis-10", "out.bil.partial-gis-10.hdr"}));
}

}  // namespace
