#include "format/file_names.h"

namespace omba {

std::string WithExtension(std::string_view name, std::string_view ext, bool replace) {
  // A name shorter than four characters is searched whole.
  const size_t search_from = name.size() < 4 ? 0 : name.size() - 4;
  const size_t dot = name.find('.', search_from);
  if (!replace && dot != std::string_view::npos) return std::string(name);
  std::string result(dot == std::string_view::npos ? name : name.substr(0, dot));
  result.append(ext);
  return result;
}

}  // namespace omba
