// Win32 side of the tool's platform. Names are in the code page of the file
// services (the ANSI code page unless a program switched it), as the host
// hands them to the library: every file call here is an "A" call, as the
// Env's are, so a name reaches the same file whichever of them opens it and
// a folder lists its names as the tool writes them. Paths are only taken
// apart in UTF-16, where no trail byte of a double-byte code page can pass
// for a backslash. Failures are told in FormatMessage's words.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "port/env.h"
#include "port/file_system.h"
#include "port/interrupt_files.h"

namespace omba {
namespace {

UINT NameCodePage() { return ::AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

std::wstring Wide(const std::string& name) {
  if (name.empty()) return {};
  const int size = static_cast<int>(name.size());
  const int length = ::MultiByteToWideChar(NameCodePage(), 0, name.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(NameCodePage(), 0, name.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(const std::wstring& name) {
  if (name.empty()) return {};
  const int size = static_cast<int>(name.size());
  const int length =
      ::WideCharToMultiByte(NameCodePage(), 0, name.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(NameCodePage(), 0, name.data(), size, narrow.data(), length, nullptr,
                        nullptr);
  return narrow;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The folder that holds the file at the full path `full`, with the
// separator of a drive's root ("Z:\") but no other trailing one.
std::wstring FolderOf(const std::wstring& full) {
  const size_t last = full.find_last_of(L"\\/");
  if (last == std::wstring::npos) return full;
  const bool root = last == 0 || (last > 0 && full[last - 1] == L':');
  return full.substr(0, root ? last + 1 : last);
}

}  // namespace

// GetFullPathNameA into a buffer as long as it asks for; `path` itself when
// it cannot be expanded, so that the OS's refusal comes with the later call.
std::string AbsolutePath(const std::string& path) {
  std::string full(MAX_PATH, '\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the size it needs, with its terminator
  }
}

std::string NormalPath(const std::string& path) { return AbsolutePath(path); }

std::string JoinPath(const std::string& folder, const std::string& name) {
  return Narrow((std::filesystem::path(Wide(folder)) / Wide(name)).wstring());
}

size_t FileNameStart(const std::string& path) {
  const std::wstring wide = Wide(path);
  const size_t last = wide.find_last_of(L"\\/:");
  return last == std::wstring::npos ? 0 : Narrow(wide.substr(0, last + 1)).size();
}

std::string ReplaceExtension(const std::string& path, const std::string& ext) {
  return Narrow(std::filesystem::path(Wide(path)).replace_extension(Wide(ext)).wstring());
}

FileKind KindOf(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::kMissing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::kFolder;
  return attributes & FILE_ATTRIBUTE_DEVICE ? FileKind::kOther : FileKind::kFile;
}

int OpenError(const std::string& path) {
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  ::CloseHandle(file);
  return 0;
}

std::optional<uint64_t> FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::nullopt;
  }
  return uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
}

void RemoveFile(const std::string& path) { ::DeleteFileA(path.c_str()); }

// The C runtime's fopen shares read and write only; the file is opened with
// delete sharing too, then handed to the C runtime.
std::FILE* CreateRemovableFile(const std::string& path) {
  const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // fopen then fails the same way and sets errno as the C runtime does.
  if (handle == INVALID_HANDLE_VALUE) return std::fopen(path.c_str(), "wb");
  const int descriptor =
      ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (descriptor == -1) {
    ::CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(descriptor, "wb");
  if (file == nullptr) ::_close(descriptor);
  return file;
}

namespace {

// Makes the folder at the full path `full`, its parents first when they are
// missing.
void MakeFolder(const std::wstring& full) {
  const std::string name = Narrow(full);
  if (::CreateDirectoryA(name.c_str(), nullptr)) return;
  DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = ::GetFileAttributesA(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  } else if (error == ERROR_PATH_NOT_FOUND) {
    const std::wstring parent = FolderOf(full);
    if (parent.size() < full.size() && !IsSeparator(parent.back())) {
      MakeFolder(parent);
      if (::CreateDirectoryA(name.c_str(), nullptr)) return;
      error = ::GetLastError();
    }
  }
  throw std::runtime_error("cannot make the folder " + name + ": " +
                           ErrorText(static_cast<int>(error)));
}

}  // namespace

void MakeFolders(const std::string& path) {
  std::wstring full = Wide(AbsolutePath(path));
  while (full.size() > 1 && IsSeparator(full.back()) && full[full.size() - 2] != L':') {
    full.pop_back();
  }
  MakeFolder(full);
}

std::optional<uint64_t> FreeSpace(const std::string& file, std::string* folder) {
  *folder = Narrow(FolderOf(Wide(AbsolutePath(file))));
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExA(folder->c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  const std::string pattern = JoinPath(folder.empty() ? std::string(".") : folder, "*");
  WIN32_FIND_DATAA found;
  const HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(found.cFileName);
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  return names;
}

namespace {

void Unlink(const char* name) { ::DeleteFileA(name); }

// Windows runs it on a thread of its own while the others go on. A file
// still open for writing is deleted only where it was opened with delete
// sharing (Env::Removable()'s files), once its last handle closes, which at
// the latest the process's end does; one opened without it stays under its
// staging name for the next write of its target to remove.
// Returning FALSE hands the event to the default handler, which ends the
// process with STATUS_CONTROL_C_EXIT, as it would have without this one.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      RemoveWatchedFiles(Unlink);
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

void RemoveWatchedFilesOnInterrupt() {
  static const bool installed = ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
  (void)installed;
}

bool StderrIsTerminal() {
  const HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace omba
