#include "check_command.h"

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "failure_report.h"
#include "failure_text.h"
#include "format/file_names.h"
#include "format/row_codec.h"
#include "port/env.h"
#include "progress.h"
#include "reader/raster_reader.h"
#include "source_names.h"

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
  if (!r.indexed.reader.Open(Sources(), path).ok() || !r.indexed.reader.LoadRowIndex().ok()) {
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

// What a check found: the rows that decoded, the first fault and the
// values met, for the text report and the JSON object alike.
struct CheckReport {
  std::string path;
  RasterHeader header;
  bool index_used = false;
  int32_t rows_in_sequence = 0;    // rows that decoded in sequence
  int32_t rows_through_index = 0;  // rows that decoded through the index and agreed
  std::optional<int32_t> fault_row;
  std::string fault;  // the first fault in a sentence, or ""
  ValueRange range{0};
};

// Decodes every row; the first defect goes into the report.
void CheckRows(Readings& r, CheckReport& report) {
  const RasterHeader& h = report.header;
  const int32_t ncols = ColumnCount(h);
  Progress progress("checking", RowCount(h));
  const auto fail = [&report](int32_t row, const std::string& what) {
    report.fault_row = row;
    report.fault = Defect(row, what);
  };
  for (int32_t row = h.FirstRow; row <= h.LastRow; ++row) {
    if (Status s = r.sequence.Next(); !s.ok()) {
      if (std::string cut = Truncation(report.path); !cut.empty()) {
        report.fault_row = row;
        report.fault = cut;
        return;
      }
      return fail(row, "is malformed: " + Failure(r.sequence, s));
    }
    ++report.rows_in_sequence;
    if (r.use_index) {
      Status s = r.indexed.reader.SeekRow(row);
      if (s.ok()) s = r.indexed.Next();
      if (!s.ok()) {
        return fail(row, "is malformed when read through the row index: " + Failure(r.indexed, s));
      }
      if (auto k = FirstDifference(r, ncols)) {
        return fail(row, "differs through the row index: column " +
                             std::to_string(h.FirstColumn + *k - 1) + " holds " +
                             std::to_string(r.sequence.slots[static_cast<size_t>(*k)]) +
                             " in sequence but " +
                             std::to_string(r.indexed.slots[static_cast<size_t>(*k)]) +
                             " through the index");
      }
      ++report.rows_through_index;
    }
    report.range.Add(r.sequence.slots.data(), ncols);
    progress.Update(row - h.FirstRow + 1);
  }
}

// Reads the raster both ways; false (with the sentence in `why`) when it
// cannot be opened at all.
bool Check(Readings& r, const std::string& file, CheckReport& report, std::string& why) {
  if (!Sources().FullPath(WithExtension(file, ".OMB", false), &report.path)) {
    report.path = file;
    why = file + ": the name cannot be made a full path";
    return false;
  }
  if (Status s = r.sequence.reader.Open(Sources(), report.path); !s.ok()) {
    why = ReadFailure(report.path, s);
    return false;
  }
  r.sequence.slots.resize(static_cast<size_t>(r.sequence.reader.columns()) + 2);
  const RasterHeader& h = report.header = r.sequence.reader.header();
  report.range = ValueRange(h.ExcludedValue);
  const bool index_unusable = h.IndexRecord != 0 && !OpenIndexed(r, report.path);
  report.index_used = r.use_index;
  CheckRows(r, report);
  (void)r.sequence.reader.Close();
  (void)r.indexed.reader.Close();
  if (report.fault.empty() && index_unusable) {
    report.fault = "the row index at record " + std::to_string(h.IndexRecord) +
                   " is unusable (it lies beyond the file or is cut short); rows are read in "
                   "sequence";
  }
  return true;
}

void PrintRange(const RasterHeader& h, const ValueRange& range) {
  std::cout << "cells     ";
  if (range.empty()) {
    std::cout << "all " << h.ExcludedValue << " (the excluded value)\n";
  } else {
    std::cout << range.min() << " .. " << range.max() << ", " << h.ExcludedValue << " left out\n";
  }
  if (!range.empty() && (range.min() != h.MinValue || range.max() != h.MaxValue)) {
    std::cout << "note      the header says MinValue " << h.MinValue << " and MaxValue "
              << h.MaxValue << "; the colour map of an extraction covers that range only\n";
  }
}

void PrintText(const CheckReport& r) {
  const RasterHeader& h = r.header;
  std::cout << "checking  " << r.path << ": " << RowCount(h) << " rows of " << ColumnCount(h) << " "
            << h.CellBits << "-bit cells\n";
  if (r.index_used) {
    std::cout << "row index at record " << h.IndexRecord << ", read alongside the sequence\n";
  }
  // A faulty row ends the reading: no values to tell.
  if (!r.fault_row) PrintRange(h, r.range);
  if (!r.fault.empty()) {
    std::cout << "FAULT     " << r.fault << "\n";
  } else {
    std::cout << "sound     all " << RowCount(h) << " rows decode"
              << (r.index_used ? " and agree through the row index" : "") << "\n";
  }
}

void PrintJson(const CheckReport& r) {
  const RasterHeader& h = r.header;
  nlohmann::ordered_json j;
  j["file"] = r.path;
  j["size"] = {ColumnCount(h), RowCount(h)};
  j["cellBits"] = h.CellBits;
  j["rowIndex"] = {
      {"present", h.IndexRecord != 0}, {"record", h.IndexRecord}, {"usable", r.index_used}};
  j["rowsInSequence"] = r.rows_in_sequence;
  j["rowsThroughIndex"] = r.rows_through_index;
  j["result"] = r.fault.empty() ? "sound" : "faulty";
  if (!r.fault.empty()) {
    j["fault"] = {{"row", nullptr}, {"reason", r.fault}};
    if (r.fault_row) j["fault"]["row"] = *r.fault_row;
  }
  if (!r.fault_row) {
    // The values met, the excluded value left out; null when every cell is it.
    nlohmann::ordered_json values;
    values["min"] = nullptr;
    values["max"] = nullptr;
    if (!r.range.empty()) {
      values["min"] = r.range.min();
      values["max"] = r.range.max();
    }
    values["excluded"] = h.ExcludedValue;
    values["headerMin"] = h.MinValue;
    values["headerMax"] = h.MaxValue;
    j["values"] = values;
  }
  std::cout << j.dump(2) << "\n";
}

}  // namespace

int RunCheck(const CheckOptions& options) {
  Readings readings;
  CheckReport report;
  std::string why = UnreadableName(options.file);
  if (!why.empty()) return ReportFailure("check", options.json, options.file, why);
  if (!Check(readings, options.file, report, why)) {
    return ReportFailure("check", options.json, report.path, why);
  }
  if (options.json) {
    PrintJson(report);
  } else {
    PrintText(report);
  }
  return report.fault.empty() ? 0 : 1;
}

}  // namespace omba::cli
