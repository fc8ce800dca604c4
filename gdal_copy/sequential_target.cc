#include "sequential_target.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>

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

bool Exists(const std::string& path) {
  VSIStatBufL stat;
  return VSIStatExL(path.c_str(), &stat, VSI_STAT_EXISTS_FLAG) == 0;
}

// Sends local file `from` to `to` in order; false after a CPLError.
bool Send(const std::string& from, const std::string& to) {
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
  if (!sent) {
    const std::string why = CPLGetLastErrorMsg();
    CPLError(CE_Failure, CPLE_FileIO, "%s : cannot be written (%s)", to.c_str(),
             why.empty() ? "the upload failed" : why.c_str());
  }
  return sent;
}

}  // namespace

bool WritesOnlyInSequence(const std::string& path) {
  return !VSISupportsRandomWrite(path.c_str(), /*bAllowLocalTempFile=*/false);
}

bool CopyThroughStaging(const CopyTarget& target,
                        const std::function<bool(const CopyTarget&)>& copy) {
  const std::string folder = CPLFormFilename(
      StagingParent().c_str(),
      CPLSPrintf("omba-upload-%d-%p", CPLGetCurrentProcessID(), static_cast<const void*>(&target)),
      nullptr);
  if (VSIMkdir(folder.c_str(), 0700) != 0) {
    CPLError(CE_Failure, CPLE_FileIO, "%s : cannot be written (no staging folder %s)",
             target.raster.c_str(), folder.c_str());
    return false;
  }
  const auto local = [&folder](const std::string& name) {
    return std::string(CPLFormFilename(folder.c_str(), CPLGetFilename(name.c_str()), nullptr));
  };
  const CopyTarget staged{local(target.raster), local(target.colours), local(target.projection)};
  bool done = copy(staged);
  std::vector<std::string> sent;
  // Side files first and the raster last, as the copy renames them; the
  // ".aux.xml" keeps what the others lose (the exact SRS and colours).
  const std::pair<std::string, std::string> files[] = {
      {staged.projection, target.projection},
      {staged.colours, target.colours},
      {staged.raster + ".aux.xml", target.raster + ".aux.xml"},
      {staged.raster, target.raster}};
  for (const auto& [from, to] : files) {
    if (!done) break;
    if (!Exists(from)) {
      // A side file of an earlier raster under the target's name would be
      // read as this one's.
      if (to != target.raster && Exists(to)) VSIUnlink(to.c_str());
      continue;
    }
    done = Send(from, to);
    sent.push_back(to);
  }
  if (!done) {
    for (const std::string& to : sent) VSIUnlink(to.c_str());
  }
  VSIRmdirRecursive(folder.c_str());
  return done;
}

}  // namespace omba::gdal
