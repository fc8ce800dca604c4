// The text forms of every text file the library writes, as 8-bit bytes:
// integers without leading zeros or plus sign, right-aligned in a field that
// a longer text overflows rather than cuts; fixed-point numbers rounded half
// away from zero on their decimals, the sign taken from the sign bit.
#ifndef OMBALIB_FORMAT_TEXT_FORMS_H_
#define OMBALIB_FORMAT_TEXT_FORMS_H_

#include <cstdint>
#include <string>

namespace omba {

std::string FormatInteger(int32_t value, int width);
// "Nan", "+Inf" and "-Inf" for the values that have no digits.
std::string FormatFixed(double value, int width, int decimals);

}  // namespace omba

#endif  // OMBALIB_FORMAT_TEXT_FORMS_H_
