// The colour file reader: its grammar, its sort order and 12000-entry limit
// (checked against the plain insertion it replaces), the look-up, and the
// clean-up when reading fails.
#include "hostapi/colour_table_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "hostapi/file_io.h"
#include "support/fault_env.h"
#include "support/test_support.h"

namespace omba {
namespace {

using namespace std::string_literals;
using testing::LibraryTest;

// An entry as a comparable value, for readable failures.
struct Entry {
  int32_t value;
  int red, green, blue;
  // All four members take part, so comparing two tables also shows which of several records with
  // one value was kept, and in what order.
  bool operator==(const Entry&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << "{" << e.value << ", " << e.red << ", " << e.green << ", " << e.blue << "}";
  }
};

std::vector<Entry> EntriesOf(const ColourEntry* entries, size_t count) {
  std::vector<Entry> out;
  for (size_t i = 0; i < count; ++i) {
    out.push_back({entries[i].value, entries[i].red, entries[i].green, entries[i].blue});
  }
  return out;
}

std::vector<Entry> EntriesOf(const ColourTableFile& table) {
  return EntriesOf(table.entries(), static_cast<size_t>(table.count()));
}

// The smallest 0..999 component that scales to the byte k.
int ComponentFor(int k) { return (125 * k + 31) / 32; }

// A record whose colour bytes spell `tag` (below 2^24), so that every entry
// shows which record it came from.
std::string TaggedRecord(int32_t value, int tag) {
  // The tag is cut into three bytes, red lowest, and each becomes the smallest component that
  // scales back to it. Tag 12000 is 224 + 46 * 256, so the record carries 875 180 0 and loads as
  // 224, 46, 0; 874 would load as 223. TaggedEntry uses the same byte order, and the two must
  // change together.
  return std::to_string(value) + " " + std::to_string(ComponentFor(tag & 255)) + " " +
         std::to_string(ComponentFor((tag >> 8) & 255)) + " " +
         std::to_string(ComponentFor((tag >> 16) & 255));
}

Entry TaggedEntry(int32_t value, int tag) {
  return {value, tag & 255, (tag >> 8) & 255, (tag >> 16) & 255};
}

// Load lets an IoError pass to the caller, which is why the malformed cases call it directly and
// LoadEntries serves texts that are expected to parse.
class ColourTableTest : public LibraryTest {
 protected:
  // Writes `text` as the colour file and loads it.
  bool Load(const std::string& text, ColourTableFile& table) {
    testing::WriteTextFile("pal.clr", text);
    table.name.Assign("pal.clr");
    return LoadColourTable(table);
  }
  std::vector<Entry> LoadEntries(const std::string& text) {
    ColourTableFile table;
    const bool loaded = Load(text, table);
    std::vector<Entry> entries = EntriesOf(table);
    // A load reports true exactly when at least one entry came out, so an empty file and one
    // holding only blanks both report false.
    EXPECT_EQ(loaded, !entries.empty());
    FreeColourTable(table);
    return entries;
  }
};

// --- Grammar ------------------------------------------------------------------

struct GrammarCase {
  const char* name;
  std::string text;
  std::vector<Entry> entries;  // empty: nothing loaded
  bool malformed = false;      // IoError 106 expected
  friend std::ostream& operator<<(std::ostream& os, const GrammarCase& c) { return os << c.name; }
};

class ColourFileGrammar : public ColourTableTest,
                          public ::testing::WithParamInterface<GrammarCase> {};

TEST_P(ColourFileGrammar, LoadsTheDescribedEntries) {
  const GrammarCase& c = GetParam();
  if (c.malformed) {
    ColourTableFile table;
    try {
      Load(c.text, table);
      ADD_FAILURE() << "no IoError";
    } catch (const IoError& e) {
      EXPECT_EQ(e.code(), kIoBadNumber);
    }
    EXPECT_EQ(table.count(), 0);
    return;
  }
  EXPECT_EQ(LoadEntries(c.text), c.entries);
}

// Components are scaled by 32/125, cut toward zero: 500 gives 128 and 100 gives 25, while 1000 and
// above give 255. Negative ones keep the low byte, so -4 gives -1, stored as 255, and -3 gives 0.
// Their product is taken in 32 bits: -67108864 * 32 is -2147483648, over 125 is -17179869, low
// byte 35; one less wraps to a positive product and gives 220. Numbers absent at the end of the
// file count as 0.
const GrammarCase kGrammarCases[] = {
    {"SortedByValue",
     "9 0 0 0\r\n2 0 0 0\r\n5 0 0 0\r\n",
     {{2, 0, 0, 0}, {5, 0, 0, 0}, {9, 0, 0, 0}}},
    {"EqualValuesInReadingOrder",
     "5 999 0 0\r\n5 0 999 0\r\n3 0 0 0\r\n5 0 0 999\r\n",
     {{3, 0, 0, 0}, {5, 255, 0, 0}, {5, 0, 255, 0}, {5, 0, 0, 255}}},
    {"SignedOrder",
     "0 0 0 0\r\n-1 0 0 0\r\n-2147483648 0 0 0\r\n2147483647 0 0 0\r\n",
     {{INT32_MIN, 0, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 0}, {INT32_MAX, 0, 0, 0}}},
    {"RecordOverTwoLines",
     "7 100\r\n200 300 400 500\r\n8 0 0 0\r\n",
     {{7, 25, 51, 76}, {8, 0, 0, 0}}},
    {"TextAfterFourthNumberIgnored",
     "3 999 999 999 any text, 1.5 $ -\r\n4 0 0 4\r\n",
     {{3, 255, 255, 255}, {4, 0, 0, 1}}},
    {"NumbersAfterFourthIgnored", "3 0 0 0 4 0 0 0\r\n", {{3, 0, 0, 0}}},
    {"CommentLine", "; soil colours\r\n1 2 3 4\r\n", {}, true},
    {"CommentAfterGoodRecord", "1 2 3 4\r\n# none\r\n", {}, true},
    {"CarriageReturnsOnly",
     "1 999 0 0\r2 0 999 0\r3 0 0 999\r",
     {{1, 255, 0, 0}, {2, 0, 255, 0}, {3, 0, 0, 255}}},
    // A line feed ends a line as well: Unix files read record by record.
    {"LineFeedsOnly",
     "1 999 0 0\n2 0 999 0\n3 0 0 999\n",
     {{1, 255, 0, 0}, {2, 0, 255, 0}, {3, 0, 0, 255}}},
    {"CarriageReturnLineFeed",
     "1 999 0 0\r\n2 0 999 0\r\n3 0 0 999\r\n",
     {{1, 255, 0, 0}, {2, 0, 255, 0}, {3, 0, 0, 255}}},
    {"MixedLineEndsAndBlankLines",
     "\r\n\n1 0 0 0\n\r2 0 0 0\r\r\n\n3 0 0 0",
     {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}}},
    {"LastLineOnlyValueAndRed", "1 0 0 0\r\n8 255", {{1, 0, 0, 0}, {8, 65, 0, 0}}},
    {"MissingNumbersBeforeTrailingBlanks", "8 255\r\n \t\r\n", {{8, 65, 0, 0}}},
    {"ValueAloneAtEnd", "-6", {{-6, 0, 0, 0}}},
    {"ByteAbove32IsPartOfNumber", "1 2 3\x7f 4\r\n", {}, true},
    {"ControlBytesSeparate",
     "\x00\x10 1\t2\x00"
     "3\x1f 4"s,
     {{1, 0, 0, 1}}},
    {"HexValue",
     "$FF 0 0 0\r\n$ff 0 0 0\r\n$" + std::string(30, '0') + "7 0 0 0\r\n",
     {{7, 0, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}}},
    {"HexTakenAsThirtyTwoBits",
     "$FFFFFFFF 0 0 0\r\n$80000000 0 0 0\r\n$7FFFFFFF $3E7 $1F4 $4\r\n",
     {{INT32_MIN, 0, 0, 0}, {-1, 0, 0, 0}, {INT32_MAX, 255, 128, 1}}},
    {"HexOverThirtyTwoBits", "$100000000 0 0 0\r\n", {}, true},
    {"DollarWithoutDigits", "$ 0 0 0\r\n", {}, true},
    {"DollarBadDigit", "$FG 0 0 0\r\n", {}, true},
    {"SignBeforeDollar", "-$1 0 0 0\r\n", {}, true},
    {"PlusSign", "+5 +999 -0 +0\r\n", {{5, 255, 0, 0}}},
    {"SignWithoutDigits", "+ 0 0 0\r\n", {}, true},
    {"SecondSign", "+-1 0 0 0\r\n", {}, true},
    {"DecimalPoint", "1.5 0 0 0\r\n", {}, true},
    {"LetterInNumber", "1 2 3 4x\r\n", {}, true},
    {"DecimalLimits",
     "2147483647 0 0 0\r\n-2147483648 0 0 0\r\n",
     {{INT32_MIN, 0, 0, 0}, {INT32_MAX, 0, 0, 0}}},
    {"DecimalAboveRange", "2147483648 0 0 0\r\n", {}, true},
    {"DecimalBelowRange", "-2147483649 0 0 0\r\n", {}, true},
    {"LeadingZerosWithinRun", std::string(31, '0') + "9 0 0 0\r\n", {{9, 0, 0, 0}}},
    // 32 bytes form the value; the 33rd begins the red component.
    {"LongRunSplitAfter32Bytes", std::string(31, '0') + "1-5 3 4\r\n", {{1, 255, 0, 1}}},
    {"LongRunSplitIntoMalformed", std::string(31, '0') + "5x 0 0 0\r\n", {}, true},
    {"ComponentScale", "1 999 500 4\r\n2 3 100 200\r\n", {{1, 255, 128, 1}, {2, 0, 25, 51}}},
    {"ComponentsOverScale", "1 1000 5000 2147483647\r\n", {{1, 255, 255, 255}}},
    {"NegativeComponents",
     "1 -4 -1 -3\r\n2 -5 -2147483648 -67108864\r\n3 -67108865 0 0\r\n",
     {{1, 255, 0, 0}, {2, 255, 0, 35}, {3, 220, 0, 0}}},
    {"ByteTwentySixEndsFile",
     "1 0 0 0\r\n\x1a"
     "2 0 0 0\r\n",
     {{1, 0, 0, 0}}},
    {"ByteTwentySixInsideNumber",
     "12\x1a"
     "3 4 5\r\n",
     {{12, 0, 0, 0}}},
    {"ByteTwentySixHidesMalformedText", "1 0 0 0\r\n\x1a junk\r\n", {{1, 0, 0, 0}}},
    {"ByteTwentySixFirst",
     "\x1a"
     "1 0 0 0\r\n",
     {}},
    {"EmptyFile", "", {}},
    {"BlanksOnly", " \t\r\n\n\r\x00\x1f "s, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ColourFileGrammar, ::testing::ValuesIn(kGrammarCases),
                         [](const auto& c) { return std::string(c.param.name); });

// --- The 12000-entry limit ------------------------------------------------------

std::string TaggedRecords(const std::vector<int32_t>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    // The tag is the zero-based position of the record, so in a list from OneTo the value v
    // carries tag v - 1.
    text += TaggedRecord(values[i], static_cast<int>(i)) + "\r\n";
  }
  return text;
}

std::vector<int32_t> OneTo(int32_t n) {
  std::vector<int32_t> values;
  for (int32_t v = 1; v <= n; ++v) values.push_back(v);
  return values;
}

TEST_F(ColourTableTest, KeepsExactlyTwelveThousandEntries) {
  const std::vector<Entry> all = LoadEntries(TaggedRecords(OneTo(12000)));
  ASSERT_EQ(all.size(), 12000u);
  EXPECT_EQ(all.back(), TaggedEntry(12000, 11999));

  ColourTableFile table;
  ASSERT_TRUE(Load(TaggedRecords(OneTo(12001)), table));
  EXPECT_EQ(table.count(), kColourTableLimit);
  // Record 12001 would have the colour 224, 46, 0, so black here means that it was not kept.
  EXPECT_EQ(LookupColour(table, 12001), (Rgb{0, 0, 0}));
  EXPECT_EQ(EntriesOf(table).back(), TaggedEntry(12000, 11999));
  FreeColourTable(table);

  std::vector<int32_t> last_is_zero = OneTo(12001);
  // The last record, tag 12000, now has value 0. It goes to the front, and the greatest entry
  // held, 12000 with tag 11999, has to leave.
  last_is_zero.back() = 0;
  ASSERT_TRUE(Load(TaggedRecords(last_is_zero), table));
  const std::vector<Entry> entries = EntriesOf(table);
  ASSERT_EQ(entries.size(), 12000u);
  EXPECT_EQ(entries.front(), TaggedEntry(0, 12000));
  EXPECT_EQ(entries.back(), TaggedEntry(11999, 11998));
  EXPECT_EQ(LookupColour(table, 12000), (Rgb{0, 0, 0}));
  FreeColourTable(table);
}

TEST_F(ColourTableTest, AtTheLimitTheLastReadOfTheGreatestValueDropsOut) {
  std::vector<int32_t> values(12000, 5);
  values.push_back(5);  // equal to every value held: dropped
  values.push_back(4);  // pushes out the 5 read last
  // The fives tagged 0 to 11999 fill the table and the one tagged 12000 never enters. The 4,
  // tagged 12001, then displaces tag 11999, which leaves the 4 and the fives tagged 0 to 11998.
  const std::vector<Entry> entries = LoadEntries(TaggedRecords(values));
  ASSERT_EQ(entries.size(), 12000u);
  EXPECT_EQ(entries.front(), TaggedEntry(4, 12001));
  EXPECT_EQ(entries[1], TaggedEntry(5, 0));
  EXPECT_EQ(entries.back(), TaggedEntry(5, 11998));
}

// --- The loader against the plain insertion -------------------------------------

// The table as the record-by-record insertion builds it: a working table one
// longer than the limit, greater entries moved up, the count held at 12000.
std::vector<Entry> InsertOneByOne(const std::vector<Entry>& records) {
  // The extra slot at index 12000 takes whatever falls outside the table. Without it, a record
  // arriving at a full table would be written past the end.
  std::vector<Entry> table(kColourTableLimit + 1);
  Entry* work = table.data();  // plain indexing keeps unoptimised builds quick
  int32_t count = 0;
  for (const Entry& record : records) {
    int32_t place = count;
    // Moving only strictly greater entries keeps equal values in reading order. With 3, 5, 5 held,
    // a new 5 stays at place 3, while a 4 moves both fives up and lands at place 1.
    while (place > 0 && work[place - 1].value > record.value) {
      work[place] = work[place - 1];
      --place;
    }
    work[place] = record;
    // Once the table is full the count stays put, so the next record starts at the extra slot
    // again and overwrites the entry dropped before.
    if (count < kColourTableLimit) ++count;
  }
  table.resize(count);
  return table;
}

// A random colour file: values drawn so that ties abound, numbers in every
// accepted form, records spread over lines, and text after the fourth number.
class RandomColourFile {
 public:
  // One generator serves values, spellings and separators alike, so a file depends on the seed and
  // on the order of the calls; an added draw changes what follows it.
  explicit RandomColourFile(uint32_t seed) : rng_(seed) {}

