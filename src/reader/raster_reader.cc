#include "reader/raster_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace omba {
namespace {

// The first chunk holds the file's first 4096 bytes: the header's 128 stand
// for buffer offsets 256 to 383, which stay unfilled.
constexpr int32_t kFirstRowBufferOffset = kCarrySize + kHeaderSize;  // 384
// A row whose first byte lies at most this far into the chunk is taken from
// it: its ReadPosition stays below the refill threshold.
constexpr int32_t kLastInChunkOffset = kRefillThreshold - kCarrySize - 1;  // 3839
// Rows read through the index come in one read with the rows after them when
// the gap between is at most the file's BytesPerCall(), and the whole at
// most kLargestCoalescedRead or, where a call costs more, what four calls
// cost: a read's buffer stays small beside the rows a view decodes.
constexpr int64_t kLargestCoalescedRead = 128 * 1024;
constexpr int64_t kCallsPerLargestRead = 4;

// A sibling's view of the file another reader owns.
class SharedFile final : public RandomAccessFile {
 public:
  explicit SharedFile(RandomAccessFile* file) : file_(file) {}
  Status Read(int64_t offset, int32_t n, uint8_t* dst, int32_t* got) override {
    return file_->Read(offset, n, dst, got);
  }
  Status Size(int64_t* size) override { return file_->Size(size); }
  bool ReadsConcurrently() const override { return true; }
  bool ReadsAhead() const override { return file_->ReadsAhead(); }
  int64_t BytesPerCall() const override { return file_->BytesPerCall(); }
  Status Close() override { return Status::Ok(); }  // the owner closes it

 private:
  RandomAccessFile* file_;
};

}  // namespace

// In sequence, a read brings this much: few enough system calls that the
// reads cost what copying the bytes does, a constant memory whatever the
// raster's size.
constexpr int32_t kSequentialReadAhead = 256 * 1024;

void RasterReader::ReadAhead::Reset(RandomAccessFile* f) {
  file = f;
  Drop();
  ahead_to_ = 0;
  ahead_partial_ = false;
  taint_ = kUntainted;
  if (f == nullptr) std::vector<uint8_t>().swap(buffer_);
}

bool RasterReader::ReadAhead::ReadAt(int64_t offset, uint8_t* dst, int32_t n, int32_t* got) {
  // A read ahead asked for applies to the first chunk asked for after it.
  const int64_t ahead_to = std::exchange(ahead_to_, 0);
  const bool ahead_partial = std::exchange(ahead_partial_, false);
  const bool inside = offset >= start_ && offset < end_;
  bool read = !inside || (offset + n > end_ && !ended_);
  if (read && offset >= start_) {
    if (ahead_to == 0 && partial_) {
      // Past a partial read's end with no new read asked for: only a decode
      // going beyond the rows the read was for gets here, and it is made
      // again if it used these bytes.
      read = false;
    } else if (inside && ahead_partial && ahead_to <= end_) {
      // The bytes held cover the rows a partial read is asked for.
      read = false;
      partial_ = true;
    }
  }
  if (read) {
    const int64_t hint =
        ahead_to != 0 ? ahead_to - offset : (file->ReadsAhead() ? kSequentialReadAhead : 0);
    const int64_t wanted = ahead_partial && hint > 0 ? hint : std::max<int64_t>(n, hint);
    const auto size = static_cast<int32_t>(std::min<int64_t>(wanted, INT32_MAX));
    if (buffer_.size() < static_cast<size_t>(size) + kBufferAlignment) {
      buffer_.resize(static_cast<size_t>(size) + kBufferAlignment);
    }
    int32_t read_now = 0;
    failure = file->Read(offset, size, Data(), &read_now);
    if (!failure.ok()) {
      Drop();
      return false;
    }
    start_ = offset;
    end_ = offset + read_now;
    ended_ = read_now < size;
    partial_ = ahead_partial && !ended_;
  }
  const int64_t available = std::max<int64_t>(0, std::min<int64_t>(n, end_ - offset));
  if (available > 0) {
    std::memcpy(dst, Data() + (offset - start_), static_cast<size_t>(available));
  }
  *got = static_cast<int32_t>(available);
  // The rest of the chunk keeps what the StreamBuffer held there, bytes of
  // the file's other rows or zeros: a decode that reads them is made again,
  // so clearing them (most of a chunk for each row of a screen) buys nothing.
  if (partial_ && available < n) {
    taint_ = std::min(taint_, offset + available);
    *got = n;
  }
  return true;
}

Status RasterReader::Open(Env& env, const std::string& path) {
  std::unique_ptr<RandomAccessFile> file;
  Status s = env.NewRandomAccessFile(path, OpenMode::kReadRaster, &file);
  if (!s.ok()) {
    return Status::CannotOpen("cannot open " + s.message(), s.os_error()).WithPath(path);
  }
  return Open(std::move(file), path);
}

