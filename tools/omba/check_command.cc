#include "check_command.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "format/file_names.h"
#include "format/row_codec.h"
#include "port/env.h"
#include "reader/raster_reader.h"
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

// The two readings of one raster through the reading core: in sequence, and
// through the row index, positioned before every row.
struct Reading {
  RasterReader reader;
  std::vector<uint32_t> slots;  // the RowBuffer: slot k holds column k - 1

  Status Next() {
    SlotSink sink(slots.data(), reader.columns());
    return reader.ReadNextRow(sink);
  }
};

struct Readings {
  Reading sequence;
  Reading indexed;
  bool use_index = false;
};

std::string Defect(int32_t row, const std::string& what) {
  return "row " + std::to_string(row) + " " + what;
}

// What the reader says of a row that fails: a row that does not decode is
// told as the library tells it.
std::string Failure(const Reading& r, const Status& s) {
  if (s.code() == Status::Code::kCorrupt) return "Error in reading file " + r.reader.name();
  return s.message();
}

// Opens the second reading and loads its index; false when the header names
// an index that the reader cannot use.
bool OpenIndexed(Readings& r, const std::string& path) {
  if (!r.indexed.reader.Open(*Env::Default(), path).ok() ||
      !r.indexed.reader.LoadRowIndex().ok()) {
    return false;
  }
  r.indexed.slots.resize(static_cast<size_t>(r.indexed.reader.columns()) + 2);
  r.use_index = r.indexed.reader.has_row_index();
  return r.use_index;
}

// The first column where the two readings differ, in the header's numbering.
std::optional<int32_t> FirstDifference(const Readings& r, int32_t ncols) {
  const uint32_t* a = r.sequence.slots.data();
  const uint32_t* b = r.indexed.slots.data();
  for (int32_t k = 1; k <= ncols; ++k) {
    if (a[k] != b[k]) return k;
  }
  return std::nullopt;
}

// Decodes every row; returns the first defect, or an empty string.
std::string CheckRows(Readings& r, ValueRange& range) {
  const RasterHeader h = r.sequence.reader.header();
  const int32_t ncols = ColumnCount(h);
  Progress progress("checking", RowCount(h));
  for (int32_t row = h.FirstRow; row <= h.LastRow; ++row) {
    if (Status s = r.sequence.Next(); !s.ok()) {
      return Defect(row, "is malformed: " + Failure(r.sequence, s));
    }
    if (r.use_index) {
      Status s = r.indexed.reader.SeekRow(row);
      if (s.ok()) s = r.indexed.Next();
      if (!s.ok()) {
        return Defect(row, "is malformed when read through the row index: " + Failure(r.indexed, s));
      }
      if (auto k = FirstDifference(r, ncols)) {
        return Defect(row, "differs through the row index: column " +
                               std::to_string(h.FirstColumn + *k - 1) + " holds " +
                               std::to_string(r.sequence.slots[static_cast<size_t>(*k)]) +
                               " in sequence but " +
                               std::to_string(r.indexed.slots[static_cast<size_t>(*k)]) +
                               " through the index");
      }
    }
    range.Add(r.sequence.slots.data(), ncols);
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
  std::string path;
  if (!Env::Default()->FullPath(WithExtension(file, ".OMB", false), &path)) {
    std::cerr << "omba: " << file << ": the name cannot be made a full path\n";
    return 1;
  }
  if (Status s = r.sequence.reader.Open(*Env::Default(), path); !s.ok()) {
    std::cerr << "omba: " << s.message() << "\n";
    return 1;
  }
  r.sequence.slots.resize(static_cast<size_t>(r.sequence.reader.columns()) + 2);
  const RasterHeader h = r.sequence.reader.header();
  std::cout << "checking  " << path << ": " << RowCount(h) << " rows of " << ColumnCount(h)
            << " " << h.CellBits << "-bit cells\n";
  std::string defect;
  if (h.IndexRecord != 0 && !OpenIndexed(r, path)) {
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
  (void)r.sequence.reader.Close();
  (void)r.indexed.reader.Close();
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
  return Check(readings, options.file);
}

}  // namespace omba::cli