  // Writes one record and notes what it should load as. Each separator holds at least one byte,
  // none above 32, so neighbouring numbers never run together. Each tail is empty or starts with a
  // blank or tab, which ends the fourth number before any other text, and the line end after it
  // starts a new record.
  void Add(int32_t value, int tag) {
    static const char* const kSeparators[] = {" ", "\t", "\r\n", "\n", "\r", " \r\n\r\n  ", "\x01"};
    static const char* const kTails[] = {"", "", " ", " trailing text 1 2 3", "\t; note", " 5"};
    static const char* const kLineEnds[] = {"\r\n", "\n", "\r", "\r\n\n"};
    const Entry e = TaggedEntry(value, tag);
    const int32_t numbers[] = {value, ComponentFor(e.red), ComponentFor(e.green),
                               ComponentFor(e.blue)};
    for (int i = 0; i < 4; ++i) {
      if (i > 0) text_ += Pick(kSeparators);
      text_ += Form(numbers[i]);
    }
    text_ += Pick(kTails);
    text_ += Pick(kLineEnds);
    records_.push_back(e);
  }

  int32_t Value() {
    switch (Below(4)) {
      case 0:
        return static_cast<int32_t>(rng_());  // anywhere in 32 bits
      case 1:
        return static_cast<int32_t>(Below(30000));
      default:
        return static_cast<int32_t>(Below(40)) - 20;  // many ties
    }
  }
  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

