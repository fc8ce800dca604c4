// Numbers as the tool prints them: the shortest text that reads back as the
// same double, without an exponent for ordinary map coordinates.
#ifndef OMBA_TOOLS_OMBA_NUMBER_TEXT_H_
#define OMBA_TOOLS_OMBA_NUMBER_TEXT_H_

#include <charconv>
#include <string>

namespace omba::cli {

inline std::string Number(double value) {
  char text[512];
  const double magnitude = value < 0 ? -value : value;
  const bool ordinary = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e15);
  const auto result = ordinary
                          ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
                          : std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_NUMBER_TEXT_H_
