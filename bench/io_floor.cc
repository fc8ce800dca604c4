// The I/O floor of an extraction from an OMBA raster: the reads and writes
// that no extraction can avoid, and nothing else. It decodes no row and
// samples no cell. A shared library (libio_floor.so) that compare_gdal.py
// calls through ctypes, so that no process start-up is counted in a floor of
// a few milliseconds:
//
//   int32_t IoFloor(const char* source, const char* destination,
//                   const int32_t* rows, int32_t row_count,
//                   int32_t columns, int32_t output_rows);
//
// One call opens `source` and reads its 128-byte header. With a row index it
// reads the index and then the encoded bytes of the given source rows
// (0-based from the top, ascending, distinct) with pread: one pread per row,
// except that rows that lie back to back in the file are read together, up
// to 1 MiB at a time, since nothing forces an extraction to read them apart.
// Without a row index where a row ends is known only by decoding, so it reads
// the file from byte 128 to its end in 1 MiB reads (more than an extraction
// of the upper rows needs). Then it creates `destination`, which must not
// exist, writes `output_rows` rows of `columns` zero cells (1 byte each for
// 8-bit rasters, 2 for 16-bit) with one write per row, and closes both files.
//
// Returns 0, or -1 with the reason in IoFloorError(). The buffers live from
// call to call, so a run pays no allocation and no first touch of them; calls
// must not overlap. Standard library and POSIX only: it shares no code with
// the library it is the floor of.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#define IO_FLOOR_API extern "C" __attribute__((visibility("default")))

IO_FLOOR_API int32_t IoFloor(const char* source, const char* destination, const int32_t* rows,
                             int32_t row_count, int32_t columns, int32_t output_rows);
IO_FLOOR_API const char* IoFloorError();

namespace {

constexpr int64_t kHeaderSize = 128;
constexpr size_t kLargestRead = size_t{1} << 20;

std::string last_error;
std::vector<uint8_t> read_buffer(kLargestRead);
std::vector<uint8_t> index_entries;
std::vector<int64_t> row_starts;
std::vector<uint8_t> zero_row;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A descriptor that is closed when it goes out of scope, or by Close, which
// reports a failing close.
class File {
 public:
  File(const char* path, int flags) : path_(path), fd_(::open(path, flags | O_CLOEXEC, 0644)) {
    if (fd_ < 0) Fail(std::string("cannot open ") + path);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) Fail("cannot close " + path_);
  }

 private:
  std::string path_;
  int fd_;
};

// Reads up to `count` bytes at `offset`; fewer only at the end of the file.
size_t ReadAt(const File& file, uint8_t* into, size_t count, int64_t offset) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(file.fd(), into + done, count - done, offset + int64_t(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("cannot read " + file.path());
    if (got == 0) break;
    done += size_t(got);
  }
  return done;
}

void ReadFully(const File& file, uint8_t* into, size_t count, int64_t offset) {
  if (ReadAt(file, into, count, offset) != count) {
    throw std::runtime_error(file.path() + " ends before byte " +
                             std::to_string(offset + int64_t(count)));
  }
}

void WriteFully(const File& file, const uint8_t* from, size_t count) {
  const ssize_t wrote = ::write(file.fd(), from, count);
  if (wrote < 0) Fail("cannot write " + file.path());
  if (size_t(wrote) != count) throw std::runtime_error("short write to " + file.path());
}

uint16_t Le16(const uint8_t* b) { return uint16_t(b[0] | b[1] << 8); }
uint32_t Le32(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

struct Layout {
  int32_t rows;
  size_t cell_bytes;
  int64_t index_at;  // 0: no row index
};

Layout ReadLayout(const File& source) {
  uint8_t h[kHeaderSize];
  ReadFully(source, h, sizeof h, 0);
  const auto number = [&](int at) { return int32_t{int16_t(Le16(h + at))}; };
  const int64_t index_record = int32_t(Le32(h + 56));
  return {number(2) - number(0) + 1, Le16(h + 40) == 16 ? 2u : 1u,
          index_record > 0 ? index_record * kHeaderSize : 0};
}

// Reads the byte range [from, to) in reads of at most kLargestRead bytes.
void ReadRange(const File& source, int64_t from, int64_t to) {
  while (from < to) {
    const size_t count = size_t(std::min<int64_t>(to - from, int64_t(kLargestRead)));
    ReadFully(source, read_buffer.data(), count, from);
    from += int64_t(count);
  }
}

void ReadRows(const File& source, const Layout& layout, const int32_t* rows, int32_t row_count) {
  index_entries.resize(size_t(layout.rows) * 2);
  ReadFully(source, index_entries.data(), index_entries.size(), layout.index_at);
  row_starts.resize(size_t(layout.rows) + 1);
  row_starts[0] = kHeaderSize;
  for (size_t i = 0; i < size_t(layout.rows); ++i) {
    row_starts[i + 1] = row_starts[i] + Le16(&index_entries[2 * i]);
  }
  for (int32_t k = 0; k < row_count;) {
    const int32_t first = rows[k];
    int32_t last = first;
    for (++k; k < row_count && rows[k] == last + 1; ++k) ++last;
    if (first < 0 || last >= layout.rows || (k < row_count && rows[k] <= last)) {
      throw std::runtime_error("the rows must be distinct, ascending and inside the raster");
    }
    ReadRange(source, row_starts[size_t(first)], row_starts[size_t(last) + 1]);
  }
}

void ReadToEnd(const File& source) {
  for (int64_t at = kHeaderSize;
       ReadAt(source, read_buffer.data(), kLargestRead, at) == kLargestRead;
       at += int64_t(kLargestRead)) {
  }
}

}  // namespace

int32_t IoFloor(const char* source_path, const char* destination, const int32_t* rows,
                int32_t row_count, int32_t columns, int32_t output_rows) {
  try {
    if (row_count < 0 || columns < 0 || output_rows < 0) {
      throw std::runtime_error("negative count");
    }
    File source(source_path, O_RDONLY);
    const Layout layout = ReadLayout(source);
    if (layout.index_at != 0) {
      ReadRows(source, layout, rows, row_count);
    } else {
      ReadToEnd(source);
    }
    zero_row.assign(size_t(columns) * layout.cell_bytes, 0);
    File output(destination, O_WRONLY | O_CREAT | O_EXCL);
    for (int32_t i = 0; i < output_rows; ++i) WriteFully(output, zero_row.data(), zero_row.size());
    output.Close();
    source.Close();
    return 0;
  } catch (const std::exception& error) {
    last_error = error.what();
    return -1;
  }
}

const char* IoFloorError() { return last_error.c_str(); }
