#include "format/text_forms.h"

#include <charconv>
#include <cmath>

namespace omba {
namespace {

std::string PadLeft(std::string text, int width) {
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// Enough digits after the point to hold any double's exact expansion, so the
// digit that decides the rounding is the true one, never itself rounded.
constexpr int kExactDecimals = 1100;

// The magnitude rounded to `decimals`, halves away from zero, carries included.
std::string RoundMagnitude(double magnitude, int decimals) {
  char buffer[kExactDecimals + 400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                                    std::chars_format::fixed, kExactDecimals);
  const std::string exact(buffer, result.ptr);
  const size_t point = exact.find('.');
  std::string digits = exact.substr(0, point) + exact.substr(point + 1, decimals);
  if (exact[point + 1 + decimals] >= '5') {
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) {
      digits.insert(digits.begin(), '1');
    } else {
      ++digits[i - 1];
    }
  }
  const size_t integer_digits = digits.size() - decimals;
  std::string text = digits.substr(0, integer_digits);
  if (decimals > 0) {
    // Appended in two steps: g++ 12 at -O3 warns (-Wrestrict, falsely) on "." + string.
    text += '.';
    text.append(digits, integer_digits);
  }
  return text;
}

}  // namespace

std::string FormatInteger(int32_t value, int width) {
  return PadLeft(std::to_string(value), width);
}

std::string FormatFixed(double value, int width, int decimals) {
  std::string text;
  if (std::isnan(value)) {
    text = "Nan";
  } else if (std::isinf(value)) {
    text = value > 0 ? "+Inf" : "-Inf";
  } else {
    text = std::signbit(value) ? "-" : "";
    text += RoundMagnitude(std::fabs(value), decimals);
  }
  return PadLeft(std::move(text), width);
}

}  // namespace omba
