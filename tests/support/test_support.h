// Shared fixtures: a short scratch directory as the current directory (file
// objects keep full paths of at most 79 characters), file helpers, and a view
// of the library's failure record.
#ifndef OMBALIB_TESTS_SUPPORT_TEST_SUPPORT_H_
#define OMBALIB_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/open_descriptors.h"

namespace omba::testing {

using Bytes = std::vector<uint8_t>;

// Creates a fresh directory under /tmp, makes it the current directory, and
// removes it (and goes back) at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Full(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
void WriteTextFile(const std::string& path, const std::string& text);
Bytes ReadFile(const std::string& path);
std::string ReadText(const std::string& path);
bool FileExists(const std::string& path);
std::vector<std::string> Messages();
// The names in `folder`, sorted.
std::vector<std::string> FolderListing(const std::string& folder = ".");

// A 64 KiB tmpfs mounted on a new folder, for what a full disk does; it is
// detached again by the destructor. Mounting needs the right to: a test
// skips when mounted() is false.
class SmallDisk {
 public:
  explicit SmallDisk(std::string folder);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  // Why not, for the skip's message.
  std::string why_not() const;

 private:
  std::string folder_;
  bool mounted_ = false;
  int error_ = 0;
};

// Resets the library's state and works in a scratch directory.
class LibraryTest : public ::testing::Test {
 protected:
  LibraryTest();
  ~LibraryTest() override;

  ScratchDir scratch_;
};

}  // namespace omba::testing

#endif  // OMBALIB_TESTS_SUPPORT_TEST_SUPPORT_H_
