// POSIX side of the tool's platform: std::filesystem on the names as given
// (the bytes of the file system).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "port/file_system.h"
#include "port/interrupt_files.h"

namespace omba {

namespace fs = std::filesystem;

std::string AbsolutePath(const std::string& path) { return fs::absolute(path).string(); }

std::string NormalPath(const std::string& path) {
  return fs::absolute(path).lexically_normal().string();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return (fs::path(folder) / name).string();
}

size_t FileNameStart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

std::string ReplaceExtension(const std::string& path, const std::string& ext) {
  return fs::path(path).replace_extension(ext).string();
}

FileKind KindOf(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) return FileKind::kMissing;
  if (fs::is_regular_file(status)) return FileKind::kFile;
  return fs::is_directory(status) ? FileKind::kFolder : FileKind::kOther;
}

int OpenError(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

std::optional<uint64_t> FileSize(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

void RemoveFile(const std::string& path) {
  std::error_code error;
  fs::remove(path, error);
}

// POSIX removes an open file's name at once.
std::FILE* CreateRemovableFile(const std::string& path) { return std::fopen(path.c_str(), "wb"); }

void MakeFolders(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) throw std::runtime_error("cannot make the folder " + path + ": " + error.message());
}

std::optional<uint64_t> FreeSpace(const std::string& file, std::string* folder) {
  std::error_code error;
  const fs::path parent = fs::absolute(file, error).parent_path();
  *folder = parent.string();
  const fs::space_info space = fs::space(parent, error);
  if (error) return std::nullopt;
  return space.available;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

namespace {

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

void Unlink(const char* name) { ::unlink(name); }

// Runs on whichever thread the signal reached: unlink() alone, then the
// signal again with its default action, which ends the process as it would
// have ended without the tool's handler (SA_RESETHAND restored it).
void OnInterrupt(int signal) {
  const int saved = errno;
  RemoveWatchedFiles(Unlink);
  ::raise(signal);
  errno = saved;
}

}  // namespace

void RemoveWatchedFilesOnInterrupt() {
  static const bool installed = [] {
    for (const int signal : kInterruptions) {
      struct sigaction action {};
      // A signal the tool was started with ignored (nohup, a background job
      // of a script) stays ignored.
      if (::sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
      action = {};
      action.sa_handler = OnInterrupt;
      action.sa_flags = SA_RESETHAND;
      sigemptyset(&action.sa_mask);
      for (const int other : kInterruptions) sigaddset(&action.sa_mask, other);
      ::sigaction(signal, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace omba
