// omba_writer: the BIL writer and the ".hdr" text.
#include "writer_bil.h"

#include <array>
#include <charconv>
#include <filesystem>

#include "writer_files.h"
#include "writer_internal.h"
#include "writer_sink.h"

namespace omba::writer {

using detail::Fail;

namespace {

// Shortest text that reads back as the same double, independent of locale.
std::string FormatNumber(double value) {
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room.
  std::array<char, 32> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  // to_chars writes no terminating zero; the length comes from result.ptr.
  return std::string(text.data(), result.ptr);
}

}  // namespace

std::string BilHeaderText(const Header& h) {
  // Edges are the outer borders of the cells: 0 to 100 over 50 columns gives xdim 2 and ulxmap 1,
  // half a cell in.
  const double xdim = (h.right_edge - h.left_edge) / ColumnCount(h);
  const double ydim = (h.top_edge - h.bottom_edge) / RowCount(h);
  return "nrows " + std::to_string(RowCount(h)) + "\n" + "ncols " + std::to_string(ColumnCount(h)) +
         "\n" + "nbands 1\n" + "nbits " + std::to_string(h.cell_bits) + "\n" + "byteorder I\n" +
         "layout bil\n" + "ulxmap " + FormatNumber(h.left_edge + xdim / 2) + "\n" + "ulymap " +
         FormatNumber(h.top_edge - ydim / 2) + "\n" + "xdim " + FormatNumber(xdim) + "\n" +
         "ydim " + FormatNumber(ydim) + "\n";
}

std::string BilHeaderPath(const std::string& path) {
  return std::filesystem::path(path).replace_extension(".hdr").string();
}

BilWriter::BilWriter() = default;
BilWriter::~BilWriter() = default;

void BilWriter::Open(const std::string& path, const Header& header) {
  detail::RequireCellBits(header.cell_bits);
  // Refused before either file is created; BilHeaderText also divides by both counts.
  if (RowCount(header) < 1 || ColumnCount(header) < 1)
    Fail("a BIL image needs at least one row and one column");
  sink_ = std::make_unique<detail::FileSink>(path, "wb");
  header_ = header;
  rows_ = 0;
  const std::string text = BilHeaderText(header);
  WriteFile(BilHeaderPath(path),
            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void BilWriter::AddRow(std::span<const uint16_t> cells) {
  RequireOpen();
  detail::RequireWidth(header_, cells.size());
  if (header_.cell_bits == 8) {
    detail::NarrowCells(cells, scratch_);
  } else {
    scratch_.resize(2 * cells.size());
    // Cell i takes bytes 2i and 2i+1, low byte first, matching "byteorder I" in the header text.
    for (std::size_t i = 0; i < cells.size(); ++i) PutU16(&scratch_[2 * i], cells[i]);
  }
  sink_->Write(scratch_);
  ++rows_;
}

void BilWriter::AddRow(std::span<const uint8_t> cells) {
  RequireOpen();
  detail::RequireWidth(header_, cells.size());
  if (header_.cell_bits != 8) Fail("byte cells need an 8-bit image");
  sink_->Write(cells);
  ++rows_;
}

void BilWriter::Finish() {
  RequireOpen();
  // Checked while the sink is still held: after a failure for too few rows, the missing ones can
  // be added and Finish called again.
  if (rows_ != RowCount(header_))
    Fail(std::to_string(rows_) + " rows added to a BIL image of " +
         std::to_string(RowCount(header_)));
  // Moving the sink out first leaves the writer closed even if Close throws; AddRow or Finish then
  // fails until the next Open.
  auto sink = std::move(sink_);
  sink->Close();
}

void BilWriter::RequireOpen() const {
  if (!sink_) Fail("the BIL writer is not open");
}

}  // namespace omba::writer
