/*
 * Turns the result codes of the current Env into exceptions. A checked call refuses kNoFile before
 * the Env is reached, then throws IoError for a nonzero code. The Env is looked up afresh on each
 * call, so a handle must be used while the Env that opened it is installed.
 */
#include "files/file_io.h"

namespace omba {
namespace {

void Check(int os_error) {
  if (os_error != 0) throw IoError(os_error);
}

void RequireOpen(FileHandle file) {
  if (file == kNoFile) throw IoError(kIoFileNotOpen);
}

}  // namespace

int32_t CheckedRead(FileHandle file, void* dst, int32_t n) {
  RequireOpen(file);
  int32_t got = 0;
  Check(CurrentEnv()->Read(file, dst, n, &got));
  return got;
}

int32_t CheckedWrite(FileHandle file, const void* src, int32_t n) {
  RequireOpen(file);
  int32_t put = 0;
  Check(CurrentEnv()->Write(file, src, n, &put));
  return put;
}

void CheckedSeek(FileHandle file, int64_t offset) {
  RequireOpen(file);
  Check(CurrentEnv()->Seek(file, offset));
}

int64_t CheckedTell(FileHandle file) {
  RequireOpen(file);
  int64_t offset = 0;
  Check(CurrentEnv()->Tell(file, &offset));
  return offset;
}

int64_t CheckedSize(FileHandle file) {
  RequireOpen(file);
  int64_t size = 0;
  Check(CurrentEnv()->Size(file, &size));
  return size;
}

void CheckedClose(FileHandle& file) {
  RequireOpen(file);
  const FileHandle closing = file;
  file = kNoFile;
  Check(CurrentEnv()->Close(closing));
}

void CloseQuietly(FileHandle& file) {
  if (file == kNoFile) return;
  const FileHandle closing = file;
  file = kNoFile;
  // The result is dropped because destructors come through here, where a throw would end the
  // program.
  CurrentEnv()->Close(closing);
}

}  // namespace omba
