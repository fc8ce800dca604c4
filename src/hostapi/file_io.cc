/*
 * Turns failed statuses into IoError, the OS code taking precedence over the fallback; a short
 * write still returns its count.
 */
#include "hostapi/file_io.h"

namespace omba {

void Check(const Status& status, int fallback) {
  if (status.ok()) return;
  throw IoError(status.os_error() != 0 ? status.os_error() : fallback);
}

int32_t CheckedWrite(WritableFile* file, const void* src, int32_t n) {
  if (file == nullptr) throw IoError(kIoFileNotOpen);
  int32_t put = 0;
  Check(file->Write(src, n, &put));
  return put;
}

}  // namespace omba
