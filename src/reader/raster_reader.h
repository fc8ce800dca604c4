// The raster reader: one OMBA raster opened from a file object, its header
// read, checked and normalised, its rows decoded one after the other, and any
// row reached through the row index when the file has a usable one, otherwise
// by walking the rows before it (from the top again for a row already
// passed). It owns its file, its StreamBuffer and its row index, and keeps no
// state anywhere else, so readers on different threads never meet. It never
// writes the file.
#ifndef OMBALIB_READER_RASTER_READER_H_
#define OMBALIB_READER_RASTER_READER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "format/raster_header.h"
#include "format/row_codec.h"
#include "format/row_index.h"
#include "port/env.h"
#include "port/status.h"

namespace omba {

class RasterReader {
 public:
  RasterReader() = default;
  RasterReader(const RasterReader&) = delete;
  RasterReader& operator=(const RasterReader&) = delete;

  // Opens the raster in `file`; `name` is the name messages give it.
  // kNotServed when its header is short or not one this reader serves.
  Status Open(std::unique_ptr<RandomAccessFile> file, std::string name);
  // Opens the file at `path` through `env` (kCannotOpen when the OS refuses).
  Status Open(Env& env, const std::string& path);
  // Opens a second reader of the raster `other` reads, over its file object,
  // for another thread to read other rows through the row index: it takes
  // `other`'s header and index and keeps buffers and counters of its own.
  // REQUIRES: `other` has a usable row index loaded and a file that
  // ReadsConcurrently(); it stays open while this reader is.
  void OpenSibling(const RasterReader& other);
  // Releases the file and the buffers; reports a failing close.
  Status Close();

  bool is_open() const { return file_ != nullptr; }
  const std::string& name() const { return name_; }
  // As read and normalised; IndexRecord 0 once the row index proved unusable.
  const RasterHeader& header() const { return header_; }
  int32_t columns() const { return ColumnCount(header_); }
  int32_t rows() const { return RowCount(header_); }
  bool sixteen_bit() const { return header_.CellBits == 16; }
  // Rows decoded since the open or the last return to the top; the next row
  // read is FirstRow + rows_read() unless a seek through the index moved it.
  int32_t rows_read() const { return rows_read_; }
  // Every row this reader has walked, for tests and benchmarks.
  uint64_t rows_decoded() const { return rows_decoded_; }
  const StreamBuffer& stream() const { return *stream_; }
  bool index_loaded() const { return index_loaded_; }
  bool has_row_index() const { return index_ != nullptr; }
  // The row index, when the file has a usable one loaded.
  const RowIndex* row_index() const { return index_.get(); }
  // The reads through the row index that bring `rows` (the header's
  // numbering, in the order they are asked for, each seek told of those
  // after it), and the bytes they bring. REQUIRES: a row index.
  struct RowReads {
    int64_t reads = 0;
    int64_t bytes = 0;
  };
  RowReads ReadsThroughIndex(std::span<const int32_t> rows) const;
  // Whether the file takes reads from several threads at once.
  bool file_reads_concurrently() const { return file_ && file_->ReadsConcurrently(); }

  // Loads the row index, once per open; an unusable one leaves none.
  Status LoadRowIndex();
  // Makes the next ReadNextRow yield `row`: below FirstRow means FirstRow,
  // past LastRow is refused (kCorrupt). `rows_after`, the rows the caller
  // will ask for next in that order, only sizes the reads: through the row
  // index one read may then bring rows that lie close after this one.
  Status SeekRow(int32_t row, std::span<const int32_t> rows_after = {});
  // Decodes the next row into `sink` (see row_codec.h); kCorrupt when it is
  // malformed.
  template <typename Sink>
  Status ReadNextRow(Sink& sink);
  // SeekRow, then ReadNextRow.
  template <typename Sink>
  Status ReadRow(int32_t row, Sink& sink);

 private:
  // The chunk reads of the StreamBuffer, remembering why one failed. They
  // are served from a read-ahead buffer: one read of the file brings the
  // chunk asked for and as much after it as the reader expects to need
  // (the rest of a row through the index, a stretch of rows in sequence),
  // so that a system call brings a row or many, not 4096 bytes. The chunks
  // hold exactly what reads of their own would: the buffer's bytes are the
  // file's, and a read that came up short ended the file there.
  //
  // Through the row index a read may also stop where the rows it is for
  // end, short of the whole chunk the StreamBuffer asks for: the bytes of a
  // chunk past that point are then served without reading or writing them
  // (the StreamBuffer keeps what it held there), and the lowest file offset
  // so served since the last fill is kept ("the taint"). A decode that read
  // none of them decoded the file's own bytes;
  // one that may have (it failed, or it ended past the taint) is made again
  // from whole chunks. A screen's rows lie kilobytes apart, and the chunks
  // would otherwise bring four kilobytes for each row of a few hundred bytes.
  class ReadAhead final : public ChunkSource {
   public:
    static constexpr int64_t kUntainted = INT64_MAX;