Status RasterReader::Open(std::unique_ptr<RandomAccessFile> file, std::string name) {
  name_ = std::move(name);
  // One read brings the header and the first chunk.
  read_ahead_.Reset(file.get());
  read_ahead_.ReadAheadTo(kHeaderSize + kChunkSize - kHeaderSize);
  uint8_t bytes[kHeaderSize];
  int32_t got = 0;
  // A reader whose open failed holds nothing.
  const auto fail = [this](Status failure) {
    stream_.reset();
    read_ahead_.Reset(nullptr);
    file_.reset();
    return failure;
  };
  if (!read_ahead_.ReadAt(0, bytes, kHeaderSize, &got)) return fail(read_ahead_.failure);
  if (got < kHeaderSize) {
    return fail(Status::NotServed(name_ + " is not an OMBA raster: it is shorter than its header")
                    .WithPath(name_));
  }
  header_ = DecodeRasterHeader(bytes);
  int64_t size = 0;
  // The size is asked only of a header that could be served otherwise.
  if (HasUsableCellBits(header_) && RowCount(header_) >= 1 && ColumnCount(header_) >= 1) {
    Status s = file->Size(&size);
    if (!s.ok()) return fail(s);
  }
  if (const char* why = WhyNotServed(header_, size)) {
    return fail(Status::NotServed(name_ + " is not an OMBA raster: " + why).WithPath(name_));
  }
  NormaliseHeader(header_);
  file_ = std::move(file);
  stream_ = std::make_unique<StreamBuffer>();
  Status s = ReadFirstWindow();
  return s.ok() ? s : fail(s);
}

void RasterReader::OpenSibling(const RasterReader& other) {
  name_ = other.name_;
  header_ = other.header_;
  file_ = std::make_unique<SharedFile>(other.file_.get());
  read_ahead_.Reset(file_.get());
  stream_ = std::make_unique<StreamBuffer>();
  // The StreamBuffer holds no chunk: placed far below the file's start, no
  // row can be taken to begin in it, and the first seek fills it.
  stream_->ChunkStart = INT64_MIN / 2;
  stream_->ReadPosition = kCarrySize;
  index_ = other.index_;
  index_loaded_ = true;
  rows_read_ = 0;
  next_row_ = header_.FirstRow;
  position_lost_ = false;
}

Status RasterReader::ReadFirstWindow() {
  rows_read_ = 0;
  next_row_ = header_.FirstRow;
  position_lost_ = false;
  index_.reset();
  index_loaded_ = false;
  stream_->ReadPosition = kFirstRowBufferOffset;
  read_ahead_.EndPartial();
  read_ahead_.StartFill();
  if (!stream_->Fill(read_ahead_, 0, kHeaderSize)) return read_ahead_.failure;
  return Status::Ok();
}

Status RasterReader::Close() {
  index_.reset();
  stream_.reset();
  read_ahead_.Reset(nullptr);
  if (!file_) return Status::Ok();
  std::unique_ptr<RandomAccessFile> closing = std::move(file_);
  return closing->Close();
}

Status RasterReader::LoadRowIndex() {
  // A reader closed after a failure (the GDAL driver's, whose reopen
  // failed) is asked for its rows all the same.
  if (!is_open()) return Status::Invalid(name_ + " is not open");
  if (index_loaded_) return Status::Ok();
  index_loaded_ = true;
  if (header_.IndexRecord == 0) return Status::Ok();
  const std::optional<int64_t> at = RowIndex::Offset(header_);
  if (!at) {
    header_.IndexRecord = 0;
    return Status::Ok();
  }
  const int32_t size = RowIndex::EntriesSize(rows());
  auto entries = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
  int32_t got = 0;
  Status s = file_->Read(*at, size, entries.get(), &got);
  if (!s.ok()) return s;
  if (got < size) {
    header_.IndexRecord = 0;
    return Status::Ok();
  }
  index_ = std::make_shared<const RowIndex>(RowIndex::FromEntries(entries.get(), rows()));
  return Status::Ok();
}

Status RasterReader::SeekRow(int32_t row, std::span<const int32_t> rows_after) {
  if (!is_open()) return Status::Invalid(name_ + " is not open");
  if (row > header_.LastRow) return RowOutside(row);
  row = std::max<int32_t>(row, header_.FirstRow);
  Status s = LoadRowIndex();
  if (!s.ok()) return s;
  return index_ ? SeekWithIndex(row, rows_after) : SeekWithoutIndex(row);
}

