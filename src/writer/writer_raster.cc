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

// Streams a raster into a sink: the header first, then rows as they come, then optionally a padded
// row index. Each way of opening ends in Start, which resets the state, and the calls that add
// bytes require a writer that is open and not finished. Rows of cells are encoded into a reused
// buffer and join already encoded rows in AddEncodedRow, which notes their lengths. Finish turns
// those lengths into the index and closes the sink; only then can an in-memory file be taken.
RasterWriter::RasterWriter() = default;
RasterWriter::~RasterWriter() = default;

void RasterWriter::Open(const std::string& path, const Header& header) {
  Start(std::make_unique<detail::FileSink>(path, "wb"), header);
}

void RasterWriter::OpenInMemory(const Header& header) {
  Start(std::make_unique<detail::MemorySink>(), header);
}

void RasterWriter::Open(std::unique_ptr<RasterOutput> output, const Header& header) {
  Start(std::make_unique<detail::OutputSink>(std::move(output)), header);
}

void RasterWriter::Start(std::unique_ptr<detail::Sink> sink, const Header& header) {
  // Replacing the sink destroys any earlier one, so a writer can be reused, and an unfinished file
  // is closed as it stands.
  sink_ = std::move(sink);
  header_ = header;
  finished_ = false;
  row_lengths_.clear();
  sink_->Write(EncodeHeader(header_));
}

void RasterWriter::AddRow(std::span<const uint16_t> cells) {
  RequireOpen();
  detail::RequireWidth(header_, cells.size());
  // The encoder appends, so the previous row must go first; clearing keeps the capacity for the
  // next row.
  scratch_.clear();
  AppendRow(cells, header_.cell_bits, scratch_);
  AddEncodedRow(scratch_);
}

void RasterWriter::AddRow(std::span<const uint8_t> cells) {
  RequireOpen();
  detail::RequireWidth(header_, cells.size());
  if (header_.cell_bits != 8) Fail("byte cells need an 8-bit raster");
  scratch_.clear();
  AppendStream(cells, scratch_);
  AddEncodedRow(scratch_);
}

void RasterWriter::AddEncodedRow(std::span<const uint8_t> bytes) {
  // The length is noted only after the write succeeds, so a row whose write threw gets no index
  // entry.
  AppendRaw(bytes);
  row_lengths_.push_back(bytes.size());
}

void RasterWriter::AppendRaw(std::span<const uint8_t> bytes) {
  RequireOpen();
  sink_->Write(bytes);
}

int32_t RasterWriter::Finish(bool with_index, IndexRecordMode mode) {
  RequireOpen();
  int32_t record = 0;
  if (with_index) {
    // This must precede any index output: a failure here leaves the file unchanged and the writer
    // open.
    RequireIndexable();
    record = IndexRecordAfter(sink_->size());
    WriteIndex(record);
    // With kKeep the header keeps the caller's number, though Finish still returns the real one.
    if (mode == IndexRecordMode::kPatch) PatchIndexRecord(record);
  }
  // Set before closing, so that even if Close throws, the writer no longer accepts rows or a
  // second Finish.
  finished_ = true;
  sink_->Close();
  return record;
}

Bytes RasterWriter::TakeBytes() {
  if (!finished_) Fail("TakeBytes before Finish");
  return sink_->Take();
}

uint64_t RasterWriter::size() const { return sink_ ? sink_->size() : 0; }

uint64_t RasterWriter::LongestRow() const {
  return row_lengths_.empty() ? 0 : *std::max_element(row_lengths_.begin(), row_lengths_.end());
}

uint64_t RasterWriter::SizeWithIndex() const {
  // With 300 bytes written and 5 rows, the data takes 3 records, so the result is 3 * 128 + 10 =
  // 394.
  return RecordsUpTo(size()) * kRecordSize + 2 * uint64_t{rows()};
}

void RasterWriter::RequireOpen() const {
  if (!sink_ || finished_) Fail("the raster writer is not open");
}

void RasterWriter::RequireIndexable() const {
  for (std::size_t i = 0; i < row_lengths_.size(); ++i) {
    if (row_lengths_[i] > kMaxIndexedRowBytes)
      Fail("row " + std::to_string(header_.first_row + static_cast<int64_t>(i)) + " encodes to " +
           std::to_string(row_lengths_[i]) + " bytes; a row index entry holds at most 65535");
  }
}

// Rounds up: 300 bytes take 3 records, so the index starts at byte 384, while exactly 256 bytes
// take 2 and need no padding.
uint64_t RasterWriter::RecordsUpTo(uint64_t size) { return (size + kRecordSize - 1) / kRecordSize; }

int32_t RasterWriter::IndexRecordAfter(uint64_t size) {
  const uint64_t record = RecordsUpTo(size);
  if (record > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    Fail("the file is too large for a row index record number");
  return static_cast<int32_t>(record);
}

void RasterWriter::WriteIndex(int32_t record) {
  // The padding up to the record is less than one record: it fits a size_t.
  scratch_.assign(static_cast<size_t>(static_cast<uint64_t>(record) * kRecordSize - sink_->size()),
                  0);
  // The entries share the buffer with the padding, so both go out in one write: 300 bytes and 5
  // rows give 84 zeros, then 10 bytes of entries.
  scratch_.resize(scratch_.size() + 2 * row_lengths_.size());
  uint8_t* entry = scratch_.data() + scratch_.size() - 2 * row_lengths_.size();
  for (const uint64_t length : row_lengths_) {
    // The cast loses nothing, because RequireIndexable has already rejected lengths above 65535.
    PutU16(entry, static_cast<uint16_t>(length));
    entry += 2;
  }
  sink_->Write(scratch_);
}

void RasterWriter::PatchIndexRecord(int32_t record) {
  std::array<uint8_t, 4> field{};
  PutU32(field.data(), static_cast<uint32_t>(record));
  // Only the four bytes in the output change; header_ keeps the number it was opened with.
  sink_->Overwrite(offset::kIndexRecord, field);
}

Bytes BuildRaster(const Header& header, const std::vector<std::vector<uint16_t>>& rows,
                  bool with_index) {
  RasterWriter writer;
  writer.OpenInMemory(header);
  for (const auto& row : rows) writer.AddRow(std::span<const uint16_t>(row));
  writer.Finish(with_index);
  return writer.TakeBytes();
}

Bytes BuildEncodedRaster(const Header& header, const std::vector<Bytes>& rows, bool with_index) {
  RasterWriter writer;
  writer.OpenInMemory(header);
  // These rows skip the width and cell size checks, so malformed codes reach the file unchanged.
  for (const auto& row : rows) writer.AddEncodedRow(row);
  writer.Finish(with_index);
  return writer.TakeBytes();
}

}  // namespace omba::writer
