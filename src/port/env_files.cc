// The Env's helpers for outputs, the same on every platform.
#include "port/env.h"

namespace omba {

Status CreateOutputFile(Env& env, const std::string& path, OpenMode mode,
                        std::unique_ptr<WritableFile>* file) {
  Status s = env.NewWritableFile(path, mode, file);
  // Whatever kind of failure the Env reported, the caller gets CannotOpen; the OS's number and
  // sentence are carried over.
  if (!s.ok())
    return Status::CannotOpen("cannot create " + s.message(), s.os_error()).WithPath(path);
  return s;
}

Status WriteTextFile(Env& env, const std::string& path, const std::string& text) {
  std::unique_ptr<WritableFile> file;
  Status s = CreateOutputFile(env, path, OpenMode::kCreateText, &file);
  if (!s.ok()) return s;
  const auto n = static_cast<int32_t>(text.size());
  int32_t put = 0;
  // Empty text skips the write: opening with kCreateText has already left an empty file.
  if (n > 0) s = file->Write(reinterpret_cast<const uint8_t*>(text.data()), n, &put);
  if (s.ok() && put < n) {
    s = Status::ShortWrite("cannot write " + path + ": the disk is full").WithPath(path);
  }
  // Closed here because the destructor would drop a failing close unreported.
  if (s.ok()) s = file->Close();
  return s;
}

}  // namespace omba
