#include "hostapi/counted_string.h"

#include "format/file_names.h"

namespace omba {

HostString MakeCountedString(const char* text) {
  HostString result;
  if (text == nullptr) return result;
  // Look one past the capacity so a longer string is known to be cut.
  const size_t length = strnlen(text, kHostStringCapacity + 1);
  result.Assign(std::string_view(text, length));
  return result;
}

namespace detail {

bool ExtendName(std::string_view name, std::string_view ext, bool replace, std::string* result,
                bool* cut) {
  // The rule is the format's, applied to the 79 characters a name keeps.
  const std::string_view w = name.substr(0, kNameCapacity);
  const size_t search_from = w.size() < 4 ? 0 : w.size() - 4;
  if (!replace && w.find('.', search_from) != std::string_view::npos) return false;
  *result = WithExtension(w, ext, replace);
  *cut = name.size() > w.size() || result->size() > static_cast<size_t>(kNameCapacity);
  if (*cut) result->resize(std::min(result->size(), static_cast<size_t>(kNameCapacity)));
  return true;
}

}  // namespace detail

HostString TrimBlanksAndQuotes(const HostString& source) {
  const std::string_view s = source.view();
  const auto is_blank = [](char c) { return c == ' ' || c == '"'; };
  // Positions from 1 as in the algorithm: i stops at L, j may fall below i.
  const int length = static_cast<int>(s.size());
  int i = 1;
  while (i < length && is_blank(s[i - 1])) ++i;
  int j = length;
  while (j >= i && is_blank(s[j - 1])) --j;
  HostString result;
  if (j >= i) result.Assign(s.substr(i - 1, j - i + 1));
  return result;
}

}  // namespace omba
