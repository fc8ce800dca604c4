// Fuzzes the row sinks against each other and against a plain decode: one
// to four rows decoded in sequence from a StreamBuffer over an in-memory
// file, each once into slots (every column) and gathered, once with
// SelectionSink, once with SkipSink, once with RangeSink when the columns
// kept are a range, and through the row sampler with the columns as chosen
// and mirrored. All must give the same RowResult and leave the stream in the
// same place; on success the same output cells. A decode written here from
// the file's bytes, with no buffer at all, must agree on the result, the place
// and the cells.
//
// Input: [u16 columns][u8 flags][u16 row offset][u8 failing read][u8 mode]
//        [u16 a][u16 b][u16 c][u8 filler][mode 3: deltas][the rows]
//   columns      1 + value % 3000
//   flags        bit 0: 16-bit cells; bit 1: the file grows once a read
//                comes up short; bits 2-3: rows to decode, less one
//   row offset   the first row's file offset, value % 4096: the file holds
//                that many filler bytes before the rows
//   failing read 2..7: that read (the first is the first chunk's) fails
//   mode         how the columns kept are chosen from a, b and c (see
//                ChooseColumns), value % 8
//   filler       also the StreamBuffer's bytes before the first chunk, so
//                bytes never supplied look like items
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "extract/row_sampler.h"
#include "format/row_codec.h"
#include "fuzz_support.h"
#include "support/memory_chunk_source.h"
#include "support/selection_sink.h"

