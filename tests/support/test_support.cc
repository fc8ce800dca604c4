/*
 * Gives each test a temporary current directory and a freshly initialised library, with helpers to
 * write, read and list files there. LibraryTest ties these together: its scratch_ member is built
 * before the constructor body runs and destroyed after the destructor body, so library setup and
 * teardown both happen inside the scratch directory.
 */
#include "support/test_support.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "hostapi/file_table.h"
#include "hostapi/host_env.h"
#include "hostapi/message_list.h"
#include "ombalib/library_init.h"
#include "port/env.h"

namespace omba::testing {

ScratchDir::ScratchDir() {
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) != nullptr) previous_ = cwd;
  char pattern[] = "/tmp/omXXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  if (::chdir(path_.c_str()) != 0) throw std::runtime_error("chdir failed");
}

ScratchDir::~ScratchDir() {
  // Leaves the directory before deleting it. The error_code overload keeps a failed removal from
  // throwing out of the destructor.
  if (!previous_.empty()) (void)::chdir(previous_.c_str());
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open shows up here too, because the stream stays in its failed state.
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteTextFile(const std::string& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, so use FileExists to tell the two apart.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> Messages() {
  std::vector<std::string> messages;
  for (const MessageNode* node = FirstMessage(); node != nullptr; node = node->next) {
    messages.emplace_back(node->view());
  }
  return messages;
}

std::vector<std::string> FolderListing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

SmallDisk::SmallDisk(std::string folder) : folder_(std::move(folder)) {
  // The folder must not exist yet, or mkdir fails and no mount is tried. errno then belongs to
  // whichever call failed.
  mounted_ = ::mkdir(folder_.c_str(), 0755) == 0 &&
             ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k") == 0;
  if (!mounted_) error_ = errno;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH unmounts even while files on it are still open.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

std::string SmallDisk::why_not() const {
  return "cannot mount a small tmpfs on " + folder_ + " here (errno " + std::to_string(error_) +
         ")";
}

LibraryTest::LibraryTest() {
  SetEnvForTesting(nullptr);
  SetWorkerThreadsForTesting(-1);
  InitLibrary();
}

LibraryTest::~LibraryTest() {
  SetEnvForTesting(nullptr);
  SetWorkerThreadsForTesting(-1);
  // The check comes before InitFiles, so it sees the count as the test left it.
  EXPECT_EQ(OpenFileCount(), 0) << "a test left a file object registered";
  InitFiles();
}

}  // namespace omba::testing
