// POSIX side of the tool's platform: std::filesystem on the names as given
// (the bytes of the file system).
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform.h"

namespace omba::cli {

namespace fs = std::filesystem;

std::string AbsolutePath(const std::string& path) { return fs::absolute(path).string(); }

// Folds "." and ".." by text alone, without asking the disk: "/a/link/../x" becomes "/a/x" even
// where link points into another folder.
std::string NormalPath(const std::string& path) {
  return fs::absolute(path).lexically_normal().string();
}

// An absolute `name` replaces `folder` altogether.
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

// Follows symbolic links, so a link to a folder is kFolder and a dangling one is kMissing.
FileKind KindOf(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) return FileKind::kMissing;
  if (fs::is_regular_file(status)) return FileKind::kFile;
  return fs::is_directory(status) ? FileKind::kFolder : FileKind::kOther;
}

std::optional<uint64_t> FileSize(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

// Empty text means success. A POSIX rename replaces an existing `to` in one step, but fails
// between two file systems.
std::string RenameOver(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::rename(from, to, error);
  return error ? error.message() : "";
}

// Empty text means success. Unlike a rename this is no single step, so a failure part way can
// leave `to` incomplete.
std::string CopyOver(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  return error ? error.message() : "";
}

// The error is dropped: a caller that must know whether the file is gone has to look again.
void RemoveFile(const std::string& path) {
  std::error_code error;
  fs::remove(path, error);
}

void MakeFolders(const std::string& path) { fs::create_directories(path); }

// Asks about the parent folder, as the file itself need not exist yet. `*folder` is set before the
// space is queried, so the caller has it even when the result is empty.
std::optional<uint64_t> FreeSpace(const std::string& file, std::string* folder) {
  std::error_code error;
  const fs::path parent = fs::absolute(file, error).parent_path();
  *folder = parent.string();
  const fs::space_info space = fs::space(parent, error);
  if (error) return std::nullopt;
  return space.available;
}

int ProcessId() { return static_cast<int>(::getpid()); }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace omba::cli