namespace omba::fuzz {
namespace {

using testing::MemoryChunkSource;
using testing::SelectionSink;

constexpr int32_t kMostColumns = 3000;
constexpr int32_t kMostKept = 4096;
constexpr int kMostDeltas = 1024;

struct Control {
  int32_t ncols;
  bool sixteen;
  bool grows;
  int rows;
  int32_t offset;
  int fail_read;
  int mode;
  uint16_t a, b, c;
  uint8_t filler;
  std::span<const uint8_t> deltas;
};

// Non-decreasing columns in 0..ncols-1.
std::vector<int32_t> ChooseColumns(const Control& k) {
  const int32_t n = k.ncols;
  const int32_t first = k.a % n;
  std::vector<int32_t> columns;
  switch (k.mode) {
    case 0:  // a range
      for (int32_t col = first, end = first + 1 + k.c % (n - first); col < end; ++col) {
        columns.push_back(col);
      }
      break;
    case 1:  // every step-th column
      for (int32_t col = first, step = 1 + k.b % 64; col < n; col += step) columns.push_back(col);
      break;
    case 2:  // each column of a range repeated
      for (int32_t col = first, end = first + 1 + k.c % (n - first); col < end; ++col) {
        for (int r = 0, repeat = 1 + k.b % 8; r < repeat; ++r) columns.push_back(col);
      }
      break;
    case 3: {  // steps of any size, 0 repeating, held at the last column
      int32_t col = first;
      const int scale = 1 + k.b % 32;
      for (uint8_t d : k.deltas) {
        columns.push_back(col);
        col = std::min(n - 1, col + d % scale);
      }
      if (columns.empty()) columns.push_back(col);
      break;
    }
    case 4: {  // as a resampling to `count` cells takes them
      const int64_t count = 1 + k.c % kMostKept;
      for (int64_t j = 0; j < count; ++j) {
        columns.push_back(static_cast<int32_t>((2 * j + 1) * n / (2 * count)));
      }
      break;
    }
    case 5:  // every column
      for (int32_t col = 0; col < n; ++col) columns.push_back(col);
      break;
    case 6:  // the last columns
      for (int32_t col = n - 1 - k.c % n; col < n; ++col) columns.push_back(col);
      break;
    default:  // one column, maybe repeated
      columns.assign(1 + k.c % 4, first);
      break;
  }
  if (columns.size() > static_cast<size_t>(kMostKept)) columns.resize(kMostKept);
  return columns;
}

bool IsRange(const std::vector<int32_t>& columns) {
  for (size_t j = 1; j < columns.size(); ++j) {
    if (columns[j] != columns[j - 1] + 1) return false;
  }
  return true;
}

// One decode from a copy of the starting point.
struct Decoded {
  RowResult result;
  std::unique_ptr<StreamBuffer> stream;
  MemoryChunkSource source;
};

template <typename Sink>
Decoded DecodeFrom(const StreamBuffer& start, const MemoryChunkSource& source, const Control& k,
                   Sink& sink) {
  Decoded d{RowResult::kDecoded, std::make_unique<StreamBuffer>(start), source};
  d.result = DecodeRow(*d.stream, d.source, k.ncols, k.sixteen, sink);
  return d;
}

void CheckSamePlace(const Decoded& a, const Decoded& b) {
  OMBA_FUZZ_CHECK(a.result == b.result);
  OMBA_FUZZ_CHECK(a.stream->ReadPosition == b.stream->ReadPosition);
  OMBA_FUZZ_CHECK(a.stream->ChunkStart == b.stream->ChunkStart);
  OMBA_FUZZ_CHECK(a.stream->supplied_end == b.stream->supplied_end);
  OMBA_FUZZ_CHECK(a.source.reads() == b.source.reads());
}

// The row at `at` of `file` decoded straight from its bytes.
struct Plain {
  RowResult result = RowResult::kDecoded;
  int64_t end = 0;  // the first byte of the item that failed, or past the row
  std::vector<uint16_t> cells;
};

Plain DecodePlain(std::span<const uint8_t> file, int64_t at, int32_t ncols, bool sixteen) {
  Plain p;
  p.cells.assign(static_cast<size_t>(ncols), 0);
  const int64_t size = static_cast<int64_t>(file.size());
  int64_t pos = at;
  for (int shift = 0; shift <= (sixteen ? 8 : 0); shift += 8) {
    int32_t k = 0;
    while (k < ncols) {
      if (pos + 2 > size) return {RowResult::kMalformed, pos, {}};
      const int32_t count = file[pos], second = file[pos + 1];
      if (count != 0) {
        if (count > ncols - k) return {RowResult::kMalformed, pos, {}};
        for (int32_t i = 0; i < count; ++i)
          p.cells[k + i] |= static_cast<uint16_t>(second << shift);
        pos += 2;
        k += count;
      } else {
        if (second == 0 || second > ncols - k || pos + 2 + second > size) {
          return {RowResult::kMalformed, pos, {}};
        }
        for (int32_t i = 0; i < second; ++i) {
          p.cells[k + i] |= static_cast<uint16_t>(file[pos + 2 + i] << shift);
        }
        pos += 2 + second;
        k += second;
      }
    }
  }
  p.end = pos;
  return p;
}

// Decodes the next row every way; false when it did not decode.
bool CheckOneRow(StreamBuffer& stream, MemoryChunkSource& source, const Control& k,
                 const std::vector<int32_t>& columns, std::span<const uint8_t> supplied) {
  const int shift = k.sixteen ? 1 : 0;
  const int32_t count = static_cast<int32_t>(columns.size());
  const size_t out_size = columns.size() << shift;
  const int64_t at = stream.Position();

  constexpr uint32_t kCanary = 0xC0FFEE11;
  std::vector<uint32_t> slots(static_cast<size_t>(k.ncols) + 2, kCanary);
  SlotSink slot_sink(slots.data(), k.ncols);
  Decoded whole = DecodeFrom(stream, source, k, slot_sink);

  std::vector<uint8_t> selected(out_size, 0xA5);
  SelectionSink selection_sink(columns.data(), count, k.sixteen, selected.data());
  const Decoded selection = DecodeFrom(stream, source, k, selection_sink);
  CheckSamePlace(whole, selection);
  // Reading past a row keeps nothing and is walked by whole groups of runs.
  SkipSink skip_sink;
  CheckSamePlace(whole, DecodeFrom(stream, source, k, skip_sink));

  const bool range = IsRange(columns);
  std::vector<uint8_t> ranged(out_size, 0x5A);
  if (range) {
    RangeSink range_sink(columns[0], count, k.sixteen, ranged.data());
    CheckSamePlace(whole, DecodeFrom(stream, source, k, range_sink));
  }

  // The row sampler, as extractions use it: whole groups into slack, the
  // columns picked sixteen at a time, dense stretches gathered, and the same
  // columns mirrored.
  std::vector<int32_t> mirrored(columns.rbegin(), columns.rend());
  std::vector<uint8_t> sampled(out_size + kRangeSlack, 0x3C);
  std::vector<uint8_t> sampled_mirrored(out_size + kRangeSlack, 0xC3);
  {
    RowSampler sampler(columns, k.ncols, k.sixteen, sampled.data());
    RowSampler mirror(mirrored, k.ncols, k.sixteen, sampled_mirrored.data());
    for (RowSampler* r : {&sampler, &mirror}) {
      Decoded d{RowResult::kDecoded, std::make_unique<StreamBuffer>(stream), source};
      d.result = r->Sample(
          [&](auto& sink) { return DecodeRow(*d.stream, d.source, k.ncols, k.sixteen, sink); });
      CheckSamePlace(whole, d);
    }
  }

  OMBA_FUZZ_CHECK(slots[0] == kCanary && slots[k.ncols + 1] == kCanary);
  OMBA_FUZZ_CHECK((whole.result == RowResult::kReadFailed) == whole.source.failed());
  // A read that failed ends the decode there; otherwise the bytes decide.
  if (!whole.source.failed()) {
    const Plain plain = DecodePlain(supplied, at, k.ncols, k.sixteen);
    OMBA_FUZZ_CHECK(whole.result == plain.result);
    OMBA_FUZZ_CHECK(whole.stream->Position() == plain.end);
    if (plain.result == RowResult::kDecoded) {
      for (int32_t col = 0; col < k.ncols; ++col)
        OMBA_FUZZ_CHECK(slots[col + 1] == plain.cells[col]);
    }
  }
  if (whole.result == RowResult::kDecoded) {
    std::vector<uint8_t> gathered;
    gathered.reserve(out_size);
    for (int32_t col : columns) {
      gathered.push_back(static_cast<uint8_t>(slots[col + 1]));
      if (k.sixteen) gathered.push_back(static_cast<uint8_t>(slots[col + 1] >> 8));
    }
    OMBA_FUZZ_CHECK(selected == gathered);
    if (range) OMBA_FUZZ_CHECK(ranged == gathered);
    OMBA_FUZZ_CHECK(std::equal(gathered.begin(), gathered.end(), sampled.begin()));
    const size_t width = k.sixteen ? 2 : 1;
    for (size_t j = 0; j < columns.size(); ++j) {
      const size_t from = (columns.size() - 1 - j) * width;
      OMBA_FUZZ_CHECK(
          std::equal(gathered.begin() + static_cast<std::ptrdiff_t>(from),
                     gathered.begin() + static_cast<std::ptrdiff_t>(from + width),
                     sampled_mirrored.begin() + static_cast<std::ptrdiff_t>(j * width)));
    }
  }
  stream = *whole.stream;
  source = whole.source;
  return whole.result == RowResult::kDecoded;
}

}  // namespace
}  // namespace omba::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace omba;
  using namespace omba::fuzz;
  ControlReader control(data, size);
  Control k;
  k.ncols = 1 + control.Take<uint16_t>() % kMostColumns;
  const uint8_t flags = control.Take<uint8_t>();
  k.sixteen = flags & 1;
  k.grows = flags & 2;
  k.rows = 1 + ((flags >> 2) & 3);
  k.offset = control.Take<uint16_t>() % kChunkSize;
  const uint8_t fail = control.Take<uint8_t>() % 8;
  k.fail_read = fail >= 2 ? fail : 0;
  k.mode = control.Take<uint8_t>() % 8;
  k.a = control.Take<uint16_t>();
  k.b = control.Take<uint16_t>();
  k.c = control.Take<uint16_t>();
  k.filler = control.Take<uint8_t>();
  if (k.mode == 3) k.deltas = control.TakeBytes(1 + k.c % kMostDeltas);
  const std::span<const uint8_t> rows = control.Rest();

  const std::vector<int32_t> columns = ChooseColumns(k);
  std::vector<uint8_t> file(static_cast<size_t>(k.offset), k.filler);
  file.insert(file.end(), rows.begin(), rows.end());

  // Without growth the reads see the whole file. With it they see the rows
  // cut at a place the input chooses until a read comes up short; the
  // bytes that appear then were never supplied, so the plain decode is of
  // the file as it was.
  const size_t visible = k.grows ? std::min(file.size(), k.offset + size_t{k.b}) : file.size();
  MemoryChunkSource source(file, visible);
  if (k.grows) source.GrowAfterShortRead();
  auto stream = std::make_unique<StreamBuffer>();
  std::fill(std::begin(stream->bytes), std::end(stream->bytes), k.filler);
  if (k.fail_read != 0) source.FailRead(k.fail_read);
  if (!testing::StartStreamAt(*stream, source, k.offset)) return 0;
  const std::span<const uint8_t> supplied(file.data(), visible);
  for (int r = 0; r < k.rows; ++r) {
    if (!CheckOneRow(*stream, source, k, columns, supplied)) break;
  }
  return 0;
}
