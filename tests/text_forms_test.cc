/*
 * Pins the exact text that FormatInteger and FormatFixed return, padding included. Each case
 * struct pairs an input with its expected string, and a parameterized suite compares the two for
 * every listed value. One plain test covers a result too long to spell out.
 */
#include "format/text_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace omba {
namespace {

struct IntegerCase {
  int32_t value;
  int width;
  std::string text;
  // GoogleTest prints the parameter through this operator when a case fails; without it the struct
  // would show as raw bytes.
  friend std::ostream& operator<<(std::ostream& os, const IntegerCase& c) {
    return os << c.value << " width " << c.width;
  }
};

class IntegerForms : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerForms, RightAlignsWithoutCutting) {
  EXPECT_EQ(FormatInteger(GetParam().value, GetParam().width), GetParam().text);
}

// Width is a minimum: 65535 keeps its five digits in a width of 4. INT32_MIN is here because its
// magnitude does not fit an int32_t, so plain negation would overflow.
INSTANTIATE_TEST_SUITE_P(Values, IntegerForms,
                         ::testing::Values(IntegerCase{480, 0, "480"}, IntegerCase{3, 4, "   3"},
                                           IntegerCase{-7, 4, "  -7"}, IntegerCase{1000, 4, "1000"},
                                           IntegerCase{65535, 4, "65535"}, IntegerCase{0, 0, "0"},
                                           IntegerCase{INT32_MIN, 0, "-2147483648"}));

struct FixedCase {
  double value;
  std::string text;
  friend std::ostream& operator<<(std::ostream& os, const FixedCase& c) { return os << c.value; }
};

class FixedForms : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedForms, TwelveWideThreeDecimals) {
  EXPECT_EQ(FormatFixed(GetParam().value, 12, 3), GetParam().text);
}

// 0.0625 is exact in binary, so it is a true tie: 62.5 thousandths must go away from zero to
// 0.063, where half-to-even would give 0.062. Negatives that round to zero keep their sign.
INSTANTIATE_TEST_SUITE_P(
    Values, FixedForms,
    ::testing::Values(FixedCase{1, "       1.000"}, FixedCase{2.5, "       2.500"},
                      FixedCase{30.25, "      30.250"}, FixedCase{0.0625, "       0.063"},
                      FixedCase{-0.0625, "      -0.063"}, FixedCase{-0.0001, "      -0.000"},
                      FixedCase{-0.0, "      -0.000"}, FixedCase{9.9996, "      10.000"},
                      FixedCase{999.9995, "    1000.000"},
                      FixedCase{1.0005, "       1.000"},  // stored just below the half
                      FixedCase{100000000, "100000000.000"},
                      FixedCase{std::numeric_limits<double>::quiet_NaN(), "         Nan"},
                      FixedCase{std::numeric_limits<double>::infinity(), "        +Inf"},
                      FixedCase{-std::numeric_limits<double>::infinity(), "        -Inf"},
                      FixedCase{5e-324, "       0.000"}, FixedCase{0.0005, "       0.001"}));

TEST(FixedForms, HugeValuesStayInFullFixedForm) {
  const std::string text = FormatFixed(1e300, 12, 3);
  // 1e300 has 301 digits before the point; ".000" adds four.
  EXPECT_EQ(text.size(), 301u + 4u);
  EXPECT_EQ(text.substr(0, 2), "10");
  EXPECT_EQ(text.substr(text.size() - 4), ".000");
}

}  // namespace
}  // namespace omba
