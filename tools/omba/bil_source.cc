/*
 * Turns the text of a BIL header into a checked BilHeader, streams the image's cells by it, and
 * parses colour map lines. ParseBilHeader collects the keywords, then fills the dimensions, the
 * layout and the geometry in that order, because the later steps compute defaults from the earlier
 * ones. BilReader takes the finished header, compares the file's size with it, and then hands out
 * one row per call, its place kept only in the stream's position. Malformed input ends in a
 * runtime_error that begins with the source's name.
 */
#include "bil_source.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>

#include "failure_text.h"
#include "port/file_system.h"

namespace omba::cli {
namespace {

constexpr int32_t kMaxDimension = 32767;

[[noreturn]] void Fail(const std::string& source, const std::string& what) {
  throw std::runtime_error(source + ": " + what);
}

std::string Lower(std::string text) {
  // The cast to unsigned char matters: tolower is undefined for a negative char, which a byte
  // above 127 can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The whole text must be one number that fits T. "12x", "+5" and a value out of range all give
// nullopt, and the result does not depend on the locale.
template <typename T>
std::optional<T> ParseNumber(const std::string& text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

// Keyword -> value, keywords lower-cased, the last of a repeated one kept.
std::map<std::string, std::string> Keywords(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string key, value;
    // A line with a keyword but no value adds nothing, so that keyword counts as absent.
    if (words >> key >> value) keys[Lower(key)] = value;
  }
  return keys;
}

// Tells an absent keyword from a bad one: absent gives nullopt, which lets the caller choose a
// default, while a value that does not parse throws with the keyword and its text.
class KeywordReader {
 public:
  KeywordReader(const std::string& text, const std::string& source)
      : keys_(Keywords(text)), source_(source) {}

  std::optional<std::string> Word(const std::string& key) const {
    auto it = keys_.find(key);
    if (it == keys_.end()) return std::nullopt;
    return Lower(it->second);
  }
  template <typename T>
  std::optional<T> Number(const std::string& key) const {
    auto it = keys_.find(key);
    if (it == keys_.end()) return std::nullopt;
    auto value = ParseNumber<T>(it->second);
    if (!value) Fail(source_, key + " \"" + it->second + "\" is not a number of the kind expected");
    return value;
  }
  int32_t Dimension(const std::string& key) const {
    auto value = Number<int32_t>(key);
    if (!value) Fail(source_, "no " + key);
    if (*value < 1 || *value > kMaxDimension) {
      Fail(source_,
           key + " " + std::to_string(*value) + " is outside 1.." + std::to_string(kMaxDimension));
    }
    return *value;
  }

 private:
  std::map<std::string, std::string> keys_;
  std::string source_;
};

// Needs h.ncols already set, for the default row length.
void ReadLayout(const KeywordReader& k, BilHeader& h, const std::string& source) {
  h.nbits = k.Number<int>("nbits").value_or(8);
  if (h.nbits != 8 && h.nbits != 16)
    Fail(source, "nbits " + std::to_string(h.nbits) + ": only 8 and 16 are packed");
  if (k.Number<int>("nbands").value_or(1) != 1) Fail(source, "only images of one band are packed");
  const std::string layout = k.Word("layout").value_or("bil");
  if (layout != "bil" && layout != "bip" && layout != "bsq")
    Fail(source, "unknown layout " + layout);
  const std::string pixel = k.Word("pixeltype").value_or("unsignedint");
  if (pixel != "unsignedint")
    Fail(source, "pixeltype " + pixel + ": only unsigned cells are packed");
  const std::string order = k.Word("byteorder").value_or("i");
  if (order == "i" || order == "lsbfirst") {
    h.little_endian = true;
  } else if (order == "m" || order == "msbfirst") {
    h.little_endian = false;
  } else {
    Fail(source, "unknown byteorder " + order);
  }
  h.skip_bytes = k.Number<int64_t>("skipbytes").value_or(0);
  const int64_t packed = int64_t{h.ncols} * (h.nbits / 8);
  // bandrowbytes wins over totalrowbytes, and with neither the rows are unpadded: 5 columns of 16
  // bits take 10 bytes. The fallback is evaluated even when bandrowbytes is there, so a malformed
  // totalrowbytes fails in either case.
  h.row_bytes = k.Number<int64_t>("bandrowbytes")
                    .value_or(k.Number<int64_t>("totalrowbytes").value_or(packed));
  // A row length below the cells' own bytes would make ReadRow seek backwards into the row it has
  // just read.
  if (h.skip_bytes < 0 || h.row_bytes < packed)
    Fail(source, "skipbytes or row bytes too small for the cells");
}

void ReadGeometry(const KeywordReader& k, BilHeader& h, const std::string& source) {
  h.xdim = k.Number<double>("xdim").value_or(1.0);
  h.ydim = k.Number<double>("ydim").value_or(1.0);
  // Written as negated comparisons so that NaN fails too; from_chars accepts "nan" and "inf" as
  // doubles.
  if (!(h.xdim > 0) || !(h.ydim > 0) || !std::isfinite(h.xdim) || !std::isfinite(h.ydim)) {
    Fail(source, "xdim and ydim must be positive");
  }
  h.ulxmap = k.Number<double>("ulxmap").value_or(h.xdim / 2);
  // Needs h.nrows already set. With 4 rows and ydim 10 the centre is 35, so TopEdge is 40 and
  // BottomEdge is 0.
  h.ulymap = k.Number<double>("ulymap").value_or(h.nrows * h.ydim - h.ydim / 2);
  auto nodata = k.Number<double>("nodata");
  // The second spelling is looked up only when the first is absent.
  if (!nodata) nodata = k.Number<double>("nodata_value");
  h.nodata = nodata;
}

}  // namespace

BilHeader ParseBilHeader(const std::string& text, const std::string& source) {
  const KeywordReader keys(text, source);
  BilHeader h;
  h.nrows = keys.Dimension("nrows");
  h.ncols = keys.Dimension("ncols");
  ReadLayout(keys, h, source);
  ReadGeometry(keys, h, source);
  return h;
}

std::string BesideImage(const std::string& image, const std::string& ext) {
  return ReplaceExtension(image, ext);
}

BilReader::BilReader(const std::string& path, const BilHeader& header)
    : path_(path), header_(header), in_(path, std::ios::binary) {
  if (!in_) throw std::runtime_error(CannotOpen(path, OpenError(path)));
  const std::optional<uint64_t> size = FileSize(path);
  // The image holds exactly what its header describes, the last row's
  // padding present or not: a file of another size is another file (a
  // GeoTIFF beside a stray ".hdr"), never packed as cells.
  const int64_t last_row_end = header.skip_bytes + (int64_t{header.nrows} - 1) * header.row_bytes +
                               int64_t{header.ncols} * (header.nbits / 8);
  // With 3 rows of 5 one-byte cells, row_bytes 8 and no skipped bytes, the cells end at 21 and the
  // padding at 24; both sizes are accepted. Without padding the two ends are equal.
  const int64_t padded_end = header.skip_bytes + int64_t{header.nrows} * header.row_bytes;
  const auto held = static_cast<int64_t>(size.value_or(0));
  // A size that cannot be found is refused as well, and reported as 0 bytes.
  if (!size || (held != last_row_end && held != padded_end)) {
    Fail(path, "holds " + std::to_string(held) + " bytes; the header promises " +
                   std::to_string(last_row_end) +
                   (padded_end != last_row_end ? " (or " + std::to_string(padded_end) + ")" : "") +
                   ", so it is not the image the header describes");
  }
  // The first ReadRow starts from here. bytes_ holds the cells of one row without the padding and
  // is reused for every row.
  in_.seekg(header.skip_bytes);
  bytes_.resize(static_cast<size_t>(header.ncols) * static_cast<size_t>(header.nbits / 8));
}

// Gives the next row down and resizes `cells` to the column count. No row number is kept, so the
// caller counts the rows; a call after the last one throws as for a truncated file.
void BilReader::ReadRow(std::vector<uint16_t>& cells) {
  const size_t n = static_cast<size_t>(header_.ncols);
  const size_t cell_bytes = static_cast<size_t>(header_.nbits / 8);
  // The padding after the last row may be missing: read only what the cells need.
  in_.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(n * cell_bytes));
  if (!in_) throw std::runtime_error(path_ + " is truncated: it ends inside a row");
  // A seek, not ignore(): the padding may exceed a 32-bit streamsize.
  in_.seekg(header_.row_bytes - static_cast<int64_t>(n * cell_bytes), std::ios::cur);
  // Drops any state the seek has left, so that the check in the next call judges its own read.
  in_.clear();
  cells.resize(n);
  for (size_t i = 0; i < n; ++i) {
    if (cell_bytes == 1) {
      cells[i] = bytes_[i];
    } else {
      const uint8_t first = bytes_[2 * i], second = bytes_[2 * i + 1];
      // The bytes 0x34 0x12 give 0x1234 when little-endian and 0x3412 otherwise.
      cells[i] =
          static_cast<uint16_t>(header_.little_endian ? first | second << 8 : second | first << 8);
    }
  }
}

// Records keep the order of their lines, and a value given twice yields two records. The first bad
// line throws, so no partial table is returned.
std::vector<ColourRecord> ParseColourMap(const std::string& text, uint32_t max_value,
                                         const std::string& source) {
  std::vector<ColourRecord> records;
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    // Blank and comment lines count too, so the number in a message matches the line in the file.
    ++number;
    std::istringstream words(line);
    std::string fields[4];
    if (!(words >> fields[0]) || fields[0][0] == '#') continue;
    const std::string where = source + " line " + std::to_string(number);
    if (!(words >> fields[1] >> fields[2] >> fields[3]))
      Fail(where, "expected value red green blue");
    std::optional<uint32_t> n[4];
    // Parsed as unsigned whole numbers, so "-1" and "1.5" are refused rather than wrapped or cut.
    for (int i = 0; i < 4; ++i) n[i] = ParseNumber<uint32_t>(fields[i]);
    if (!n[0] || *n[0] > max_value) Fail(where, "value \"" + fields[0] + "\" is not a cell value");
    for (int i = 1; i < 4; ++i) {
      if (!n[i] || *n[i] > 255) Fail(where, "component \"" + fields[i] + "\" is outside 0..255");
    }
    records.push_back({*n[0], static_cast<uint8_t>(*n[1]), static_cast<uint8_t>(*n[2]),
                       static_cast<uint8_t>(*n[3])});
  }
  return records;
}

// Binary mode keeps the bytes as they are stored. An empty file gives an empty string: inserting
// nothing only sets the fail state of `text`, which str() ignores.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(CannotOpen(path, OpenError(path)));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace omba::cli
