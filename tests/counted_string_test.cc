/*
 * Checks the rewriting of file names, the length limits of the counted strings and the stripping
 * of blanks and quotes. Tables of cases drive ApplyExtension and TrimBlanksAndQuotes, while plain
 * tests cover the lengths at which text is cut. The length tests also look at intact(), since the
 * characters alone do not show that something was lost.
 */
#include "hostapi/counted_string.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace omba {
namespace {

struct ExtensionCase {
  std::string name;
  std::string ext;
  // True puts ext in place of an extension already there; false adds ext only where none is found.
  bool replace;
  std::string expected;
  friend std::ostream& operator<<(std::ostream& os, const ExtensionCase& c) {
    return os << '"' << c.name << "\" " << c.ext << (c.replace ? " replace" : " default");
  }
};

class ApplyExtensionTable : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ApplyExtensionTable, RewritesOrKeepsTheName) {
  const ExtensionCase& c = GetParam();
  HostString name(c.name);
  ApplyExtension(name, c.ext, c.replace);
  EXPECT_EQ(name.str(), c.expected);
  EXPECT_TRUE(name.intact());
}

// A dot counts as an extension only among the last four characters. SOIL.TIFF ends in TIFF, so
// .OMB is added, while "SOIL." already has one. Path separators are not considered: C:\A.B\C ends
// in .B\C, and replacing cuts at that dot to give C:\A.hdr.
INSTANTIATE_TEST_SUITE_P(
    Names, ApplyExtensionTable,
    ::testing::Values(ExtensionCase{"C:\\MAPS\\SOIL", ".OMB", false, "C:\\MAPS\\SOIL.OMB"},
                      ExtensionCase{"C:\\MAPS\\SOIL.OMB", ".OMB", false, "C:\\MAPS\\SOIL.OMB"},
                      ExtensionCase{"C:\\MAPS\\SOIL.X", ".OMB", false, "C:\\MAPS\\SOIL.X"},
                      ExtensionCase{"C:\\MAPS\\SOIL.TIFF", ".OMB", false,
                                    "C:\\MAPS\\SOIL.TIFF.OMB"},
                      ExtensionCase{"C:\\OUT\\MAP.BIL", ".hdr", true, "C:\\OUT\\MAP.hdr"},
                      ExtensionCase{"C:\\OUT\\MAP", ".clr", true, "C:\\OUT\\MAP.clr"},
                      ExtensionCase{"C:\\OUT.D\\MAP", ".hdr", false, "C:\\OUT.D\\MAP.hdr"},
                      ExtensionCase{"C:\\A.B\\C", ".hdr", true, "C:\\A.hdr"},
                      ExtensionCase{"SOIL.", ".OMB", false, "SOIL."},
                      ExtensionCase{"SOIL.", ".hdr", true, "SOIL.hdr"},
                      ExtensionCase{".AB", ".hdr", true, ".hdr"},
                      ExtensionCase{"A.B", ".OMB", true, "A.OMB"},
                      ExtensionCase{"", ".OMB", false, ".OMB"},
                      ExtensionCase{"/data/soil", "", false, "/data/soil"},
                      ExtensionCase{"/data/soil.OMB", "", true, "/data/soil"},
                      ExtensionCase{"/data/x.y/z", ".hdr", true, "/data/x.hdr"}));

TEST(ApplyExtension, LongNameWithExtensionInItsLastFourIsLeftWhole) {
  const std::string long_name = std::string(75, 'a') + ".OMB" + std::string(20, 'b');
  // Characters 76..79 are ".OMB": the extension is seen, nothing is rewritten.
  HostString name(long_name);
  // The name has 99 characters, beyond the 79 a rewritten name may hold, yet stays whole because
  // an extension is found and replace is false.
  ApplyExtension(name, ".OMB", false);
  EXPECT_EQ(name.str(), long_name);
  EXPECT_TRUE(name.intact());
}

TEST(ApplyExtension, ACutNameIsMarkedSoItOpensNothing) {
  // 75 characters and .OMB make exactly 79, the limit. With 78 only the dot still fits, and the
  // result is marked as cut.
  const std::string base(78, 'n');
  HostString fits(base.substr(0, 75));
  ApplyExtension(fits, ".OMB", false);
  EXPECT_EQ(fits.size(), 79);
  EXPECT_TRUE(fits.intact());

  HostString too_long(base);
  ApplyExtension(too_long, ".OMB", false);
  EXPECT_EQ(too_long.str(), base + ".");
  EXPECT_FALSE(too_long.intact());

  HostString over_79(std::string(100, 'x'));
  ApplyExtension(over_79, "", true);
  EXPECT_EQ(over_79.size(), 79);
  EXPECT_FALSE(over_79.intact());
}

TEST(CountedString, AssignAndAppendKeepTheirLimits) {
  Name name;
  name.Assign(std::string(100, 'a'));
  EXPECT_EQ(name.size(), 79);
  EXPECT_FALSE(name.intact());

  HostString text("abc");
  // The second argument limits the total length, not the number of characters added: at 5, abc has
  // room for two more. A limit below the present length adds nothing and does not shorten the
  // text.
  text.Append("defgh", 5);
  EXPECT_EQ(text.str(), "abcde");
  text.Append("xyz", 4);  // already over the limit: unchanged
  EXPECT_EQ(text.str(), "abcde");
  EXPECT_FALSE(text.intact());

  HostString assigned;
  assigned.Assign(std::string(10, 'q'), 3);
  EXPECT_EQ(assigned.str(), "qqq");
}

TEST(MakeCountedString, CutsAfter255AndRemembersIt) {
  const std::string long_text(300, 'z');
  const HostString cut = MakeCountedString(long_text.c_str());
  EXPECT_EQ(cut.size(), 255);
  EXPECT_FALSE(cut.intact());

  // Text of exactly 255 characters loses nothing, so it must not be marked as cut.
  const std::string exact(255, 'z');
  EXPECT_TRUE(MakeCountedString(exact.c_str()).intact());
  EXPECT_EQ(MakeCountedString("").size(), 0);
  EXPECT_EQ(MakeCountedString(nullptr).size(), 0);
}

struct TrimCase {
  std::string in;
  std::string out;
  friend std::ostream& operator<<(std::ostream& os, const TrimCase& c) {
    return os << '"' << c.in << '"';
  }
};

class TrimTable : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTable, StripsBlanksAndQuotesAtBothEnds) {
  EXPECT_EQ(TrimBlanksAndQuotes(HostString(GetParam().in)).str(), GetParam().out);
}

// Blanks and quotes are stripped in any mixture until another character is met. A quote inside the
// text stays, and a tab does not count as a blank, so it also shields the space behind it.
INSTANTIATE_TEST_SUITE_P(Strings, TrimTable,
                         ::testing::Values(TrimCase{"", ""}, TrimCase{"    ", ""},
                                           TrimCase{"\"", ""}, TrimCase{" \" abc\"  \"", "abc"},
                                           TrimCase{"\"a b\"", "a b"}, TrimCase{"a\"b", "a\"b"},
                                           TrimCase{"x", "x"}, TrimCase{" x", "x"},
                                           TrimCase{"x ", "x"}, TrimCase{"\t x", "\t x"}));

}  // namespace
}  // namespace omba
