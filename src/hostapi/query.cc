// IsValidFile and QueryImageInfo: answered from the header alone, through the
// probe, which registers nothing and records nothing.
#include "hostapi/call_boundary.h"
#include "hostapi/header_probe.h"
#include "ombalib/ombalib.h"

namespace omba {
namespace {

bool ProbeUsable(const char* name, RasterHeader* header) {
  return ProbeHeader(MakeCountedString(name), header) && HasUsableCellBits(*header);
}

}  // namespace
}  // namespace omba

extern "C" OMBALIB_API int32_t OMBALIB_CDECL IsValidFile(const char* name) {
  if (name == nullptr) return omba::kHostFalse;
  return omba::AnswerHost([&] {
    omba::RasterHeader header;
    return omba::ProbeUsable(name, &header);
  });
}

extern "C" OMBALIB_API int32_t OMBALIB_CDECL QueryImageInfo(const char* name, int32_t* first,
                                                            int32_t* columns, int32_t* rows,
                                                            MapBounds* bounds) {
  if (name == nullptr || first == nullptr || columns == nullptr || rows == nullptr ||
      bounds == nullptr) {
    return omba::kHostFalse;
  }
  return omba::AnswerHost([&] {
    omba::RasterHeader header;
    if (!omba::ProbeUsable(name, &header)) return false;
    *first = 1;
    *columns = omba::ColumnCount(header);
    *rows = omba::RowCount(header);
    // Copied as doubles: bit for bit, NaN payloads and signed zeros included.
    bounds->left = header.LeftEdge;
    bounds->top = header.TopEdge;
    bounds->right = header.RightEdge;
    bounds->bottom = header.BottomEdge;
    return true;
  });
}
