#include "sequential_target.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_multiproc.h>
#include <cpl_string.h>
#include <cpl_vsi.h>

#include <atomic>
#include <cstdlib>
#include <vector>

namespace omba::gdal {
namespace {

// Bytes sent in one write: GDAL's object stores buffer a part of several
// megabytes themselves, so this only bounds the copy's own buffer.
constexpr size_t kSendChunk = 1 << 20;

std::string StagingParent() {
  if (const char* dir = CPLGetConfigOption("CPL_TMPDIR", nullptr)) return dir;
  if (const char* dir = std::getenv("TMPDIR")) return dir;
  return "/tmp";
}

}  // namespace

std::string SendFile(const std::string& from, const std::string& to) {
  CPLErrorReset();  // the reason given is this send's own
  VSILFILE* in = VSIFOpenL(from.c_str(), "rb");
  VSILFILE* out = in != nullptr ? VSIFOpenL(to.c_str(), "wb") : nullptr;
  bool sent = in != nullptr && out != nullptr;
  std::vector<char> chunk(kSendChunk);
  while (sent) {
    const size_t got = VSIFReadL(chunk.data(), 1, chunk.size(), in);
    if (got == 0) break;
    sent = VSIFWriteL(chunk.data(), 1, got, out) == got;
  }
  if (in != nullptr) VSIFCloseL(in);
  // The object exists only once its close has sent the last part.
  if (out != nullptr && VSIFCloseL(out) != 0) sent = false;
  if (sent) return "";
  const std::string why = CPLGetLastErrorMsg();
  return why.empty() ? "the upload failed" : why;
}

bool WritesOnlyInSequence(const std::string& path) {
  return !VSISupportsRandomWrite(path.c_str(), /*bAllowLocalTempFile=*/false);
}

std::string NewLocalStagingFolder() {
  static std::atomic<int> made{0};  // folders of this process, told apart
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string folder =
        CPLFormFilename(StagingParent().c_str(),
                        CPLSPrintf("omba-upload-%d-%d", CPLGetCurrentProcessID(), ++made), nullptr);
    if (VSIMkdir(folder.c_str(), 0700) == 0) return folder;
  }
  return "";
}

}  // namespace omba::gdal
