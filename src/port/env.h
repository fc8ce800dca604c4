// The operating system's file services behind one small interface, in the
// manner of an Env that hands out file objects: each platform is one file
// (env_posix.cc, env_win32.cc), nothing else includes an OS header, and tests
// substitute the interface to inject faults. Every operation returns a
// Status; a failure the OS reports carries its error number.
//
// File objects are used by one thread at a time, unless one says it takes
// reads from several at once; reads are positioned, so a file object keeps no
// position that two users could disturb.
#ifndef OMBALIB_PORT_ENV_H_
#define OMBALIB_PORT_ENV_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "port/status.h"

namespace omba {

// How each use opens its file: access, what happens to an existing file, and
// what others may do with it meanwhile.
enum class OpenMode {
  kReadRaster,    // read only, must exist; others may read and write
  kReadColour,    // read only, must exist; others may read
  kCreateText,    // write only, replaced or created; others may read
  kCreateBinary,  // read and write, replaced or created; others may read and write
  // As the two above, but created only where no file has the name: a file
  // made so is no other file under another name.
  kCreateNewText,
  kCreateNewBinary,
  // As kCreateText and kCreateBinary, but the file must exist, and keeps its
  // bytes until Truncate: a file to replace, opened before it is told apart
  // from others. Refused where a create would be refused the file (on
  // Windows a hidden or system file).
  kOverwriteText,
  kOverwriteBinary,
};

class FileIdentity;

// A file read at chosen offsets.
class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  // Reads up to n bytes at `offset` into dst; *got < n only at the end of
  // the file.
  virtual Status Read(int64_t offset, int32_t n, uint8_t* dst, int32_t* got) = 0;
  virtual Status Size(int64_t* size) = 0;
  // True when Read may be called from several threads at once.
  virtual bool ReadsConcurrently() const { return false; }
  // True when a read had best bring bytes past those asked for, and rows
  // that lie close come in one read: a system call costs about what
  // copying a few kilobytes does. A file whose reads of the bytes wanted
  // are served from memory, and any other read costs a round trip over a
  // network, says false: it is then read for exactly the rows asked for.
  virtual bool ReadsAhead() const { return true; }
  // Where ReadsAhead(): the bytes a read brings in the time its call costs
  // (the call's cost over a byte's). Rows whose gap is no longer come in one
  // read: the bytes between cost less than the call they save.
  virtual int64_t BytesPerCall() const { return 4 * 1024; }
  // The identity of the open file, asked of it rather than of a name;
  // nullptr when the platform cannot tell.
  virtual std::unique_ptr<FileIdentity> Identify() { return nullptr; }
  // Releases the file and reports a failing close; the destructor releases
  // it too, quietly. A second Close does nothing.
  virtual Status Close() = 0;
};

// A file written from its start, each Write being one OS write.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // One write of n bytes; *put < n when the OS took fewer.
  virtual Status Write(const void* src, int32_t n, int32_t* put) = 0;
  // One write of n bytes at `offset`, over bytes already written (a header
  // field known only at the end); the next Write still appends.
  virtual Status WriteAt(int64_t offset, const void* src, int32_t n, int32_t* put) = 0;
  // Cuts the file to no bytes; a file that cannot be cut says so.
  // REQUIRES: nothing written yet.
  virtual Status Truncate() { return Status::Invalid("this file is not cut"); }
  // As RandomAccessFile::Identify.
  virtual std::unique_ptr<FileIdentity> Identify() { return nullptr; }
  virtual Status Close() = 0;
};

