/*
 * Keeps a fuzzing process inside one temporary directory, where files are written, measured and
 * removed by relative name, and detects what an input leaves open. StartInput stores the
 * descriptor count that CheckNothingLeftOpen later compares with, so it has to come before the
 * first file access, and the check after the last close.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hostapi/file_table.h"
#include "ombalib/library_init.h"
#include "support/open_descriptors.h"

namespace omba::fuzz {
namespace {

using testing::OpenDescriptorCount;

int g_descriptors_at_start = 0;
std::string* g_scratch = nullptr;  // removed at exit; left behind after a finding

void RemoveScratch() {
  // The error_code overload keeps a failed removal from throwing during exit.
  std::error_code ignored;
  std::filesystem::remove_all(*g_scratch, ignored);
}

bool UsableDirectory(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && ::access(path, W_OK) == 0;
}

}  // namespace

void Fail(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

void EnterScratchDirectory() {
  static bool entered = false;
  if (entered) return;
  char pattern[32];
  std::snprintf(pattern, sizeof pattern, "%s/ofzXXXXXX",
                UsableDirectory("/dev/shm") ? "/dev/shm" : "/tmp");
  // mkdtemp replaces the X's in place, so pattern holds the real name from here on.
  OMBA_FUZZ_CHECK(::mkdtemp(pattern) != nullptr);
  OMBA_FUZZ_CHECK(::chdir(pattern) == 0);
  g_scratch = new std::string(pattern);
  std::atexit(RemoveScratch);
  entered = true;
}

void WriteScratchFile(const char* name, std::span<const uint8_t> bytes) {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  OMBA_FUZZ_CHECK(fd >= 0);
  size_t done = 0;
  // write may accept only part of the bytes, hence the loop; with no bytes it is skipped and an
  // empty file remains.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    OMBA_FUZZ_CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
  OMBA_FUZZ_CHECK(::close(fd) == 0);
}

void RemoveScratchFile(const char* name) { (void)::unlink(name); }

int64_t ScratchFileSize(const char* name) {
  struct stat st;
  if (::stat(name, &st) != 0) return -1;
  return st.st_size;
}

void StartInput() {
  EnterScratchDirectory();
  InitLibrary();
  // Counted last, so descriptors the two calls above leave open belong to the baseline.
  g_descriptors_at_start = OpenDescriptorCount();
}

void CheckNothingLeftOpen() {
  OMBA_FUZZ_CHECK(OpenFileCount() == 0);
  OMBA_FUZZ_CHECK(OpenDescriptorCount() == g_descriptors_at_start);
}

}  // namespace omba::fuzz
