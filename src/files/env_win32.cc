// Win32 side of the file services. Each use opens its file with its own
// access, existence rule and sharing; only files on disk are accepted, so a
// directory or a device name is refused like a missing file. Read and Write
// report the counts the OS transferred; a failure is GetLastError().
// Full paths come from GetFullPathNameA with a 260-byte buffer: a failure or a
// longer path counts as a name that cannot be expanded.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <new>

#include "files/env.h"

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
  }
  return {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING};
}

HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// A failure that left no code would read as success to the callers.
int LastError() {
  const DWORD code = ::GetLastError();
  return code != 0 ? static_cast<int>(code) : static_cast<int>(ERROR_GEN_FAILURE);
}

bool IsDiskFile(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  return ::GetFileInformationByHandle(handle, &info) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

class Win32Env final : public Env {
 public:
  FileHandle Open(const std::string& path, OpenMode mode) override {
    if (path.empty()) return kNoFile;
    const OpenRule rule = RuleFor(mode);
    const HANDLE handle = ::CreateFileA(path.c_str(), rule.access, rule.share, nullptr,
                                        rule.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return kNoFile;
    if (!IsDiskFile(handle)) {
      ::CloseHandle(handle);
      return kNoFile;
    }
    return reinterpret_cast<FileHandle>(handle);
  }

  int Read(FileHandle file, void* dst, int32_t n, int32_t* got) override {
    int32_t total = 0;
    while (total < n) {
      DWORD read = 0;
      if (!::ReadFile(Handle(file), static_cast<char*>(dst) + total,
                      static_cast<DWORD>(n - total), &read, nullptr)) {
        return LastError();
      }
      if (read == 0) break;  // end of file
      total += static_cast<int32_t>(read);
    }
    *got = total;
    return 0;
  }

  int Write(FileHandle file, const void* src, int32_t n, int32_t* put) override {
    DWORD written = 0;
    if (!::WriteFile(Handle(file), src, static_cast<DWORD>(n), &written, nullptr)) {
      return LastError();
    }
    *put = static_cast<int32_t>(written);
    return 0;
  }

  int Seek(FileHandle file, int64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return ::SetFilePointerEx(Handle(file), to, nullptr, FILE_BEGIN) ? 0 : LastError();
  }

  int Tell(FileHandle file, int64_t* offset) override {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER at;
    if (!::SetFilePointerEx(Handle(file), zero, &at, FILE_CURRENT)) return LastError();
    *offset = at.QuadPart;
    return 0;
  }

  int Size(FileHandle file, int64_t* size) override {
    LARGE_INTEGER bytes;
    if (!::GetFileSizeEx(Handle(file), &bytes)) return LastError();
    *size = bytes.QuadPart;
    return 0;
  }

  int Close(FileHandle file) override { return ::CloseHandle(Handle(file)) ? 0 : LastError(); }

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

  bool SameFile(const std::string& a, const std::string& b) override {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return Identify(a, &ia) && Identify(b, &ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
  }

 private:
  // The volume and file index of an existing file, asked without access to
  // its contents and without hindering anyone who has it open.
  static bool Identify(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
    const HANDLE handle =
        ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = ::GetFileInformationByHandle(handle, info) != 0;
    ::CloseHandle(handle);
    return known;
  }
};

}  // namespace

Env* DefaultEnv() {
  // Made in static storage on first use and never destroyed, so no start-up
  // or exit order matters and an unloaded library leaves nothing behind.
  alignas(Win32Env) static unsigned char storage[sizeof(Win32Env)];
  static Env* const env = new (storage) Win32Env;
  return env;
}

}  // namespace omba