  const std::string& text() const { return text_; }
  const std::vector<Entry>& records() const { return records_; }

 private:
  template <size_t N>
  const char* Pick(const char* const (&choices)[N]) {
    return choices[Below(static_cast<uint32_t>(N))];
  }
  // Spells n in a form the reader accepts. Hex goes through the unsigned pattern, so -1 becomes
  // $FFFFFFFF and reads back as -1. A plus or leading zeros go only before non-negative numbers,
  // since a minus sign has to come first. The longest result, 000 and ten digits, has 13 bytes and
  // stays well below the 32 at which a run is split.
  std::string Form(int32_t n) {
    char hex[16];
    switch (Below(8)) {
      case 0:
        std::snprintf(hex, sizeof hex, "$%X", static_cast<uint32_t>(n));
        return hex;
      case 1:
        std::snprintf(hex, sizeof hex, "$%08x", static_cast<uint32_t>(n));
        return hex;
      case 2:
        return n >= 0 ? "+" + std::to_string(n) : std::to_string(n);
      case 3:
        return n >= 0 ? "000" + std::to_string(n) : std::to_string(n);
      default:
        return std::to_string(n);
    }
  }

  std::mt19937 rng_;
  std::string text_;
  std::vector<Entry> records_;
};

// Parses `text` handed over in pieces of random length.
std::vector<Entry> ParseInPieces(const std::string& text, uint32_t seed) {
  std::mt19937 rng(seed);
  size_t at = 0;
  const auto next_chunk = [&] {
    // Pieces have 1 to 6000 bytes, so cuts can fall inside a number or between a carriage return
    // and its line feed. After the last byte n is 0, and the empty piece marks the end.
    const size_t n = std::min(text.size() - at, size_t{1} + rng() % 6000);
    std::vector<uint8_t> chunk(text.begin() + static_cast<std::ptrdiff_t>(at),
                               text.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return chunk;
  };
  const std::vector<ColourEntry> table = ParseColourRecords(next_chunk).value();
  return EntriesOf(table.data(), table.size());
}

TEST(ColourTableLoader, EqualsTheInsertionForRandomFiles) {
  const int kSizes[] = {0, 1, 7, 300, 11999, 12000, 12001, 13000, 24001, 30000};
  for (uint32_t seed = 0; seed < 20; ++seed) {
    RandomColourFile file(seed);
    const int n = kSizes[seed % std::size(kSizes)];
    const bool descending = seed % 3 == 0;  // the insertion's worst order
    for (int tag = 0; tag < n; ++tag) {
      // Division by 3 puts ties into the falling order: with n = 7 the values are 2, 2, 1, 1, 1,
      // 0, 0.
      file.Add(descending ? (n - tag) / 3 : file.Value(), tag);
    }
    const std::vector<Entry> expected = InsertOneByOne(file.records());
    ASSERT_EQ(ParseInPieces(file.text(), seed), expected)
        << "seed " << seed << ", " << n << " records";
  }
}

TEST_F(ColourTableTest, MillionRecordFileLoads) {
  std::string text;
  // Values fall from a million to 1, so each record belongs at the front. Once the table is full,
  // InsertOneByOne would move 12000 entries for each of the other 988000 records, nearly 12
  // billion moves. The entries kept come from the last 12000 lines.
  for (int32_t v = 1000000; v >= 1; --v) text += std::to_string(v) + " 999 0 500\r\n";
  ColourTableFile table;
  ASSERT_TRUE(Load(text, table));
  const std::vector<Entry> entries = EntriesOf(table);
  ASSERT_EQ(entries.size(), 12000u);
  for (int32_t i = 0; i < 12000; ++i) {
    ASSERT_EQ(entries[i], (Entry{i + 1, 255, 0, 128}));
  }
  FreeColourTable(table);
}

// --- LookupColour ----------------------------------------------------------------

TEST_F(ColourTableTest, LookupFindsDefinedValuesOnly) {
  ColourTableFile table;
  // The colours of 2, 5 and 9 all differ from black, because black is also the answer for a value
  // that is not in the table.
  ASSERT_TRUE(Load("9 0 0 999\r\n5 999 0 0\r\n2 0 999 0\r\n5 0 0 4\r\n", table));
  EXPECT_EQ(LookupColour(table, 2), (Rgb{0, 255, 0}));
  EXPECT_EQ(LookupColour(table, 5), (Rgb{255, 0, 0}));  // the record read first
  EXPECT_EQ(LookupColour(table, 9), (Rgb{0, 0, 255}));
  for (const int32_t missing : {INT32_MIN, 1, 3, 6, 10, INT32_MAX}) {
    EXPECT_EQ(LookupColour(table, missing), (Rgb{0, 0, 0})) << missing;
  }
  FreeColourTable(table);
  EXPECT_EQ(table.count(), 0);
  EXPECT_EQ(LookupColour(table, 5), (Rgb{0, 0, 0}));
}

TEST_F(ColourTableTest, LookupEqualsALinearSearch) {
  RandomColourFile file(7);
  // 5000 records over the 3000 values from -1500 to 1499 are sure to repeat some, yet stay below
  // the limit, so none is dropped.
  for (int tag = 0; tag < 5000; ++tag) file.Add(static_cast<int32_t>(file.Below(3000)) - 1500, tag);
  ColourTableFile table;
  ASSERT_TRUE(Load(file.text(), table));
  const std::vector<Entry> entries = EntriesOf(table);
  for (int32_t v = -1510; v <= 1510; ++v) {
    Rgb expected{0, 0, 0};
    for (const Entry& e : entries) {
      // Entries are sorted, so the first one not below v decides: either it is the earliest record
      // with that value, or v is absent.
      if (e.value < v) continue;
      if (e.value == v) {
        expected = {static_cast<uint8_t>(e.red), static_cast<uint8_t>(e.green),
                    static_cast<uint8_t>(e.blue)};
      }
      break;
    }
    ASSERT_EQ(LookupColour(table, v), expected) << v;
  }
  FreeColourTable(table);
}

// --- Names, missing files and failures -------------------------------------------

TEST_F(ColourTableTest, NameWithoutExtensionGetsClrAndBecomesFullPath) {
  testing::WriteTextFile("pal.CLR", "1 999 999 999\r\n");
  ColourTableFile table;
  table.name.Assign("pal");
  ASSERT_TRUE(LoadColourTable(table));
  EXPECT_EQ(table.name.str(), scratch_.Full("pal.CLR"));
  EXPECT_EQ(OpenFileCount(), 0);  // never registered
  FreeColourTable(table);
}

TEST_F(ColourTableTest, MissingFileIsNoError) {
  ColourTableFile table;
  table.name.Assign("absent.clr");
  // A missing file gives the same false as an empty one, so the result alone does not tell them
  // apart.
  EXPECT_FALSE(LoadColourTable(table));
  EXPECT_EQ(table.count(), 0);
  EXPECT_TRUE(testing::Messages().empty());
  EXPECT_EQ(ErrorCode, 0);
}

TEST_F(ColourTableTest, MalformedNumberReleasesTableAndClosesFile) {
  ColourTableFile table;
  ASSERT_TRUE(Load("1 2 3 4\r\n", table));
  // Counted after a good load and without freeing the table, so the failing load has to release
  // the earlier entry as well as its own, and a descriptor it leaves open shows up.
  const int descriptors = testing::OpenDescriptorCount();
  EXPECT_THROW(Load("1 2 3 4\r\n2 x 3 4\r\n", table), IoError);
  EXPECT_EQ(table.count(), 0);
  EXPECT_EQ(table.entries(), nullptr);
  EXPECT_EQ(testing::OpenDescriptorCount(), descriptors);
  EXPECT_TRUE(testing::Messages().empty());
  EXPECT_EQ(ErrorCode, 0);
}

TEST_F(ColourTableTest, FailedReadReleasesTableAndClosesFile) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "1 2 3 4\r\n";  // more than one read
  testing::WriteTextFile("pal.clr", text);
  const int descriptors = testing::OpenDescriptorCount();
  ColourTableFile table;
  table.name.Assign("pal.clr");
  {
    testing::FaultEnv env;
    // The first read succeeds, so part of the file has been taken in when the second one fails.
    env.FailAt(testing::FileOp::kRead, 2);
    // Declared after env and therefore destroyed before it, so the installed environment never
    // outlives its object. The block closes before the final checks.
    testing::ScopedTestEnv installed(&env);
    try {
      LoadColourTable(table);
      ADD_FAILURE() << "no IoError";
    } catch (const IoError& e) {
      EXPECT_EQ(e.code(), testing::FaultEnv::kDefaultError);
    }
  }
  EXPECT_EQ(table.count(), 0);
  EXPECT_EQ(testing::OpenDescriptorCount(), descriptors);
}

}  // namespace
}  // namespace omba