// What tells one existing file from every other, asked of the file itself
// (on POSIX its device and inode, on Windows its index within its volume and
// the volume). Kept while a caller compares files, so that a file compared
// with several others is asked once; one taken from an open file stays valid
// after the file is closed.
class FileIdentity {
 public:
  virtual ~FileIdentity() = default;
  // True when both are one file; false when unsure. REQUIRES: both from
  // the same platform's Env.
  virtual bool SameAs(const FileIdentity& other) const = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // Opens an existing file for reading (kReadRaster or kReadColour); only a
  // regular file opens.
  virtual Status NewRandomAccessFile(const std::string& path, OpenMode mode,
                                     std::unique_ptr<RandomAccessFile>* file) = 0;
  // Creates or replaces a file for writing (kCreateText or kCreateBinary),
  // creates one where none has the name (kCreateNewText, kCreateNewBinary),
  // or opens an existing one to replace (kOverwriteText, kOverwriteBinary).
  virtual Status NewWritableFile(const std::string& path, OpenMode mode,
                                 std::unique_ptr<WritableFile>* file) = 0;
  // Opens an existing file, reads up to n bytes from its start and closes
  // it. The platforms do it without a file object on the heap, so a question
  // about a header alone works in fixed storage.
  virtual Status ReadFileStart(const std::string& path, OpenMode mode, int32_t n, uint8_t* dst,
                               int32_t* got) {
    std::unique_ptr<RandomAccessFile> file;
    Status s = NewRandomAccessFile(path, mode, &file);
    if (s.ok()) s = file->Read(0, n, dst, got);
    if (s.ok()) s = file->Close();
    return s;
  }
  // The absolute form of `name` against the current directory; false when
  // the OS cannot expand it.
  virtual bool FullPath(const std::string& name, std::string* full) = 0;
  // The identity of the existing file `path`; nullptr when it names none,
  // or when the platform cannot tell one file from another.
  virtual std::unique_ptr<FileIdentity> IdentifyFile(const std::string& /*path*/) {
    return nullptr;
  }
  // Which of `candidates` `path` reaches (through letter case, links or
  // other spellings the platform allows): the first such one's index, or -1
  // when none does, when `path` names no existing file, or when unsure.
  // `path` is identified once, however many candidates there are, and none
  // of them is identified when it names no file.
  int FindSameFile(const std::string& path, std::span<const std::string> candidates) {
    const std::unique_ptr<FileIdentity> file = IdentifyFile(path);
    if (!file) return -1;
    for (size_t i = 0; i < candidates.size(); ++i) {
      const std::unique_ptr<FileIdentity> candidate = IdentifyFile(candidates[i]);
      if (candidate && file->SameAs(*candidate)) return static_cast<int>(i);
    }
    return -1;
  }
  // True when both names reach one existing file; false when unsure.
  bool SameFile(const std::string& a, const std::string& b) {
    return FindSameFile(a, std::span<const std::string>(&b, 1)) == 0;
  }
  // Renames `from` to `to`, replacing a file at `to` in one step, so that
  // `to` is at every moment the earlier file or the new one.
  virtual Status RenameFile(const std::string& from, const std::string& /*to*/) {
    return Status::Invalid(from + ": this file system renames nothing");
  }
  // Removes the file `path`; a missing one is no failure.
  virtual Status RemoveFile(const std::string& path) {
    return Status::Invalid(path + ": this file system removes nothing");
  }

  // The platform's own Env; lives for the whole process and keeps no state.
  static Env* Default();
  // As Default(), but a file it creates may be removed while it is open (on
  // Windows it also shares delete; POSIX removes open files anyway), so that
  // an interruption handler on another thread can remove a staged file that
  // is being written. For the tool, never the library: the host's files keep
  // the sharing the host expects.
  static Env* Removable();
};

// The OS's text for an error number, for messages.
std::string ErrorText(int os_error);

// Creates `path` through `env` for an output: a refusal is kCannotOpen,
// "cannot create <the OS's sentence>", with the OS's error.
Status CreateOutputFile(Env& env, const std::string& path, OpenMode mode,
                        std::unique_ptr<WritableFile>* file);

// Writes `text` as the whole of a new or replaced file `path` (kCreateText):
// kShortWrite, "cannot write <path>: the disk is full", when the OS takes
// less than all of it.
Status WriteTextFile(Env& env, const std::string& path, const std::string& text);

}  // namespace omba

#endif  // OMBALIB_PORT_ENV_H_
