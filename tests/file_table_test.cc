#include "hostapi/file_table.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "support/test_support.h"

namespace omba {
namespace {

using testing::LibraryTest;
using testing::Messages;

// A file object that only notes the order in which it was closed.
class FakeFile final : public FileObject {
 public:
  // Without a list, closing leaves no note.
  explicit FakeFile(std::vector<const FakeFile*>* closed = nullptr) : closed_(closed) {}
  bool Close() override {
    if (closed_ != nullptr) closed_->push_back(this);
    // Closing must free the slot: a later test closes one file and expects the next to land in its
    // place.
    UnregisterOpenFile(this);
    return true;
  }

 private:
  // Borrowed, so the list must outlive any Close that writes to it.
  std::vector<const FakeFile*>* closed_;
};

class FileTableTest : public LibraryTest {};

TEST_F(FileTableTest, FifteenSlotsThenTooManyOpenFilesClosesAllInSlotOrder) {
  std::vector<const FakeFile*> closed;
  std::array<FakeFile, 16> files{
      FakeFile(&closed), FakeFile(&closed), FakeFile(&closed), FakeFile(&closed),
      FakeFile(&closed), FakeFile(&closed), FakeFile(&closed), FakeFile(&closed),
      FakeFile(&closed), FakeFile(&closed), FakeFile(&closed), FakeFile(&closed),
      FakeFile(&closed), FakeFile(&closed), FakeFile(&closed), FakeFile(&closed)};
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(RegisterOpenFile(&files[i]));
  // Slots count from 1, so slot 15 holds index 14.
  EXPECT_EQ(OpenFileSlot(15), &files[14]);

  EXPECT_FALSE(RegisterOpenFile(&files[15]));
  EXPECT_EQ(ErrorCode, 302);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Too many open files"});
  EXPECT_EQ(OpenFileCount(), 0);
  ASSERT_EQ(closed.size(), 15u);  // the refused object is not closed
  for (int i = 0; i < 15; ++i) EXPECT_EQ(closed[i], &files[i]);
}

TEST_F(FileTableTest, LowestEmptySlotIsTakenAndDoubleEntriesBothLeave) {
  FakeFile a, b, c;
  ASSERT_TRUE(RegisterOpenFile(&a));
  ASSERT_TRUE(RegisterOpenFile(&b));
  a.Close();
  ASSERT_TRUE(RegisterOpenFile(&c));
  // Slot 3 was empty as well; the lower one, freed by a, wins.
  EXPECT_EQ(OpenFileSlot(1), &c);

  ASSERT_TRUE(RegisterOpenFile(&b));  // not searched for itself: a second slot
  EXPECT_EQ(OpenFileCount(), 3);
  // b sits in slots 2 and 3; one call clears both, leaving c.
  UnregisterOpenFile(&b);
  EXPECT_EQ(OpenFileCount(), 1);
  UnregisterOpenFile(&a);  // not in the table: nothing changes
  EXPECT_EQ(OpenFileSlot(1), &c);
  CloseAllFiles();
  EXPECT_EQ(OpenFileCount(), 0);
  CloseAllFiles();  // an empty table: nothing to do
}

TEST_F(FileTableTest, DestroyedObjectLeavesTheTable) {
  {
    // No Close is called here, and FakeFile has no destructor of its own, so the base class must
    // drop the address before it dangles.
    FakeFile scoped;
    ASSERT_TRUE(RegisterOpenFile(&scoped));
  }
  EXPECT_EQ(OpenFileCount(), 0);
}

TEST_F(FileTableTest, GuardRewriteRefusesExactNamesOnly) {
  FakeFile open_raster;
  open_raster.name.Assign(scratch_.Full("soil.OMB"));
  ASSERT_TRUE(RegisterOpenFile(&open_raster));

  FakeFile other_case;
  other_case.name.Assign("SOIL.omb");
  // False lets the rewrite proceed: names differing only in case count as different. The name
  // still comes back expanded.
  EXPECT_FALSE(GuardRewrite(&other_case, ""));
  EXPECT_EQ(other_case.name.str(), scratch_.Full("SOIL.omb"));
  EXPECT_EQ(ErrorCode, 0);

  FakeFile same;
  same.name.Assign("soil");
  EXPECT_TRUE(GuardRewrite(&same, ".OMB"));  // expanded, then given its extension
  EXPECT_EQ(ErrorCode, 311);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Attempt to REWRITE open file - " +
                                                 scratch_.Full("soil.OMB")});
  EXPECT_EQ(OpenFileCount(), 1);  // the guard closes nothing
  CloseAllFiles();
}

TEST_F(FileTableTest, FailuresAreRecordedInOrder) {
  FakeFile registered;
  ASSERT_TRUE(RegisterOpenFile(&registered));
  Name name("/data/soil.OMB");
  ReportFailure(kErrorOpen, "Unable to open ", name, "");
  EXPECT_EQ(OpenFileCount(), 0);
  ReportFailure(kErrorWrite, "Unable to write to ", name, ". Disk full?");
  // The code is that of the latest failure, while messages accumulate.
  EXPECT_EQ(ErrorCode, 330);
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"Unable to open /data/soil.OMB",
                                      "Unable to write to /data/soil.OMB. Disk full?"}));
}

TEST_F(FileTableTest, MessagesWithLongestNamesAreNeverCut) {
  // 79 characters, the most a Name holds; with the text around it the message runs to 110.
  const std::string longest = "/" + std::string(78, 'p');
  Name name(longest);
  ReportFailure(kErrorWrite, "Unable to write to ", name, ". Disk full?");
  EXPECT_EQ(Messages().back(), "Unable to write to " + longest + ". Disk full?");
}

TEST_F(FileTableTest, ExpandPathResolvesLexically) {
  Name relative("a/./b/../c.OMB");
  ExpandPath(relative);
  EXPECT_EQ(relative.str(), scratch_.Full("a/c.OMB"));
  EXPECT_TRUE(relative.intact());

  // The first ".." cancels x, the second stops at the root, and the doubled slash collapses.
  Name absolute("/x/../../y//z");
  ExpandPath(absolute);
  EXPECT_EQ(absolute.str(), "/y/z");

  // An empty name does not become the working folder; it stays empty and is marked not intact.
  Name empty;
  ExpandPath(empty);
  EXPECT_TRUE(empty.empty());
  EXPECT_FALSE(empty.intact());

  // The folder and slash put in front must add at least ten characters to pass 79.
  Name long_path(std::string(70, 'r'));  // fits, but not once it is a full path
  ExpandPath(long_path);
  EXPECT_EQ(long_path.size(), 79);
  EXPECT_FALSE(long_path.intact());
}

}  // namespace
}  // namespace omba
