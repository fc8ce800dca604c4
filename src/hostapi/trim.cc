/*
 * Exports trim: the source's counted bytes go through a HostString to TrimBlanksAndQuotes, and the
 * outcome is stored in result.
 */
#include <cstring>

#include "hostapi/counted_string.h"
#include "ombalib/ombalib.h"

extern "C" OMBALIB_API void OMBALIB_TRIM_CONVENTION trim(const OmbaCountedString* source,
                                                         OmbaCountedString* result) {
  if (source == nullptr || result == nullptr) return;
  omba::HostString text;
  text.Assign(std::string_view(reinterpret_cast<const char*>(source->text), source->length));
  const omba::HostString trimmed = omba::TrimBlanksAndQuotes(text);
  result->length = static_cast<unsigned char>(trimmed.size());
  // No terminator is written; the length alone marks the end.
  std::memcpy(result->text, trimmed.view().data(), trimmed.view().size());
}
