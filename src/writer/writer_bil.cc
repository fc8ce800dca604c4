// omba_writer: the BIL writer and the ".hdr" text.
#include "writer_bil.h"

#include <array>
#include <charconv>
#include <filesystem>

#include "writer_internal.h"
#include "writer_sink.h"

namespace omba::writer {

namespace {

// Shortest text that reads back as the same double, independent of locale.
std::string FormatNumber(double value) {
  // A double's shortest form takes at most 24 characters, as in -2.2250738585072014e-308, so 32
  // always suffice and result.ec need not be looked at.
  std::array<char, 32> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

}  // namespace

// Needs at least one row and one column, since both counts are divisors; BilWriter::Open checks
// that first. The map origin is moved half a cell inwards from the outer edges: with edges 10 and
// 30 over 4 columns, xdim is 5 and ulxmap 12.5.
std::string BilHeaderText(const Header& h) {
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

// Defined here and not in the header because destroying sink_ needs the complete Sink type, which
// the header only declares.
BilWriter::BilWriter() = default;
BilWriter::~BilWriter() = default;

// Both checks come before the image is opened for writing, so a refused header leaves an existing
// file untouched. The ".hdr" text is written and closed here, ahead of any row, so it states the
// row count promised by the header; Finish holds the caller to it.
Status BilWriter::Open(const std::string& path, const Header& header) {
  if (Status s = detail::CheckCellBits(header.cell_bits); !s.ok()) return s;
  if (RowCount(header) < 1 || ColumnCount(header) < 1)
    return Status::Invalid("a BIL image needs at least one row and one column");
  if (Status s = detail::FileSink::Open(path, "wb", &sink_); !s.ok()) return s;
  header_ = header;
  rows_ = 0;
  const std::string text = BilHeaderText(header);
  std::unique_ptr<detail::Sink> hdr;
  Status s = detail::FileSink::Open(BilHeaderPath(path), "wb", &hdr);
  if (s.ok()) s = hdr->Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (s.ok()) s = hdr->Close();
  return s;
}

// The row is built whole in scratch_ before it is written, so a value too large for an 8-bit image
// stops it with none of its bytes in the file. rows_ counts a row only after its write succeeded.
Status BilWriter::AddRow(std::span<const uint16_t> cells) {
  if (Status s = CheckOpen(); !s.ok()) return s;
  if (Status s = detail::CheckWidth(header_, cells.size()); !s.ok()) return s;
  if (header_.cell_bits == 8) {
    if (Status s = detail::NarrowCells(cells, scratch_); !s.ok()) return s;
  } else {
    scratch_.resize(2 * cells.size());
    // Two bytes per cell, low byte first: 258 is stored as 02 01.
    for (std::size_t i = 0; i < cells.size(); ++i) PutU16(&scratch_[2 * i], cells[i]);
  }
  if (Status s = sink_->Write(scratch_); !s.ok()) return s;
  ++rows_;
  return Status::Ok();
}

Status BilWriter::AddRow(std::span<const uint8_t> cells) {
  if (Status s = CheckOpen(); !s.ok()) return s;
  if (Status s = detail::CheckWidth(header_, cells.size()); !s.ok()) return s;
  if (header_.cell_bits != 8) return Status::Invalid("byte cells need an 8-bit image");
  if (Status s = sink_->Write(cells); !s.ok()) return s;
  ++rows_;
  return Status::Ok();
}

// A wrong row count returns before the sink is given up, so a caller who is short of rows can
// still add them and call Finish again.
Status BilWriter::Finish() {
  if (Status s = CheckOpen(); !s.ok()) return s;
  if (rows_ != RowCount(header_))
    return Status::Invalid(std::to_string(rows_) + " rows added to a BIL image of " +
                           std::to_string(RowCount(header_)));
  // Moving the sink out leaves sink_ null, which is what CheckOpen tests: later calls are refused
  // even when Close fails.
  auto sink = std::move(sink_);
  return sink->Close();
}

Status BilWriter::CheckOpen() const {
  if (!sink_) return Status::Invalid("the BIL writer is not open");
  return Status::Ok();
}

}  // namespace omba::writer
