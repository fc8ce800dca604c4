// Win32 side of the file services. Each use opens its file with its own
// access, existence rule and sharing; only files on disk are accepted, so a
// directory or a device name is refused like a missing file. Read and Write
// report the counts the OS transferred; a failure is GetLastError(). A read
// sets the handle's position and reads from it under the file's own lock, so
// readers on several threads never see each other's position.
// Full paths come from GetFullPathNameA with a 260-byte buffer: a failure or a
// longer path counts as a name that cannot be expanded.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "port/env.h"
#include "port/platform_env.h"

namespace omba {
namespace {

constexpr DWORD kFullPathBuffer = 260;

struct OpenRule {
  DWORD access;
  DWORD share;
  DWORD disposition;
};

OpenRule RuleFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::kReadRaster:
      return {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING};
    case OpenMode::kReadColour:
      return {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING};
    case OpenMode::kCreateText:
      return {GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS};
    case OpenMode::kCreateBinary:
      return {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS};
    case OpenMode::kCreateNewText:
      return {GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW};
    case OpenMode::kCreateNewBinary:
      return {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW};
    case OpenMode::kOverwriteText:
      return {GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING};
    case OpenMode::kOverwriteBinary:
      return {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING};
  }
  return {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING};
}

// A failure that left no code would read as success to the callers.
int LastError() {
  const DWORD code = ::GetLastError();
  return code != 0 ? static_cast<int>(code) : static_cast<int>(ERROR_GEN_FAILURE);
}

// One call, which asks nothing of the volume: CreateFileA without
// FILE_FLAG_BACKUP_SEMANTICS opens no directory, so what is left to refuse
// is a device, a pipe or a console.
bool IsDiskFile(HANDLE handle) { return ::GetFileType(handle) == FILE_TYPE_DISK; }

