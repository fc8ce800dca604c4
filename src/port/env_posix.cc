// POSIX side of the file services. Paths are expanded lexically, like the
// Windows full-path service: the current directory joined with a relative
// name, "." and ".." resolved without consulting the filesystem.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "port/env.h"
#include "port/platform_env.h"
#include "port/status.h"

namespace omba {
namespace {

// Maps each mode to its access and creation flags. The sharing that OpenMode describes has no
// counterpart among them, so the two read modes come out the same.
int FlagsFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::kReadRaster:
    case OpenMode::kReadColour:
      return O_RDONLY;
    case OpenMode::kCreateText:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::kCreateBinary:
      return O_RDWR | O_CREAT | O_TRUNC;
    // O_EXCL makes open fail with EEXIST when the name is taken, even by a symbolic link.
    case OpenMode::kCreateNewText:
      return O_WRONLY | O_CREAT | O_EXCL;
    case OpenMode::kCreateNewBinary:
      return O_RDWR | O_CREAT | O_EXCL;
    // Without O_CREAT a missing file fails with ENOENT, and without O_TRUNC the old bytes stay
    // until Truncate cuts them.
    case OpenMode::kOverwriteText:
      return O_WRONLY;
    case OpenMode::kOverwriteBinary:
      return O_RDWR;
  }
  return O_RDONLY;
}

// Collects the parts of base and then name on one stack, and joins what is left. Base "/home/a"
// with name "../b/./c.txt" pushes home and a, pops a, then pushes b and c.txt: "/home/b/c.txt".
std::string JoinLexically(const std::string& base, const std::string& name) {
  std::vector<std::string> parts;
  const auto add = [&parts](const std::string& path) {
    size_t start = 0;
    // With <= a path that ends in a slash takes one more turn with an empty part, which is
    // dropped; end + 1 then passes the size and ends the loop.
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const std::string part = path.substr(start, end - start);
      if (part == "..") {
        // A ".." at the root is ignored, so "/../x" gives "/x".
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
  // A trailing slash is kept: "maps/" under "/d" gives "/d/maps/". REQUIRES: name is not empty,
  // which FullPath checks before it calls.
  if (name.back() == '/' && full.back() != '/') full.push_back('/');
  return full;
}

// Takes the error as an argument, so that building the message cannot change the number reported.
Status OsFailure(const std::string& what, const std::string& path, int error) {
  return Status::IoError(what + " " + path + ": " + ErrorText(error), error).WithPath(path);
}

// Opens `path`, accepting only a regular file; -1 and errno otherwise.
int OpenRegular(const std::string& path, OpenMode mode) {
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor out of programs the process starts. The umask narrows 0666,
    // which matters only when the call creates the file.
    fd = ::open(path.c_str(), FlagsFor(mode) | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    // Set after close, which may change errno; OpenAt reads it to build its message.
    errno = error;
    return -1;
  }
  return fd;
}

// A file is its device and its inode there.
class PosixFileIdentity final : public FileIdentity {
 public:
  PosixFileIdentity(dev_t device, ino_t inode) : device_(device), inode_(inode) {}
  bool SameAs(const FileIdentity& other) const override {
    // The cast is unchecked and rests on SameAs's rule that both identities come from one
    // platform's Env.
    const auto& o = static_cast<const PosixFileIdentity&>(other);
    // Inode numbers repeat from one device to another, so both must match.
    return device_ == o.device_ && inode_ == o.inode_;
  }

 private:
  dev_t device_;
  ino_t inode_;
};

// The identity of an open descriptor; nullptr when fstat fails.
std::unique_ptr<FileIdentity> IdentityOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return nullptr;
  // Copies the two numbers and keeps no descriptor, so the identity does not depend on fd staying
  // open.
  return std::make_unique<PosixFileIdentity>(st.st_dev, st.st_ino);
}

// A descriptor closed once: by Close, which reports, or by the destructor.
class Descriptor {
 public:
  explicit Descriptor(std::string path) : path_(std::move(path)) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, and by then it might belong to another file.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  void set(int fd) { fd_ = fd; }
  int get() const { return fd_; }
  const std::string& path() const { return path_; }
  Status Close() {
    if (fd_ < 0) return Status::Ok();
    // Never retried: on Linux the descriptor is gone whatever close says.
    const int fd = fd_;
    // Cleared before the call, so that even after a failing close the destructor and a second
    // Close have nothing to do.
    fd_ = -1;
    return ::close(fd) != 0 ? OsFailure("cannot close", path_, errno) : Status::Ok();
  }

 private:
  std::string path_;
  int fd_ = -1;
};

class PosixRandomAccessFile final : public RandomAccessFile {
 public:
  explicit PosixRandomAccessFile(const std::string& path) : fd_(path) {}
  void set(int fd) { fd_.set(fd); }

  Status Read(int64_t offset, int32_t n, uint8_t* dst, int32_t* got) override {
    int32_t total = 0;
    // pread may return fewer bytes than asked before the end of the file, so the loop goes on from
    // offset + total until n bytes are in or pread returns 0. On failure *got is left unset.
    while (total < n) {
      const ssize_t r = ::pread(fd_.get(), dst + total, static_cast<size_t>(n - total),
                                static_cast<off_t>(offset + total));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return OsFailure("cannot read", fd_.path(), errno);
      if (r == 0) break;
      total += static_cast<int32_t>(r);
    }
    *got = total;
    return Status::Ok();
  }

  // pread keeps no position of the descriptor's.
  bool ReadsConcurrently() const override { return true; }

  // A pread from the page cache costs about 0.36 us and 0.06 ns a byte
  // (bench/file_calls.c; docs/performance.md).
  int64_t BytesPerCall() const override { return 6 * 1024; }

  std::unique_ptr<FileIdentity> Identify() override { return IdentityOf(fd_.get()); }

  Status Size(int64_t* size) override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return OsFailure("cannot examine", fd_.path(), errno);
    *size = st.st_size;
    return Status::Ok();
  }

  Status Close() override { return fd_.Close(); }

 private:
  Descriptor fd_;
};

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(const std::string& path) : fd_(path) {}
  void set(int fd) { fd_.set(fd); }

  // Repeats the call only when a signal stopped it before any byte was taken. A partial write is
  // not continued: *put tells the caller how much went in.
  Status Write(const void* src, int32_t n, int32_t* put) override {
    ssize_t w;
    do {
      w = ::write(fd_.get(), src, static_cast<size_t>(n));
    } while (w < 0 && errno == EINTR);
    if (w < 0) return OsFailure("cannot write to", fd_.path(), errno);
    *put = static_cast<int32_t>(w);
    return Status::Ok();
  }

  Status WriteAt(int64_t offset, const void* src, int32_t n, int32_t* put) override {
    ssize_t w;
    do {
      // pwrite leaves the descriptor's own position alone, so the next Write still goes on where
      // the last one ended.
      w = ::pwrite(fd_.get(), src, static_cast<size_t>(n), static_cast<off_t>(offset));
    } while (w < 0 && errno == EINTR);
    if (w < 0) return OsFailure("cannot write to", fd_.path(), errno);
    *put = static_cast<int32_t>(w);
    return Status::Ok();
  }

  Status Truncate() override {
    int r;
    do {
      // ftruncate does not move the position; it is still 0 because nothing has been written, so
      // the first Write starts the file.
      r = ::ftruncate(fd_.get(), 0);
    } while (r != 0 && errno == EINTR);
    return r != 0 ? OsFailure("cannot empty", fd_.path(), errno) : Status::Ok();
  }

  std::unique_ptr<FileIdentity> Identify() override { return IdentityOf(fd_.get()); }

  Status Close() override { return fd_.Close(); }

 private:
  Descriptor fd_;
};

