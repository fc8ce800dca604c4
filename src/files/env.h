// The operating system's file services behind one small interface. Each
// platform is one file (env_posix.cc, env_win32.cc); nothing else includes an
// OS header, and tests substitute the interface to inject faults.
//
// Open reports a refusal by its result, as the callers test it themselves.
// Every other operation returns 0 on success or the OS error code; the checked
// wrappers in file_io.h turn that code into an IoError.
#ifndef OMBALIB_FILES_ENV_H_
#define OMBALIB_FILES_ENV_H_

#include <cstdint>
#include <string>

namespace omba {

using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// How each use opens its file: access, what happens to an existing file, and
// what others may do with it meanwhile.
enum class OpenMode {
  kReadRaster,    // read only, must exist; others may read and write
  kReadColour,    // read only, must exist; others may read
  kCreateText,    // write only, replaced or created; others may read
  kCreateBinary,  // read and write, replaced or created; others may read and write
};

class Env {
 public:
  virtual ~Env() = default;

  // Returns kNoFile when the OS refuses (a directory is refused too).
  virtual FileHandle Open(const std::string& path, OpenMode mode) = 0;
  // Reads up to n bytes; *got < n only at the end of the file.
  virtual int Read(FileHandle file, void* dst, int32_t n, int32_t* got) = 0;
  // One write of n bytes; *put < n when the OS took fewer.
  virtual int Write(FileHandle file, const void* src, int32_t n, int32_t* put) = 0;
  virtual int Seek(FileHandle file, int64_t offset) = 0;
  virtual int Tell(FileHandle file, int64_t* offset) = 0;
  virtual int Size(FileHandle file, int64_t* size) = 0;
  virtual int Close(FileHandle file) = 0;
  // The absolute form of `name` against the current directory; false when
  // the OS cannot expand it.
  virtual bool FullPath(const std::string& name, std::string* full) = 0;
  // True when both names reach one existing file (through letter case, links
  // or other spellings the platform allows); false when unsure.
  virtual bool SameFile(const std::string& /*a*/, const std::string& /*b*/) { return false; }
};

// The platform's own Env; lives for the whole process.
Env* DefaultEnv();
// The Env in use: the default unless a test installed another.
Env* CurrentEnv();
// Installs `env` (nullptr restores the default). For tests only.
void SetEnvForTesting(Env* env);

}  // namespace omba

#endif  // OMBALIB_FILES_ENV_H_
