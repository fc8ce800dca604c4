// omba_writer: the raster writer. Memory use does not grow with the raster,
// except for one 64-bit length per row kept for the row index.
#include "writer_raster.h"

#include <algorithm>
#include <array>
#include <limits>

#include "writer_internal.h"
#include "writer_rows.h"
#include "writer_sink.h"

namespace omba::writer {

using detail::Fail;

RasterWriter::RasterWriter() = default;
RasterWriter::~RasterWriter() = default;

// The file is opened before Start touches any member, so a failed open leaves the writer as it
// was.
Status RasterWriter::Open(const std::string& path, const Header& header) {
  std::unique_ptr<detail::Sink> sink;
  if (Status s = detail::FileSink::Open(path, "wb", &sink); !s.ok()) return s;
  return Start(std::move(sink), header);
}

void RasterWriter::OpenInMemory(const Header& header) {
  detail::Require(Start(std::make_unique<detail::MemorySink>(), header));
}

Status RasterWriter::Open(std::unique_ptr<RasterOutput> output, const Header& header) {
  return Start(std::make_unique<detail::OutputSink>(std::move(output)), header);
}

// Clears what an earlier raster left behind, so one writer can be used again. The header goes out
// before the rows, when the place of the row index is not yet known; Finish can patch that field
// afterwards.
Status RasterWriter::Start(std::unique_ptr<detail::Sink> sink, const Header& header) {
  sink_ = std::move(sink);
  header_ = header;
  finished_ = false;
  index_record_ = 0;
  row_lengths_.clear();
  return sink_->Write(EncodeHeader(header_));
}

Status RasterWriter::AddRow(std::span<const uint16_t> cells) {
  if (Status s = CheckOpen(); !s.ok()) return s;
  if (Status s = detail::CheckWidth(header_, cells.size()); !s.ok()) return s;
  // AppendCells adds to the end of its buffer, so the last row's bytes must go first; clearing
  // keeps the capacity for reuse.
  scratch_.clear();
  if (Status s = detail::AppendCells(cells, header_.cell_bits, scratch_); !s.ok()) return s;
  return AddEncodedRow(scratch_);
}

Status RasterWriter::AddRow(std::span<const uint8_t> cells) {
  if (Status s = CheckOpen(); !s.ok()) return s;
  if (Status s = detail::CheckWidth(header_, cells.size()); !s.ok()) return s;
  if (header_.cell_bits != 8) return Status::Invalid("byte cells need an 8-bit raster");
  scratch_.clear();
  AppendStream(cells, scratch_);
  return AddEncodedRow(scratch_);
}

// Takes the bytes as they are, without checking them against the column count or the cell size.
// The length is recorded only after the write succeeded, so that the index has one entry per row
// written.
Status RasterWriter::AddEncodedRow(std::span<const uint8_t> bytes) {
  if (Status s = AppendRaw(bytes); !s.ok()) return s;
  row_lengths_.push_back(bytes.size());
  return Status::Ok();
}

// These bytes advance the sink's size but get no entry in row_lengths_, so the row index does not
// account for them.
Status RasterWriter::AppendRaw(std::span<const uint8_t> bytes) {
  if (Status s = CheckOpen(); !s.ok()) return s;
  return sink_->Write(bytes);
}

// The order matters: row lengths and record number are checked before anything is written, so a
// refusal there leaves the writer open, and Finish without an index is still possible. Without an
// index the header keeps the index_record it was given. With one, a mode other than kPatch also
// leaves that field alone, while index_record_ still gets the true number.
Status RasterWriter::Finish(bool with_index, IndexRecordMode mode) {
  if (Status s = CheckOpen(); !s.ok()) return s;
  int32_t record = 0;
  if (with_index) {
    if (Status s = CheckIndexable(); !s.ok()) return s;
    const uint64_t at = RecordsUpTo(sink_->size());
    if (at > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      return Status::Invalid("the file is too large for a row index record number");
    }
    record = static_cast<int32_t>(at);
    if (Status s = WriteIndex(record); !s.ok()) return s;
    if (mode == IndexRecordMode::kPatch) {
      if (Status s = PatchIndexRecord(record); !s.ok()) return s;
    }
  }
  // Set before Close, so the writer counts as finished even if closing fails. sink_ is kept, since
  // TakeBytes and size() still use it.
  finished_ = true;
  index_record_ = record;
  return sink_->Close();
}

Bytes RasterWriter::TakeBytes() {
  if (!finished_) Fail("TakeBytes before Finish");
  return sink_->Take();
}

uint64_t RasterWriter::size() const { return sink_ ? sink_->size() : 0; }

uint64_t RasterWriter::LongestRow() const {
  return row_lengths_.empty() ? 0 : *std::max_element(row_lengths_.begin(), row_lengths_.end());
}

// Meant for use before Finish: the current size padded to a whole record, plus two bytes per row.
// Once an index is written, size() already includes it.
uint64_t RasterWriter::SizeWithIndex() const {
  return RecordsUpTo(size()) * kRecordSize + 2 * uint64_t{rows()};
}

Status RasterWriter::CheckOpen() const {
  if (!sink_ || finished_) return Status::Invalid("the raster writer is not open");
  return Status::Ok();
}

// Runs before WriteIndex, whose 16-bit entries would otherwise cut off longer lengths. The message
// counts from first_row: with first_row 10, the third row added is reported as row 12.
Status RasterWriter::CheckIndexable() const {
  for (std::size_t i = 0; i < row_lengths_.size(); ++i) {
    if (row_lengths_[i] > kMaxIndexedRowBytes) {
      return Status::Invalid("row " + std::to_string(header_.first_row + static_cast<int64_t>(i)) +
                             " encodes to " + std::to_string(row_lengths_[i]) +
                             " bytes; a row index entry holds at most 65535");
    }
  }
  return Status::Ok();
}

// Rounds up: a size of 0 gives 0, an exact multiple stays put, and one byte more moves on to the
// next record.
uint64_t RasterWriter::RecordsUpTo(uint64_t size) { return (size + kRecordSize - 1) / kRecordSize; }

// `record` must be RecordsUpTo of the sink's current size; a smaller one would make the unsigned
// subtraction wrap. Padding and entries go out in a single write, so the index starts exactly on
// the record boundary.
Status RasterWriter::WriteIndex(int32_t record) {
  // The padding up to the record is less than one record: it fits a size_t.
  scratch_.assign(static_cast<size_t>(static_cast<uint64_t>(record) * kRecordSize - sink_->size()),
                  0);
  scratch_.resize(scratch_.size() + 2 * row_lengths_.size());
  // Taken after the resize, which may move the buffer. Three rows need 6 bytes, so the entries
  // start 6 bytes before the end; a length of 300 is stored as 2C 01.
  uint8_t* entry = scratch_.data() + scratch_.size() - 2 * row_lengths_.size();
  for (const uint64_t length : row_lengths_) {
    PutU16(entry, static_cast<uint16_t>(length));
    entry += 2;
  }
  return sink_->Write(scratch_);
}

Status RasterWriter::PatchIndexRecord(int32_t record) {
  std::array<uint8_t, 4> field{};
  PutU32(field.data(), static_cast<uint32_t>(record));
  // Replaces four bytes inside the header already written.
  return sink_->Overwrite(offset::kIndexRecord, field);
}

Bytes BuildRaster(const Header& header, const std::vector<std::vector<uint16_t>>& rows,
                  bool with_index) {
  RasterWriter writer;
  writer.OpenInMemory(header);
  for (const auto& row : rows) detail::Require(writer.AddRow(std::span<const uint16_t>(row)));
  detail::Require(writer.Finish(with_index));
  return writer.TakeBytes();
}

// Unlike BuildRaster, the rows are taken as already encoded and are not checked, so a fixture can
// hold streams that do not match its header.
Bytes BuildEncodedRaster(const Header& header, const std::vector<Bytes>& rows, bool with_index) {
  RasterWriter writer;
  writer.OpenInMemory(header);
  for (const auto& row : rows) detail::Require(writer.AddEncodedRow(row));
  detail::Require(writer.Finish(with_index));
  return writer.TakeBytes();
}

}  // namespace omba::writer
