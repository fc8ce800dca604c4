// File objects and the process-wide table of open ones. A failure the file
// layer detects is reported one way: a message, an ErrorCode, CloseAllFiles,
// and false to the caller. Objects are storage of the exported call that uses
// them; the table only refers to them and never outlives them.
#ifndef OMBALIB_HOSTAPI_FILE_TABLE_H_
#define OMBALIB_HOSTAPI_FILE_TABLE_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "hostapi/counted_string.h"
#include "hostapi/host_env.h"
#include "port/env.h"

namespace omba {

// Codes of the failures the file layer records.
enum FailureCode : int16_t {
  kErrorOpen = 300,          // "Unable to open " + name
  kErrorNotOmba = 301,       // name + " is not an OMBA file."
  kErrorTooManyFiles = 302,  // "Too many open files"
  kErrorCreate = 310,        // "Unable to create " + name
  kErrorRewrite = 311,       // "Attempt to REWRITE open file - " + name
  kErrorRead = 320,          // "Error in reading file " + name
  kErrorWrite = 330,         // "Unable to write to " + name + ". Disk full?"
};

class FileObject {
 public:
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  // Closes the object: releases its buffers and file and leaves the table.
  virtual bool Close() = 0;

  uint8_t mode = 0;  // 1 for an object created for writing, 0 for reading
  Name name;         // the full path once opened or created

 protected:
  FileObject() = default;
  // Leaves the table, so no entry outlives its object whatever path ended it.
  virtual ~FileObject();
};

inline constexpr int kOpenFileSlots = 15;

// The code of the most recent recorded failure; 0 until one is recorded.
extern int16_t ErrorCode;

// Empties the table and sets ErrorCode to 0 (load-time set-up).
void InitFiles();
// Takes the lowest empty slot; when none is left records 302 and closes all.
bool RegisterOpenFile(FileObject* object);
// Empties every slot that holds `object`.
void UnregisterOpenFile(const FileObject* object);
// Closes every registered object in slot order.
void CloseAllFiles();
// As CloseAllFiles, for an exported call that is already failing: a Close that
// raises does not stop the others, and its slot is emptied all the same.
void CloseAllFilesQuietly() noexcept;
// The object in slot 1..15, or nullptr.
FileObject* OpenFileSlot(int slot);
int OpenFileCount();

// Appends a message to the MessageList.
void AddMessage(std::string_view text);
// AddMessage, ErrorCode = code, CloseAllFiles: the file layer's failure path.
void ReportFailure(FailureCode code, std::string_view prefix, const Name& name,
                   std::string_view suffix);

// Records the refusal to create `target` over a file in use (311): the
// message names the full name that would have been replaced.
void RefuseRewrite(const Name& target);

// Expands the object's name to a full path with `ext` as default extension;
// refuses (311, true) when that is the name of a registered object.
bool GuardRewrite(FileObject* object, std::string_view ext);

// ExpandPath: the name becomes its full path, cut to 79 characters; empty
// (and unusable) when the OS cannot expand it.
void ExpandPath(Name& name);

// Opens `name` for reading when it is intact, nullptr otherwise or when the
// OS refuses: a name that had to be cut never opens some other file.
template <int N>
std::unique_ptr<RandomAccessFile> OpenNamed(const CountedString<N>& name, OpenMode mode) {
  std::unique_ptr<RandomAccessFile> file;
  if (name.intact()) CurrentEnv()->NewRandomAccessFile(name.str(), mode, &file);
  return file;
}

// Creates `name` for writing on the same terms.
template <int N>
std::unique_ptr<WritableFile> CreateNamed(const CountedString<N>& name, OpenMode mode) {
  std::unique_ptr<WritableFile> file;
  if (name.intact()) CurrentEnv()->NewWritableFile(name.str(), mode, &file);
  return file;
}

}  // namespace omba

#endif  // OMBALIB_HOSTAPI_FILE_TABLE_H_
