/*
 * Parses the text of a colour file, delivered in chunks, into a table sorted by value, and looks
 * values up in it. ByteReader hides chunk borders and the end of the file; the parser draws four
 * numbers per record from it, ignores the rest of the line and scales three of them to bytes. One
 * malformed number rejects the whole file. The lookup depends on the order the parser's sort
 * leaves.
 */
#include "format/colour_grammar.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <string_view>

namespace omba {
namespace {

constexpr uint8_t kEndOfFileByte = 26;
constexpr int kLongestNumber = 32;

// Line ends are blanks too, so the four numbers of a record may stand on separate lines.
bool IsBlank(uint8_t c) { return c <= 32 && c != kEndOfFileByte; }

// Bytes of the colour file, ending at its physical end or at byte 26.
class ByteReader {
 public:
  explicit ByteReader(const std::function<std::vector<uint8_t>()>& next_chunk)
      : next_chunk_(next_chunk) {}

  // Fetches a chunk only when the last one is used up; an empty chunk means the end. Once ended_
  // is set, next_chunk_ is not called again.
  std::optional<uint8_t> Peek() {
    if (ended_) return std::nullopt;
    if (at_ == chunk_.size()) {
      chunk_ = next_chunk_();
      at_ = 0;
      if (chunk_.empty()) ended_ = true;
    }
    if (ended_ || chunk_[at_] == kEndOfFileByte) {
      ended_ = true;
      return std::nullopt;
    }
    return chunk_[at_];
  }
  // Valid only after Peek has returned a byte, since nothing is checked here.
  void Skip() { ++at_; }

  void SkipBlanks() {
    for (auto c = Peek(); c && IsBlank(*c); c = Peek()) Skip();
  }

  // The rest of the line, its line end included (CR, LF, or CR LF).
  void SkipLine() {
    for (auto c = Peek(); c; c = Peek()) {
      Skip();
      if (*c == '\n') return;
      if (*c == '\r') {
        // Peek fetches the next chunk if needed, so a CR LF pair split between chunks still counts
        // as one line end.
        if (Peek() == '\n') Skip();
        return;
      }
    }
  }

  // The next run of at most 32 non-blank bytes; empty at the end of the file.
  std::string NextRun() {
    SkipBlanks();
    std::string run;
    // Bytes past the 32nd stay unread and begin the next run.
    for (auto c = Peek(); c && !IsBlank(*c) && run.size() < kLongestNumber; c = Peek()) {
      run.push_back(static_cast<char>(*c));
      Skip();
    }
    return run;
  }

 private:
  // Held by reference, so the caller's function must outlive the reader.
  const std::function<std::vector<uint8_t>()>& next_chunk_;
  std::vector<uint8_t> chunk_;
  size_t at_ = 0;
  bool ended_ = false;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<int32_t> ParseHex(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(d);
    // Checking after each digit keeps value below 2^32 before the next multiplication, so 64 bits
    // cannot overflow. Eight F digits pass and become -1.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::optional<int32_t> ParseDecimal(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    // One more than INT32_MAX is let through so that -2147483648 parses; the same magnitude
    // without a minus is refused below.
    if (magnitude > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// A number's run; nullopt, once the record's line has been skipped, for a
// malformed one.
std::optional<int32_t> ParseNumber(const std::string& run, ByteReader& reader) {
  // Numbers missing at the end of the file count as 0: a last record "5 100" gets value 5, red 25,
  // green 0 and blue 0.
  if (run.empty()) return 0;  // the file ended inside the record
  const auto value = run[0] == '$' ? ParseHex(std::string_view(run).substr(1)) : ParseDecimal(run);
  if (!value) reader.SkipLine();
  return value;
}

struct Record {
  int32_t value;
  uint32_t order;  // reading order, to keep equal values as they were read
  uint8_t red, green, blue;
};

// No two records share an order, so the result is fully determined although std::sort is not
// stable.
bool Earlier(const Record& a, const Record& b) {
  return a.value != b.value ? a.value < b.value : a.order < b.order;
}

// Keeps only the records that can still be among the first 12000 in sorted
// order: the table's insertion keeps exactly those.
void KeepFirst(std::vector<Record>& records) {
  if (records.size() <= static_cast<size_t>(kColourTableLimit)) return;
  // Only partitions, without sorting. Dropping the rest loses nothing, as later records can only
  // push them further back.
  std::nth_element(records.begin(), records.begin() + kColourTableLimit, records.end(), Earlier);
  records.resize(kColourTableLimit);
}

}  // namespace

uint8_t ScaleComponent(int32_t component) {
  const int32_t c = std::min(component, int32_t{999});
  // Maps 0..999 onto 0..255: 999 gives 31968 / 125 = 255, and 500 gives 128. Multiplying unsigned
  // avoids signed overflow for large negative input.
  const auto product = static_cast<int32_t>(static_cast<uint32_t>(c) * 32u);
  return static_cast<uint8_t>(product / 125);
}

std::optional<std::vector<ColourEntry>> ParseColourRecords(
    const std::function<std::vector<uint8_t>()>& next_chunk) {
  ByteReader reader(next_chunk);
  std::vector<Record> records;
  uint32_t order = 0;
  for (reader.SkipBlanks(); reader.Peek(); reader.SkipBlanks()) {
    int32_t numbers[4];
    for (int32_t& n : numbers) {
      const std::optional<int32_t> number = ParseNumber(reader.NextRun(), reader);
      if (!number) return std::nullopt;
      n = *number;
    }
    reader.SkipLine();
    records.push_back({numbers[0], order++, ScaleComponent(numbers[1]), ScaleComponent(numbers[2]),
                       ScaleComponent(numbers[3])});
    // Trimming at twice the limit bounds memory for a file of any length and spreads the cost of
    // each trim over many records.
    if (records.size() >= 2 * static_cast<size_t>(kColourTableLimit)) KeepFirst(records);
  }
  KeepFirst(records);
  std::sort(records.begin(), records.end(), Earlier);
  std::vector<ColourEntry> table;
  table.reserve(records.size());
  for (const Record& r : records) table.push_back({r.value, r.red, r.green, r.blue});
  return table;
}

// Needs a range sorted by value. Among equal values it returns the one read first; an empty range
// gives nullptr.
const ColourEntry* FindColour(const ColourEntry* begin, const ColourEntry* end, int32_t value) {
  const ColourEntry* found = std::lower_bound(
      begin, end, value, [](const ColourEntry& e, int32_t v) { return e.value < v; });
  return found == end || found->value != value ? nullptr : found;
}

}  // namespace omba
