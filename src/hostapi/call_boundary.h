// The edge between the host and the library: nothing thrown inside may reach
// the host. An IoError, an exhausted heap or anything else closes every
// registered file object and gives the exported function's failure value.
#ifndef OMBALIB_HOSTAPI_CALL_BOUNDARY_H_
#define OMBALIB_HOSTAPI_CALL_BOUNDARY_H_

#include <cstdint>

#include "hostapi/file_table.h"

namespace omba {

inline constexpr int32_t kHostTrue = -1;
inline constexpr int32_t kHostFalse = 0;

// Runs `body` (returning bool) and answers the host with -1 or 0. The file
// objects the body uses must outlive this call, so that CloseAllFiles still
// finds them alive when the body is abandoned.
template <typename Body>
int32_t AnswerHost(Body&& body) noexcept {
  try {
    return body() ? kHostTrue : kHostFalse;
  } catch (...) {
    CloseAllFilesQuietly();
    return kHostFalse;
  }
}

}  // namespace omba

#endif  // OMBALIB_HOSTAPI_CALL_BOUNDARY_H_