Status RasterReader::SeekWithIndex(int32_t row, std::span<const int32_t> rows_after) {
  StreamBuffer& b = *stream_;
  const int32_t at = row - header_.FirstRow;
  const int64_t start = index_->RowStart(at);
  next_row_ = row;
  position_lost_ = false;
  // The row that comes next anyway, or one that begins in the chunk held:
  // decoding goes on without touching the file, unless the row reaches
  // bytes that a partial read left out. A file read exactly reads each row
  // on its own, so that no read reaches past the bytes it holds.
  if (file_->ReadsAhead() && index_->RowEnd(at) <= read_ahead_.taint()) {
    if (start == b.Position()) return Status::Ok();
    const int64_t d = start - b.ChunkStart;
    if (d >= 0 && d <= kLastInChunkOffset) {
      b.ReadPosition = kCarrySize + static_cast<int32_t>(d);
      return Status::Ok();
    }
  }
  const int64_t chunk = index_->ReadStart(at);
  b.ReadPosition = kCarrySize + static_cast<int32_t>(start - chunk);
  // The read brings the row's bytes, and those of the rows that follow
  // while they lie close: copying a few kilobytes more costs less than
  // another system call.
  int64_t end = index_->RowEnd(at);
  int64_t last_start = start;
  for (int32_t next : rows_after) {
    const int32_t i = IndexEntryOf(next);
    if (!JoinsRead(chunk, last_start, i, &end)) break;
    last_start = index_->RowStart(i);
  }
  read_ahead_.ReadPartlyTo(end);
  read_ahead_.StartFill();
  if (!b.Fill(read_ahead_, chunk)) return read_ahead_.failure;
  return Status::Ok();
}

int32_t RasterReader::IndexEntryOf(int32_t row) const {
  return std::clamp<int32_t>(row, header_.FirstRow, header_.LastRow) - header_.FirstRow;
}

bool RasterReader::JoinsRead(int64_t chunk, int64_t last_start, int32_t i, int64_t* end) const {
  if (!file_->ReadsAhead()) return false;
  const int64_t next_start = index_->RowStart(i);
  const int64_t gap = file_->BytesPerCall();
  if (next_start < last_start || next_start - *end > gap) return false;
  const int64_t next_end = std::max(*end, index_->RowEnd(i));
  if (next_end - chunk > std::max(kLargestCoalescedRead, kCallsPerLargestRead * gap)) return false;
  *end = next_end;
  return true;
}

RasterReader::RowReads RasterReader::ReadsThroughIndex(std::span<const int32_t> rows) const {
  RowReads r;
  int64_t chunk = 0;
  int64_t last_start = 0;
  int64_t end = -1;  // none read yet
  for (int32_t row : rows) {
    const int32_t i = IndexEntryOf(row);
    const int64_t before = end;
    if (end >= 0 && JoinsRead(chunk, last_start, i, &end)) {
      r.bytes += end - before;  // the gap comes with the row
    } else {
      const int64_t start = index_->RowStart(i);
      chunk = index_->ReadStart(i);
      end = index_->RowEnd(i);
      r.bytes += end - start;
      ++r.reads;
    }
    last_start = index_->RowStart(i);
  }
  return r;
}

Status RasterReader::RefetchFrom(int64_t at) {
  StreamBuffer& b = *stream_;
  const int64_t chunk = at / kHeaderSize * kHeaderSize;
  b.ReadPosition = kCarrySize + static_cast<int32_t>(at - chunk);
  read_ahead_.Drop();
  read_ahead_.StartFill();
  if (!b.Fill(read_ahead_, chunk)) return read_ahead_.failure;
  return Status::Ok();
}

Status RasterReader::SeekWithoutIndex(int32_t row) {
  if (row < header_.FirstRow + rows_read_ || position_lost_) {
    Status s = ReadFirstWindow();
    if (!s.ok()) return s;
    // The index was found unusable once; it stays so for this file.
    index_loaded_ = true;
  }
  SkipSink skip;
  while (header_.FirstRow + rows_read_ < row) {
    Status s = ReadNextRow(skip);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

Status RasterReader::Failed(RowResult result) {
  // The decode stopped inside the row: only a seek from the top finds a
  // row's start again in a raster read in sequence.
  position_lost_ = true;
  if (result == RowResult::kReadFailed) return read_ahead_.failure;
  return Status::Corrupt("row " + std::to_string(next_row_) + " of " + name_ + " does not decode")
      .WithPath(name_);
}

Status RasterReader::RowOutside(int32_t row) const {
  return Status::Corrupt("row " + std::to_string(row) + " lies outside " + name_ + " (rows " +
                         std::to_string(header_.FirstRow) + " to " +
                         std::to_string(header_.LastRow) + ")")
      .WithPath(name_);
}

}  // namespace omba
