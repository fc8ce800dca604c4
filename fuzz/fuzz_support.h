// What the fuzzers share: a short scratch directory that is the current
// directory for the whole run, a reader of fixed-width control fields at the
// front of an input, and the checks every input must pass whatever it holds:
// no file object left registered and no descriptor left open. A failed check
// prints what failed and aborts, which libFuzzer reports as a finding.
#ifndef OMBALIB_FUZZ_FUZZ_SUPPORT_H_
#define OMBALIB_FUZZ_FUZZ_SUPPORT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace omba::fuzz {

[[noreturn]] void Fail(const char* file, int line, const char* condition);

#define OMBA_FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::omba::fuzz::Fail(__FILE__, __LINE__, #condition))

// Made once per process (under /dev/shm when it is usable, else /tmp) and
// entered; paths stay far below the 79 characters a file object keeps.
void EnterScratchDirectory();

void WriteScratchFile(const char* name, std::span<const uint8_t> bytes);
void RemoveScratchFile(const char* name);
// Size of a scratch file, -1 when it does not exist.
int64_t ScratchFileSize(const char* name);

// Resets the library as a fresh load does, and remembers the descriptors open
// now; CheckNothingLeftOpen compares with them.
void StartInput();
void CheckNothingLeftOpen();

// Fixed-width little-endian fields from the front of an input; zeros once it
// is exhausted. What is left after the fields is the file under test.
class ControlReader {
 public:
  ControlReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  template <typename T>
  T Take() {
    uint8_t bytes[sizeof(T)] = {};
    const size_t n = sizeof(T) < size_ ? sizeof(T) : size_;
    std::memcpy(bytes, data_, n);
    data_ += n;
    size_ -= n;
    T value;
    std::memcpy(&value, bytes, sizeof(T));  // the fuzzers run on little-endian hosts
    return value;
  }
  std::span<const uint8_t> TakeBytes(size_t n) {
    if (n > size_) n = size_;
    std::span<const uint8_t> taken(data_, n);
    data_ += n;
    size_ -= n;
    return taken;
  }
  std::span<const uint8_t> Rest() const { return {data_, size_}; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// A window of a raster and the buffer it is read into, from six fields
// [x, y, width, height, buffer width, buffer height], each brought into
// range: inside a raster of `cols` x `rows`, a buffer at most
// `largest_buffer` wide and of at most `most_cells` cells.
struct View {
  int x, y, width, height, buf_width, buf_height;
};
inline View BoundView(const uint16_t (&f)[6], int cols, int rows, int largest_buffer,
                      int64_t most_cells) {
  View v{};
  v.x = f[0] % cols;
  v.y = f[1] % rows;
  v.width = 1 + f[2] % (cols - v.x);
  v.height = 1 + f[3] % (rows - v.y);
  v.buf_width = 1 + f[4] % largest_buffer;
  v.buf_height =
      1 +
      static_cast<int>(
          f[5] % std::max<int64_t>(1, std::min<int64_t>(largest_buffer, most_cells / v.buf_width)));
  return v;
}

}  // namespace omba::fuzz

#endif  // OMBALIB_FUZZ_FUZZ_SUPPORT_H_
