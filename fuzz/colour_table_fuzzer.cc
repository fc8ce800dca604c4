// Fuzzes the colour file reader: the whole input is a colour file, loaded
// through LoadColourTable and looked up with LookupColour. Besides the
// sanitizers, the table must equal what a direct reading of the grammar
// gives (written here on its own, byte by byte), IoError 106 must come
// exactly for a malformed number, and every defined value must look up as
// the first record read for it, every other value as 0, 0, 0.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz_support.h"
#include "hostapi/colour_table_file.h"
#include "hostapi/file_io.h"
#include "hostapi/file_table.h"
#include "hostapi/message_list.h"

namespace omba::fuzz {
namespace {

constexpr char kColourFile[] = "c.clr";
constexpr size_t kLimit = 12000;
// A run of non-blank bytes longer than this is cut: the remainder starts the next number, or,
// after the fourth, is dropped with the rest of the line. 35 digits in a row read as one number of
// 32 digits and one of 3.
constexpr size_t kLongestNumber = 32;

// When malformed is set, entries stays empty and the fuzzer compares neither the count nor the
// entries.
struct Expected {
  bool malformed = false;
  std::vector<ColourEntry> entries;  // sorted by value, equal values as read
};

// Takes a decimal number with an optional sign, or '$' followed by hexadecimal digits; a sign or
// '$' with nothing after it is refused.
std::optional<int64_t> NumberOf(std::span<const uint8_t> run) {
  if (run.empty()) return std::nullopt;
  const bool hex = run[0] == '$';
  size_t i = hex ? 1 : (run[0] == '+' || run[0] == '-') ? 1 : 0;
  if (i == run.size()) return std::nullopt;
  int64_t magnitude = 0;
  for (; i < run.size(); ++i) {
    const uint8_t c = run[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    magnitude = magnitude * (hex ? 16 : 10) + digit;
    // Testing after each digit keeps the next step, at most times 16 plus 15, well inside int64_t
    // however long the run is.
    if (magnitude > 0xFFFFFFFFll) return std::nullopt;
  }
  // Hexadecimal digits give a 32-bit pattern, not a magnitude: $FF is 255, $FFFFFFFF is -1.
  if (hex) return static_cast<int32_t>(static_cast<uint32_t>(magnitude));
  const int64_t value = run[0] == '-' ? -magnitude : magnitude;
  // Decimal 4294967295 passes the loop and is refused here, while -2147483648 is kept because the
  // sign is applied in 64 bits.
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return value;
}

// Scales 0..999 to 0..255: 500 gives 16000 / 125 = 128, and 1000 or more counts as 999, which
// gives 255. There is no lower clamp: the product wraps to 32 bits, the division truncates towards
// zero and the low byte is kept, so -4 gives -128 / 125 = -1, stored as 255.
uint8_t Component(int64_t value) {
  const int64_t c = value >= 1000 ? 999 : value;
  const auto product = static_cast<int32_t>(static_cast<uint32_t>(c * 32));
  return static_cast<uint8_t>(product / 125);
}

Expected Read(std::span<const uint8_t> file) {
  Expected expected;
  const size_t end = std::find(file.begin(), file.end(), uint8_t{26}) - file.begin();
  const auto blank = [&](size_t at) { return file[at] <= 32; };
  size_t at = 0;
  const auto skip_blanks = [&] {
    while (at < end && blank(at)) ++at;
  };
  std::vector<ColourEntry> read;
  for (skip_blanks(); at < end; skip_blanks()) {
    int64_t numbers[4] = {0, 0, 0, 0};
    for (int64_t& number : numbers) {
      // Line ends count as blanks, so the four numbers of a record may be spread over several
      // lines.
      skip_blanks();
      const size_t from = at;
      while (at < end && !blank(at) && at - from < kLongestNumber) ++at;
      // Numbers not reached stay 0: a file ending after "7 100" still yields value 7 with red 25,
      // green 0 and blue 0.
      if (at == from) continue;  // the file ended inside the record
      const auto value = NumberOf(file.subspan(from, at - from));
      if (!value) {
        expected.malformed = true;
        return expected;
      }
      number = *value;
    }
    while (at < end) {  // the rest of the line and its line end
      const uint8_t c = file[at++];
      if (c == '\n') break;
      if (c == '\r') {
        if (at < end && file[at] == '\n') ++at;
        break;
      }
    }
    read.push_back({static_cast<int32_t>(numbers[0]), Component(numbers[1]), Component(numbers[2]),
                    Component(numbers[3])});
  }
  // The sort must be stable so that the first record read for a value stays first among its
  // equals. The cut to kLimit comes afterwards, so it drops the highest values, not the last ones
  // read.
  std::stable_sort(read.begin(), read.end(),
                   [](const ColourEntry& a, const ColourEntry& b) { return a.value < b.value; });
  if (read.size() > kLimit) read.resize(kLimit);
  expected.entries = std::move(read);
  return expected;
}

bool SameEntry(const ColourEntry& a, const ColourEntry& b) {
  return a.value == b.value && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

void CheckLookups(const ColourTableFile& table, const std::vector<ColourEntry>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const ColourEntry& e = entries[i];
    // Only the first of several equal values is expected to be found; later ones stay in the table
    // but must not win.
    if (i > 0 && entries[i - 1].value == e.value) continue;
    OMBA_FUZZ_CHECK((LookupColour(table, e.value) == Rgb{e.red, e.green, e.blue}));
    // The neighbours are computed in 64 bits because e.value may be INT32_MIN or INT32_MAX.
    for (int64_t neighbour : {int64_t{e.value} - 1, int64_t{e.value} + 1}) {
      if (neighbour < INT32_MIN || neighbour > INT32_MAX) continue;
      const auto v = static_cast<int32_t>(neighbour);
      const bool defined = std::binary_search(
          entries.begin(), entries.end(), ColourEntry{v, 0, 0, 0},
          [](const ColourEntry& a, const ColourEntry& b) { return a.value < b.value; });
      if (!defined) OMBA_FUZZ_CHECK((LookupColour(table, v) == Rgb{0, 0, 0}));
    }
  }
}

}  // namespace
}  // namespace omba::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace omba;
  using namespace omba::fuzz;
  const std::span<const uint8_t> file(data, size);
  // Must precede the write: it enters the scratch directory that the relative file name resolves
  // in.
  StartInput();
  WriteScratchFile(kColourFile, file);
  const Expected expected = Read(file);

  ColourTableFile table;
  table.name.Assign(kColourFile);
  bool loaded = false;
  bool malformed = false;
  try {
    loaded = LoadColourTable(table);
  } catch (const IoError& e) {
    OMBA_FUZZ_CHECK(e.code() == kIoBadNumber);
    malformed = true;
  }
  OMBA_FUZZ_CHECK(malformed == expected.malformed);
  if (!malformed) {
    // A file without records, such as an empty or all-blank one, is expected to return false
    // without an exception.
    OMBA_FUZZ_CHECK(loaded == !expected.entries.empty());
    OMBA_FUZZ_CHECK(table.count() == static_cast<int32_t>(expected.entries.size()));
    for (size_t i = 0; i < expected.entries.size(); ++i) {
      OMBA_FUZZ_CHECK(SameEntry(table.entries()[i], expected.entries[i]));
    }
    CheckLookups(table, expected.entries);
  }
  // Also reached after a malformed number, so a load that threw partway is held to the same
  // leftover checks.
  FreeColourTable(table);
  OMBA_FUZZ_CHECK(ErrorCode == 0 && MessageCount() == 0);
  CheckNothingLeftOpen();
  return 0;
}
