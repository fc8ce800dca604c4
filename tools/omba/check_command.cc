#include "check_command.h"

#include <algorithm>
#include <iostream>
#include <optional>

#include "hostapi/file_io.h"
#include "hostapi/raster_file.h"
#include "library_bridge.h"
#include "progress.h"

namespace omba::cli {
namespace {

// The smallest and largest cell values, the excluded value left out, as the
// header's MinValue and MaxValue are meant to be.
class ValueRange {
 public:
  explicit ValueRange(uint32_t excluded) : excluded_(excluded) {}
  void Add(const uint32_t* slots, int32_t ncols) {
    for (int32_t k = 1; k <= ncols; ++k) {
      if (slots[k] == excluded_) continue;
      min_ = std::min(min_, slots[k]);
      max_ = std::max(max_, slots[k]);
    }
  }
  bool empty() const { return min_ > max_; }
  uint32_t min() const { return min_; }
  uint32_t max() const { return max_; }

 private:
  uint32_t excluded_;
  uint32_t min_ = UINT32_MAX;
  uint32_t max_ = 0;
};

// The two readings of one raster: in sequence, with ReadNextRow alone, and
// through the row index, with SeekRow before every row.
struct Readings {
  RasterFile sequence;
  RasterFile indexed;
  bool use_index = false;
};

std::string Defect(int32_t row, const std::string& what) {
  return "row " + std::to_string(row) + " " + what;
}

std::string MessagesOf(const FailureWatch& watch) {
  std::string text;
  for (const std::string& m : watch.NewMessages()) text += (text.empty() ? "" : "; ") + m;
  return text;
}

// Opens the second reading and loads its index; false when the header names
// an index that the reader cannot use.
bool OpenIndexed(Readings& r, const std::string& file) {
  r.indexed.name.Assign(MakeCountedString(file.c_str()), kNameCapacity);
  if (!OpenRaster(r.indexed) || !SeekRow(r.indexed, r.indexed.header().FirstRow)) return false;
  r.use_index = r.indexed.header().IndexRecord != 0;
  if (!r.use_index) CloseRaster(r.indexed);
  return r.use_index;
}

// The first column where the two readings differ, in the header's numbering.
std::optional<int32_t> FirstDifference(const Readings& r, int32_t ncols) {
  const uint32_t* a = r.sequence.RowBuffer();
  const uint32_t* b = r.indexed.RowBuffer();
  for (int32_t k = 1; k <= ncols; ++k) {
    if (a[k] != b[k]) return k;
  }
  return std::nullopt;
}

// Decodes every row; returns the first defect, or an empty string.
std::string CheckRows(Readings& r, ValueRange& range) {
  const RasterHeader h = r.sequence.header();
  const int32_t ncols = ColumnCount(h);
  Progress progress("checking", RowCount(h));
  for (int32_t row = h.FirstRow; row <= h.LastRow; ++row) {
    FailureWatch watch;
    if (!ReadNextRow(r.sequence)) return Defect(row, "is malformed: " + MessagesOf(watch));
    if (r.use_index) {
      if (!SeekRow(r.indexed, row) || !ReadNextRow(r.indexed)) {
        return Defect(row, "is malformed when read through the row index: " + MessagesOf(watch));
      }
      if (auto k = FirstDifference(r, ncols)) {
        return Defect(row, "differs through the row index: column " +
                               std::to_string(h.FirstColumn + *k - 1) + " holds " +
                               std::to_string(r.sequence.RowBuffer()[*k]) + " in sequence but " +
                               std::to_string(r.indexed.RowBuffer()[*k]) + " through the index");
      }
    }
    range.Add(r.sequence.RowBuffer(), ncols);
    progress.Update(row - h.FirstRow + 1);
  }
  return "";
}

void PrintRange(const RasterHeader& h, const ValueRange& range) {
  std::cout << "cells     ";
  if (range.empty()) {
    std::cout << "all " << h.ExcludedValue << " (the excluded value)\n";
  } else {
    std::cout << range.min() << " .. " << range.max() << ", " << h.ExcludedValue
              << " left out\n";
  }
  if (!range.empty() && (range.min() != h.MinValue || range.max() != h.MaxValue)) {
    std::cout << "note      the header says MinValue " << h.MinValue << " and MaxValue "
              << h.MaxValue << "; the colour map of an extraction covers that range only\n";
  }
}

int Check(Readings& r, const std::string& file) {
  FailureWatch open_watch;
  r.sequence.name.Assign(MakeCountedString(file.c_str()), kNameCapacity);
  if (!OpenRaster(r.sequence)) {
    std::cerr << "omba: " << MessagesOf(open_watch) << "\n";
    if (auto note = LongNameNote(file)) std::cerr << *note << "\n";
    return 1;
  }
  const RasterHeader h = r.sequence.header();
  std::cout << "checking  " << r.sequence.name.str() << ": " << RowCount(h) << " rows of "
            << ColumnCount(h) << " " << h.CellBits << "-bit cells\n";
  std::string defect;
  if (h.IndexRecord != 0 && !OpenIndexed(r, file)) {
    defect = "the row index at record " + std::to_string(h.IndexRecord) +
             " is unusable (it lies beyond the file or is cut short); rows are read in sequence";
  }
  if (r.use_index) {
    std::cout << "row index at record " << h.IndexRecord << ", read alongside the sequence\n";
  }
  ValueRange range(h.ExcludedValue);
  if (std::string row_defect = CheckRows(r, range); !row_defect.empty()) {
    std::cout << "FAULT     " << row_defect << "\n";
    return 1;
  }
  if (r.sequence.is_open()) CloseRaster(r.sequence);
  if (r.indexed.is_open()) CloseRaster(r.indexed);
  PrintRange(h, range);
  if (!defect.empty()) {
    std::cout << "FAULT     " << defect << "\n";
    return 1;
  }
  std::cout << "sound     all " << RowCount(h) << " rows decode"
            << (r.use_index ? " and agree through the row index" : "") << "\n";
  return 0;
}

}  // namespace

int RunCheck(const CheckOptions& options) {
  Readings readings;
  try {
    return Check(readings, options.file);
  } catch (const IoError& error) {
    CloseAllFilesQuietly();
    std::cerr << "omba: " << options.file << ": I/O error " << error.code() << "\n";
    return 1;
  }
}

}  // namespace omba::cli