    bool ReadAt(int64_t offset, uint8_t* dst, int32_t n, int32_t* got) override;
    // The next chunk asked for comes from a read that brings at least up
    // to file offset `end`, when the bytes held do not reach it; after it,
    // reads go back to the sequential read-ahead.
    void ReadAheadTo(int64_t end) { ahead_to_ = end, ahead_partial_ = false; }
    // The next read of the file brings exactly up to `end`, when that is
    // past the offset read: the rest of the chunks served from it is not
    // the file's.
    void ReadPartlyTo(int64_t end) { ahead_to_ = end, ahead_partial_ = true; }
    // A fill starts: nothing served before it is in the StreamBuffer.
    void StartFill() { taint_ = kUntainted; }
    // Forgets the bytes held, so that the next chunk is read whole.
    void Drop() { start_ = end_ = 0, ended_ = partial_ = false; }
    // Forgets them only when a partial read brought them.
    void EndPartial() {
      if (partial_) Drop();
    }
    int64_t taint() const { return taint_; }
    void Reset(RandomAccessFile* f);

    RandomAccessFile* file = nullptr;
    Status failure;

   private:
    // The bytes read start at a multiple of 128 in memory, as the
    // StreamBuffer's chunk does and as the file offsets of the chunks
    // are: copies between the two then never have their destination a few
    // bytes past their source in a 4096-byte page, where every store slows
    // the loads after it.
    static constexpr size_t kBufferAlignment = 128;
    uint8_t* Data() {
      const auto at = reinterpret_cast<uintptr_t>(buffer_.data());
      return buffer_.data() + (-at & (kBufferAlignment - 1));
    }
    std::vector<uint8_t> buffer_;
    int64_t start_ = 0;     // file offset of buffer_[0]
    int64_t end_ = 0;       // one past the last byte read into it
    bool ended_ = false;    // the read came up short: the file ends at end_
    bool partial_ = false;  // the read stopped short on purpose: nothing of the file follows
    int64_t ahead_to_ = 0;
    bool ahead_partial_ = false;
    int64_t taint_ = kUntainted;
  };

  Status ReadFirstWindow();
  Status SeekWithIndex(int32_t row, std::span<const int32_t> rows_after);
  // The row index's entry (counted from 0) of `row`, a row of the header's
  // numbering kept inside the raster, as the rows a seek is told of are.
  int32_t IndexEntryOf(int32_t row) const;
  // Whether row `i` (counted from 0) comes in the read from `chunk` that
  // brings the rows up to `*end`, the last of them starting at `last_start`;
  // `*end` then moves to where the read ends.
  bool JoinsRead(int64_t chunk, int64_t last_start, int32_t i, int64_t* end) const;
  Status SeekWithoutIndex(int32_t row);
  // Reads whole chunks again from file offset `at`, where a decode made
  // again starts.
  Status RefetchFrom(int64_t at);
  Status Failed(RowResult result);
  Status RowOutside(int32_t row) const;

  std::string name_;
  std::unique_ptr<RandomAccessFile> file_;
  ReadAhead read_ahead_;
  RasterHeader header_;
  std::unique_ptr<StreamBuffer> stream_;
  // Shared, never changed, with the siblings opened from this reader.
  std::shared_ptr<const RowIndex> index_;
  bool index_loaded_ = false;
  int32_t rows_read_ = 0;
  int32_t next_row_ = 0;        // the row the next decode yields, for messages
  bool position_lost_ = false;  // a decode failed inside a row
  uint64_t rows_decoded_ = 0;
};

template <typename Sink>
Status RasterReader::ReadNextRow(Sink& sink) {
  if (!is_open()) return Status::Invalid(name_ + " is not open");
  ++rows_decoded_;
  // A sink that keeps a position is copied to start again from; the others
  // keep nothing but what the decode stores, which a second decode rewrites.
  std::optional<Sink> before;
  if constexpr (std::is_trivially_copyable_v<Sink>) before.emplace(sink);
  const int64_t from = stream_->Position();
  RowResult result = DecodeRow(*stream_, read_ahead_, columns(), sixteen_bit(), sink);
  if (read_ahead_.taint() != ReadAhead::kUntainted &&
      (result != RowResult::kDecoded || stream_->Position() > read_ahead_.taint())) {
    Status s = RefetchFrom(from);
    if (!s.ok()) return s;
    if constexpr (std::is_trivially_copyable_v<Sink>) sink = *before;
    result = DecodeRow(*stream_, read_ahead_, columns(), sixteen_bit(), sink);
  }
  if (result != RowResult::kDecoded) return Failed(result);
  ++rows_read_;
  ++next_row_;
  return Status::Ok();
}

template <typename Sink>
Status RasterReader::ReadRow(int32_t row, Sink& sink) {
  Status s = SeekRow(row);
  if (!s.ok()) return s;
  return ReadNextRow(sink);
}

}  // namespace omba

#endif  // OMBALIB_READER_RASTER_READER_H_
