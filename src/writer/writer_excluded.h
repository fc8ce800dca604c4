// omba_writer: the excluded value of a raster made from cells and a source's
// no-data. Readers take the excluded value for no-data exactly when it lies
// outside MinValue..MaxValue, so the rule decides all three fields, and which
// cells are written as the excluded value. The GDAL copy and `omba pack`
// both count their cells with a CellTally and ask ChooseExcluded, so that one
// source gives one answer whoever writes it.
//
// The rule, for a type whose top value T is 255 (8-bit) or 65535 (16-bit):
// - an excluded value asked for (EXCLUDED=N, --excluded N) is N; the cells of
//   the source's no-data are written as N;
// - a no-data no cell can hold (-32768 in a DEM, a fraction, one above T) is
//   T, whatever the cells, so that tiles of one source agree; its cells are
//   written as T. Refused when a cell takes T;
// - a no-data that is a cell value and lies outside the other cells' range
//   is kept as it is;
// - one between the other cells' extremes would read back as a value: its
//   cells are written as T, which becomes the excluded value; refused when a
//   cell takes T;
// - without a no-data, a value inside the range of all cells, so that no
//   cell reads back as no-data.
// A rewrite the rule chooses (not one asked for) is warned about, and refused
// when the writer is strict.
#ifndef OMBALIB_WRITER_WRITER_EXCLUDED_H_
#define OMBALIB_WRITER_WRITER_EXCLUDED_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace omba::writer {

// How often each value of `bits`-bit cells occurs, and how many cells hold a
// no-data that no such cell can hold.
class CellTally {
 public:
  explicit CellTally(unsigned bits);

  unsigned bits() const { return bits_; }
  uint32_t top() const { return bits_ == 8 ? 255 : 65535; }

  // REQUIRES: value <= top().
  void Add(uint32_t value) { ++counts_[value]; }
  void AddUnheld() { ++unheld_; }

  uint64_t count(uint32_t value) const { return value <= top() ? counts_[value] : 0; }
  uint64_t unheld() const { return unheld_; }
  bool Takes(uint32_t value) const { return count(value) > 0; }

 private:
  unsigned bits_;
  std::vector<uint64_t> counts_;
  uint64_t unheld_ = 0;
};

struct ExcludedRequest {
  std::optional<double> nodata;   // the source's no-data, any number
  std::optional<uint32_t> asked;  // the excluded value asked for
  bool strict = false;            // refuse a rewrite of cells the rule chooses
};

// A warning or a refusal, as "<what> : <why>" says it.
struct ExcludedNote {
  std::string what;
  std::string why;
};

struct ExcludedChoice {
  std::optional<ExcludedNote> refusal;  // why nothing may be written
  std::vector<ExcludedNote> warnings;
  uint16_t excluded_value = 0;
  uint16_t min_value = 0;
  uint16_t max_value = 0;
  // The source's value whose cells are written as the excluded value.
  std::optional<double> rewritten;
  uint64_t rewritten_cells = 0;

  // The cell a source's `cell` is written as.
  int64_t Written(int64_t cell) const {
    return rewritten && double(cell) == *rewritten ? excluded_value : cell;
  }
};

// True when `nodata` is a value `bits`-bit unsigned cells can hold.
bool IsCellValue(double nodata, unsigned bits);

// The excluded value, MinValue, MaxValue and the cells to rewrite, by the
// rule above. REQUIRES: request.asked, when set, is at most tally.top().
ExcludedChoice ChooseExcluded(const CellTally& tally, const ExcludedRequest& request);

}  // namespace omba::writer

#endif  // OMBALIB_WRITER_WRITER_EXCLUDED_H_
