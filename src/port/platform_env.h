// What the two platforms' Envs share: the file objects are built the same way
// around each platform's OpenAt(path, mode, File&), which opens a path into a
// file object the caller holds. Included by env_posix.cc and env_win32.cc
// only, after their OpenAt.
#ifndef OMBALIB_PORT_PLATFORM_ENV_H_
#define OMBALIB_PORT_PLATFORM_ENV_H_

#include <memory>
#include <string>
#include <utility>

#include "port/env.h"

namespace omba::port_detail {

template <typename ReadFile, typename WriteFile>
class PlatformEnv : public Env {
 public:
  Status NewRandomAccessFile(const std::string& path, OpenMode mode,
                             std::unique_ptr<RandomAccessFile>* file) override {
    return OpenInto<ReadFile>(path, mode, file);
  }

  Status NewWritableFile(const std::string& path, OpenMode mode,
                         std::unique_ptr<WritableFile>* file) override {
    return OpenInto<WriteFile>(path, mode, file);
  }

  // The file object lives on the stack: nothing is allocated.
  Status ReadFileStart(const std::string& path, OpenMode mode, int32_t n, uint8_t* dst,
                       int32_t* got) override {
    ReadFile file(path);
    Status s = OpenAt(path, mode, file);
    if (s.ok()) s = file.Read(0, n, dst, got);
    if (s.ok()) s = file.Close();
    return s;
  }

 private:
  // The file object is made before the file is opened, so a failed
  // allocation never leaves an open file behind.
  template <typename File, typename Base>
  static Status OpenInto(const std::string& path, OpenMode mode, std::unique_ptr<Base>* result) {
    auto file = std::make_unique<File>(path);
    Status s = OpenAt(path, mode, *file);
    if (s.ok()) *result = std::move(file);
    return s;
  }
};

}  // namespace omba::port_detail

#endif  // OMBALIB_PORT_PLATFORM_ENV_H_