// True for a file that CREATE_ALWAYS with FILE_ATTRIBUTE_NORMAL refuses to
// replace: a hidden or a system one. Asked of the handle (under Wine from
// the descriptor, without its server).
bool RefusesReplacing(HANDLE handle) {
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return true;
  return (basic.FileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

bool Overwrites(OpenMode mode) {
  return mode == OpenMode::kOverwriteText || mode == OpenMode::kOverwriteBinary;
}

// What a read's call costs in bytes read (RandomAccessFile::BytesPerCall).
// Under Wine a call costs about 0.8 us and a byte 0.054 ns read alone into
// a buffer the cache holds (bench/file_calls.c: 15 KB), but in a view the
// bytes between rows cost more: the dotted class map's rows, 16 KB apart,
// read to 1080 x 1080 in 5.7 ms one to a read against 6.9 ms many to a
// read, and the class map's, 10 KB apart, as fast or faster one to a read.
constexpr int64_t kBytesPerCall = 8 * 1024;

Status OsFailure(const std::string& what, const std::string& path, int error) {
  return Status::IoError(what + " " + path + ": " + ErrorText(error), error).WithPath(path);
}

// What tells a file from others: its index within its volume, asked of a
// handle (NtQueryInformationFile, about 1 us under Wine), and the volume,
// which GetFileInformationByHandle asks and which costs some 500 us there,
// only of two files whose indices match. One identified by its name holds a
// handle opened without access to the contents and without hindering anyone
// who has the file open; one taken from an open file holds its index and
// path, and opens the path again only should the volume be asked.
class Win32FileIdentity final : public FileIdentity {
 public:
  explicit Win32FileIdentity(std::string path) : path_(std::move(path)) {}
  ~Win32FileIdentity() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  Win32FileIdentity(const Win32FileIdentity&) = delete;
  Win32FileIdentity& operator=(const Win32FileIdentity&) = delete;

  // False when the path names no file this process may open so.
  bool Open() {
    handle_ =
        ::CreateFileA(path_.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    index_known_ = QueryIndex(handle_, &index_);
    return true;
  }

  // The file open as `handle` under `path`; nullptr when its index is not
  // known, since nothing else would tell it apart once the handle is closed.
  static std::unique_ptr<FileIdentity> OfOpenFile(HANDLE handle, const std::string& path) {
    auto identity = std::make_unique<Win32FileIdentity>(path);
    if (!QueryIndex(handle, &identity->index_)) return nullptr;
    identity->index_known_ = true;
    return identity;
  }

  bool SameAs(const FileIdentity& identity) const override {
    const auto& other = static_cast<const Win32FileIdentity&>(identity);
    if (index_known_ && other.index_known_ && index_ != other.index_) return false;
    Win32FileIdentity again(path_), other_again(other.path_);
    const HANDLE a = Held(again), b = other.Held(other_again);
    BY_HANDLE_FILE_INFORMATION x, y;
    return a != INVALID_HANDLE_VALUE && b != INVALID_HANDLE_VALUE &&
           ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
  }

 private:
  // A handle to this file for the volume's question: the one held, or the
  // path opened again into `scratch`, provided it still reaches a file of
  // the same index (otherwise none: the files are then not known the same).
  HANDLE Held(Win32FileIdentity& scratch) const {
    if (handle_ != INVALID_HANDLE_VALUE) return handle_;
    if (!scratch.Open() || (index_known_ && (!scratch.index_known_ || scratch.index_ != index_))) {
      return INVALID_HANDLE_VALUE;
    }
    return scratch.handle_;
  }

  // NtQueryInformationFile's FileInternalInformation: the file's index
  // within its volume, as one LARGE_INTEGER.
  static constexpr int kFileInternalInformation = 6;
  struct StatusBlock {
    void* status;
    ULONG_PTR information;
  };
  using QueryFile = LONG(WINAPI*)(HANDLE, StatusBlock*, void*, ULONG, int);

  // False when ntdll offers no such query: the volume's call then decides.
  static bool QueryIndex(HANDLE handle, uint64_t* index) {
    static const QueryFile query = [] {
      const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
      return ntdll == nullptr ? nullptr
                              : reinterpret_cast<QueryFile>(reinterpret_cast<void*>(
                                    ::GetProcAddress(ntdll, "NtQueryInformationFile")));
    }();
    if (query == nullptr) return false;
    StatusBlock block{};
    LARGE_INTEGER number;
    if (query(handle, &block, &number, sizeof number, kFileInternalInformation) < 0) return false;
    *index = static_cast<uint64_t>(number.QuadPart);
    return true;
  }

  std::string path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  uint64_t index_ = 0;
  bool index_known_ = false;
};

// A handle closed once: by Close, which reports, or by the destructor.
class Handle {
 public:
  explicit Handle(std::string path) : path_(std::move(path)) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  void set(HANDLE handle) { handle_ = handle; }
  HANDLE get() const { return handle_; }
  const std::string& path() const { return path_; }
  Status Close() {
    if (handle_ == INVALID_HANDLE_VALUE) return Status::Ok();
    const HANDLE closing = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(closing) ? Status::Ok() : OsFailure("cannot close", path_, LastError());
  }

 private:
  std::string path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

class Win32RandomAccessFile final : public RandomAccessFile {
 public:
  explicit Win32RandomAccessFile(const std::string& path) : handle_(path) {}
  void set(HANDLE handle) { handle_.set(handle); }

  // The handle's position is set and read from under a lock: under Wine a
  // ReadFile that carries its offset in an OVERLAPPED is a round trip to
  // its server (about 40 us), where a SetFilePointerEx and a plain
  // ReadFile cost 1 us together (bench/file_calls.c).
  Status Read(int64_t offset, int32_t n, uint8_t* dst, int32_t* got) override {
    ::AcquireSRWLockExclusive(&position_lock_);
    int32_t total = 0;
    Status s;
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (!::SetFilePointerEx(handle_.get(), at, nullptr, FILE_BEGIN)) {
      s = OsFailure("cannot read", handle_.path(), LastError());
    }
    while (s.ok() && total < n) {
      DWORD read = 0;
      if (!::ReadFile(handle_.get(), dst + total, static_cast<DWORD>(n - total), &read, nullptr)) {
        const int error = LastError();
        if (error == ERROR_HANDLE_EOF) break;
        s = OsFailure("cannot read", handle_.path(), error);
        break;
      }
      if (read == 0) break;  // end of file
      total += static_cast<int32_t>(read);
    }
    ::ReleaseSRWLockExclusive(&position_lock_);
    if (!s.ok()) return s;
    *got = total;
    return Status::Ok();
  }

  // Each read sets the position it reads from under the lock.
  bool ReadsConcurrently() const override { return true; }

  int64_t BytesPerCall() const override { return kBytesPerCall; }

  std::unique_ptr<FileIdentity> Identify() override {
    return Win32FileIdentity::OfOpenFile(handle_.get(), handle_.path());
  }

  Status Size(int64_t* size) override {
    LARGE_INTEGER bytes;
    if (!::GetFileSizeEx(handle_.get(), &bytes)) {
      return OsFailure("cannot examine", handle_.path(), LastError());
    }
    *size = bytes.QuadPart;
    return Status::Ok();
  }

  Status Close() override { return handle_.Close(); }

 private:
  Handle handle_;
  SRWLOCK position_lock_ = SRWLOCK_INIT;
};

class Win32WritableFile final : public WritableFile {
 public:
  explicit Win32WritableFile(const std::string& path) : handle_(path) {}
  void set(HANDLE handle) { handle_.set(handle); }

  Status Write(const void* src, int32_t n, int32_t* put) override {
    DWORD written = 0;
    if (!::WriteFile(handle_.get(), src, static_cast<DWORD>(n), &written, nullptr)) {
      return OsFailure("cannot write to", handle_.path(), LastError());
    }
    *put = static_cast<int32_t>(written);
    return Status::Ok();
  }

  // A positioned WriteFile moves the file's pointer past what it wrote: it
  // goes back to the end, where the next Write appends.
  Status WriteAt(int64_t offset, const void* src, int32_t n, int32_t* put) override {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD written = 0;
    if (!::WriteFile(handle_.get(), src, static_cast<DWORD>(n), &written, &at) ||
        !::SetFilePointerEx(handle_.get(), LARGE_INTEGER{}, nullptr, FILE_END)) {
      return OsFailure("cannot write to", handle_.path(), LastError());
    }
    *put = static_cast<int32_t>(written);
    return Status::Ok();
  }

  // Under Wine an ftruncate of the descriptor, without its server.
  Status Truncate() override {
    FILE_END_OF_FILE_INFO end{};
    if (!::SetFileInformationByHandle(handle_.get(), FileEndOfFileInfo, &end, sizeof end)) {
      return OsFailure("cannot empty", handle_.path(), LastError());
    }
    return Status::Ok();
  }

  std::unique_ptr<FileIdentity> Identify() override {
    return Win32FileIdentity::OfOpenFile(handle_.get(), handle_.path());
  }

  Status Close() override { return handle_.Close(); }

 private:
  Handle handle_;
};

// Opens `path` into a file object the caller holds.
// `more_sharing` widens the sharing of the mode.
template <typename File>
Status OpenAt(const std::string& path, OpenMode mode, File& file, DWORD more_sharing = 0) {
  if (path.empty()) return Status::CannotOpen("no file name", ERROR_FILE_NOT_FOUND);
  const OpenRule rule = RuleFor(mode);
  const HANDLE handle = ::CreateFileA(path.c_str(), rule.access, rule.share | more_sharing, nullptr,
                                      rule.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const int error = LastError();
    return Status::CannotOpen(path + ": " + ErrorText(error), error).WithPath(path);
  }
  if (!IsDiskFile(handle)) {
    ::CloseHandle(handle);
    return Status::CannotOpen(path + ": not a file", ERROR_ACCESS_DENIED).WithPath(path);
  }
  if (Overwrites(mode) && RefusesReplacing(handle)) {
    ::CloseHandle(handle);
    return Status::CannotOpen(path + ": " + ErrorText(ERROR_ACCESS_DENIED), ERROR_ACCESS_DENIED)
        .WithPath(path);
  }
  file.set(handle);
  return Status::Ok();
}

class Win32Env : public port_detail::PlatformEnv<Win32RandomAccessFile, Win32WritableFile> {
 public:
  bool FullPath(const std::string& name, std::string* full) override {
    if (name.empty()) return false;
    char buffer[kFullPathBuffer];
    // The result is the path's length, or the size it would need when the
    // buffer is too small, or 0 on failure.
    const DWORD length = ::GetFullPathNameA(name.c_str(), kFullPathBuffer, buffer, nullptr);
    if (length == 0 || length >= kFullPathBuffer) return false;
    full->assign(buffer, length);
    return true;
  }

  std::unique_ptr<FileIdentity> IdentifyFile(const std::string& path) override {
    auto file = std::make_unique<Win32FileIdentity>(path);
    if (!file->Open()) return nullptr;
    return file;
  }

  Status RenameFile(const std::string& from, const std::string& to) override {
    if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return Status::Ok();
    const DWORD error = ::GetLastError();
    return Status::IoError(to + ": " + ErrorText(int(error)), int(error));
  }

  Status RemoveFile(const std::string& path) override {
    if (::DeleteFileA(path.c_str())) return Status::Ok();
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return Status::Ok();
    return Status::IoError(path + ": " + ErrorText(int(error)), int(error));
  }
};

// Env::Removable(): the files it creates also share delete, so that
// DeleteFile from another thread succeeds while they are open; they go when
// their last handle closes, at the latest when the process ends.
class Win32RemovableEnv final : public Win32Env {
 public:
  Status NewWritableFile(const std::string& path, OpenMode mode,
                         std::unique_ptr<WritableFile>* file) override {
    auto opened = std::make_unique<Win32WritableFile>(path);
    Status s = OpenAt(path, mode, *opened, FILE_SHARE_DELETE);
    if (s.ok()) *file = std::move(opened);
    return s;
  }
};

}  // namespace

std::string ErrorText(int os_error) {
  char buffer[256];
  const DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(os_error), 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(os_error) : text;
}

Env* Env::Default() {
  // Made in static storage on first use and never destroyed, so no start-up
  // or exit order matters and an unloaded library leaves nothing behind.
  alignas(Win32Env) static unsigned char storage[sizeof(Win32Env)];
  static Env* const env = new (storage) Win32Env;
  return env;
}

Env* Env::Removable() {
  alignas(Win32RemovableEnv) static unsigned char storage[sizeof(Win32RemovableEnv)];
  static Env* const env = new (storage) Win32RemovableEnv;
  return env;
}

}  // namespace omba
