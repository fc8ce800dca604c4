// POSIX side of the file services. Paths are expanded lexically, like the
// Windows full-path service: the current directory joined with a relative
// name, "." and ".." resolved without consulting the filesystem.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>
#include <vector>

#include "files/env.h"

namespace omba {
namespace {

// Open flags carry no sharing rule, so both read modes come out the same here. O_TRUNC empties an
// existing file during the open itself.
int FlagsFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::kReadRaster:
    case OpenMode::kReadColour:
      return O_RDONLY;
    case OpenMode::kCreateText:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::kCreateBinary:
      return O_RDWR | O_CREAT | O_TRUNC;
  }
  return O_RDONLY;
}

int Fd(FileHandle file) { return static_cast<int>(file); }

// Both paths feed one stack of parts, which is then written out with a slash before each. Base
// /a/b with name ../c.omb pushes a and b, pops b and pushes c.omb, giving /a/c.omb; a ".." at the
// root stays there. The name must not be empty, because its last character is read below.
std::string JoinLexically(const std::string& base, const std::string& name) {
  std::vector<std::string> parts;
  const auto add = [&parts](const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const std::string part = path.substr(start, end - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = end + 1;
    }
  };
  if (name.empty() || name[0] != '/') add(base);
  add(name);
  std::string full;
  for (const std::string& part : parts) {
    full.push_back('/');
    full.append(part);
  }
  if (full.empty()) full.push_back('/');
  // A trailing slash in the name survives, but the root does not become two slashes.
  if (name.back() == '/' && full.back() != '/') full.push_back('/');
  return full;
}

class PosixEnv final : public Env {
 public:
  FileHandle Open(const std::string& path, OpenMode mode) override {
    if (path.empty()) return kNoFile;
    int fd;
    do {
      fd = ::open(path.c_str(), FlagsFor(mode) | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kNoFile;
    struct stat st;
    // The type is asked of the open descriptor rather than of the path, so the answer concerns the
    // very file that was opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return kNoFile;
    }
    return fd;
  }

  int Read(FileHandle file, void* dst, int32_t n, int32_t* got) override {
    int32_t total = 0;
    // A single read may stop before the end of the file, so it is repeated until n bytes are in or
    // a read returns 0.
    while (total < n) {
      const ssize_t r = ::read(Fd(file), static_cast<char*>(dst) + total,
                               static_cast<size_t>(n - total));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return errno;
      if (r == 0) break;
      total += static_cast<int32_t>(r);
    }
    *got = total;
    return 0;
  }

  int Write(FileHandle file, const void* src, int32_t n, int32_t* put) override {
    ssize_t w;
    do {
      // Retried only when a signal struck before anything was written; a partial count goes back
      // to the caller.
      w = ::write(Fd(file), src, static_cast<size_t>(n));
    } while (w < 0 && errno == EINTR);
    if (w < 0) return errno;
    *put = static_cast<int32_t>(w);
    return 0;
  }

  int Seek(FileHandle file, int64_t offset) override {
    return ::lseek(Fd(file), static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
  }

  int Tell(FileHandle file, int64_t* offset) override {
    const off_t at = ::lseek(Fd(file), 0, SEEK_CUR);
    if (at < 0) return errno;
    *offset = at;
    return 0;
  }

  int Size(FileHandle file, int64_t* size) override {
    struct stat st;
    if (::fstat(Fd(file), &st) != 0) return errno;
    *size = st.st_size;
    return 0;
  }

  // An interrupted close is reported, not repeated: the descriptor may already be released and its
  // number in use for another file.
  int Close(FileHandle file) override { return ::close(Fd(file)) != 0 ? errno : 0; }

  bool SameFile(const std::string& a, const std::string& b) override {
    struct stat sa, sb;
    // stat follows links, and device plus inode number identify a file however its path is
    // spelled. If either stat fails, the answer is false.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
  }

  bool FullPath(const std::string& name, std::string* full) override {
    if (name.empty()) return false;
    std::string cwd;
    // An absolute name needs no current directory, so it expands even when getcwd would fail.
    if (name[0] != '/') {
      char buffer[PATH_MAX];
      if (::getcwd(buffer, sizeof buffer) == nullptr) return false;
      cwd = buffer;
    }
    *full = JoinLexically(cwd, name);
    return true;
  }
};

}  // namespace

Env* DefaultEnv() {
  // Made in static storage on first use and never destroyed, so no start-up
  // or exit order matters and an unloaded library leaves nothing behind.
  alignas(PosixEnv) static unsigned char storage[sizeof(PosixEnv)];
  static Env* const env = new (storage) PosixEnv;
  return env;
}

}  // namespace omba
