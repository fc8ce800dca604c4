// What the tool does with files, folders and the terminal beyond what the
// Env offers: one implementation per platform (file_system_posix.cc,
// file_system_win32.cc), so that the tool includes no OS header. Not part
// of the library: the tool and the copy link it (omba_port_files).
//
// Names are the 8-bit strings the tool was given. On Windows they are in the
// ANSI code page, the encoding in which the host hands names to the library
// and in which the reading core opens them, so a name the tool takes is a
// name the host can take; every call here is the ANSI ("A") call, as the
// Env's are, so the Env and these functions reach the same file. Failures
// come back as the OS's own sentence (strerror, FormatMessage), except where
// a function says it throws.
//
// The interruption handlers (SIGINT, SIGTERM, SIGHUP; a console's control
// events) are here too: see interrupt_files.h.
#ifndef OMBALIB_PORT_FILE_SYSTEM_H_
#define OMBALIB_PORT_FILE_SYSTEM_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace omba {

// --- Names -------------------------------------------------------------------

// `path` against the current folder. On POSIX as written ("./a" keeps its
// ".", as std::filesystem::absolute does); Windows always resolves "." and "..".
std::string AbsolutePath(const std::string& path);
// `path` against the current folder, "." and ".." resolved.
std::string NormalPath(const std::string& path);
// `name` in `folder`.
std::string JoinPath(const std::string& folder, const std::string& name);
// Where the last component of `path` begins: everything before it is its folder.
size_t FileNameStart(const std::string& path);
// `path` with `ext` (".hdr") in place of the extension of its last component.
std::string ReplaceExtension(const std::string& path, const std::string& ext);

// --- Files -------------------------------------------------------------------

enum class FileKind { kMissing, kFile, kFolder, kOther };
FileKind KindOf(const std::string& path);
inline bool Exists(const std::string& path) { return KindOf(path) != FileKind::kMissing; }

// 0 when `path` opens for reading, else the OS's error number (errno,
// GetLastError), for ErrorText.
int OpenError(const std::string& path);

// The size of an existing file, or nothing when it cannot be learnt.
std::optional<uint64_t> FileSize(const std::string& path);

// Removes a file if it is there; a failure is not reported.
void RemoveFile(const std::string& path);

// Creates or replaces `path` for writing from its start ("wb"), as the
// tool's staged files are opened: a file the interruption handler can remove
// while it is open (on Windows it shares delete, as Env::Removable()'s
// files do). Null when it cannot be created, errno saying why as fopen's.
std::FILE* CreateRemovableFile(const std::string& path);

// Makes `path` and the folders above it that are missing. Throws
// std::runtime_error, "cannot make the folder <path>: <the OS's words>",
// when one cannot be made.
void MakeFolders(const std::string& path);

// The bytes this user may still write in the folder that holds `file`,
// named in *folder; nothing when the OS cannot say (a missing folder).
std::optional<uint64_t> FreeSpace(const std::string& file, std::string* folder);

// The names of the entries of `folder`; none when it cannot be read.
std::vector<std::string> FolderNames(const std::string& folder);

// True when standard error is a terminal that takes the progress bar's
// "\r" and "\033[K" (on Windows: a console with its VT processing on).
bool StderrIsTerminal();

}  // namespace omba

#endif  // OMBALIB_PORT_FILE_SYSTEM_H_