// Opens `path` into a file object the caller holds.
template <typename File>
Status OpenAt(const std::string& path, OpenMode mode, File& file) {
  if (path.empty()) return Status::CannotOpen("no file name", ENOENT);
  const int fd = OpenRegular(path, mode);
  if (fd < 0) {
    // Saved first, since building the message may change errno.
    const int error = errno;
    return Status::CannotOpen(path + ": " + ErrorText(error), error).WithPath(path);
  }
  // The file object owns the descriptor from here on; after a failure it still holds none.
  file.set(fd);
  return Status::Ok();
}

class PosixEnv final : public port_detail::PlatformEnv<PosixRandomAccessFile, PosixWritableFile> {
 public:
  std::unique_ptr<FileIdentity> IdentifyFile(const std::string& path) override {
    struct stat st;
    // stat follows symbolic links, so a link and its target have the same identity, and it opens
    // nothing.
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    return std::make_unique<PosixFileIdentity>(st.st_dev, st.st_ino);
  }

  bool FullPath(const std::string& name, std::string* full) override {
    if (name.empty()) return false;
    std::string cwd;
    // An absolute name needs no current directory, so it expands even where getcwd would fail.
    if (name[0] != '/') {
      char buffer[PATH_MAX];
      if (::getcwd(buffer, sizeof buffer) == nullptr) return false;
      cwd = buffer;
    }
    *full = JoinLexically(cwd, name);
    return true;
  }

  Status RenameFile(const std::string& from, const std::string& to) override {
    // rename works within one file system; across two it fails with EXDEV and both names stay as
    // they were.
    if (::rename(from.c_str(), to.c_str()) == 0) return Status::Ok();
    const int error = errno;
    return Status::IoError(to + ": " + ErrorText(error), error);
  }

  Status RemoveFile(const std::string& path) override {
    // unlink removes the name at once, while a file still open keeps its bytes until its last
    // descriptor is closed.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Status::Ok();
    const int error = errno;
    return Status::IoError(path + ": " + ErrorText(error), error);
  }
};

}  // namespace

std::string ErrorText(int os_error) {
  char buffer[256];
  // The GNU form: returns the text, in buffer or static storage.
  return ::strerror_r(os_error, buffer, sizeof buffer);
}

Env* Env::Default() {
  // Made in static storage on first use and never destroyed, so no start-up
  // or exit order matters and an unloaded library leaves nothing behind.
  alignas(PosixEnv) static unsigned char storage[sizeof(PosixEnv)];
  // The language runs this initialiser once even when several threads make the first call. The raw
  // bytes have no destructor, so nothing is registered to run at exit.
  static Env* const env = new (storage) PosixEnv;
  return env;
}

Env* Env::Removable() { return Default(); }

}  // namespace omba
