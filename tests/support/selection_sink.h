// A sink of the row codec's walk that keeps, for every output cell j, the
// column columns[j] (counted from 0), stored in the cell's place of `out`:
// the plainest form of a selection, for the tests and fuzzers to hold the
// row sampler's PlaneSelectionSink and RangeSink against. It uses only the
// sink interface of format/row_codec.h (Run and Literal per stream).
// REQUIRES: columns non-decreasing, each in 0..ncols-1; out holds count
// cells of 1 byte (8-bit rows) or 2 bytes (16-bit rows, low byte first).
#ifndef OMBALIB_TESTS_SUPPORT_SELECTION_SINK_H_
#define OMBALIB_TESTS_SUPPORT_SELECTION_SINK_H_

#include <cstdint>

namespace omba::testing {

class SelectionSink {
 public:
  SelectionSink(const int32_t* columns, int32_t count, bool sixteen_bit, uint8_t* out)
      : columns_(columns), count_(count), shift_(sixteen_bit ? 1 : 0), out_(out) {}

  template <int kStream>
  void Run(int32_t first, int32_t count, uint8_t value) {
    Store<kStream>(first, count, [value](int32_t) { return value; });
  }
  template <int kStream>
  void Literal(int32_t first, int32_t count, const uint8_t* values, int32_t /*readable*/) {
    Store<kStream>(first, count,
                   [values, first](int32_t column) { return values[column - first]; });
  }

 private:
  // The cells of stream kStream whose columns lie in first..first+count-1,
  // each given the byte value_of(column).
  template <int kStream, typename ValueOf>
  void Store(int32_t first, int32_t count, ValueOf value_of) {
    const int32_t end = first + count;
    int32_t j = next_[kStream];
    for (; j < count_ && columns_[j] < end; ++j) {
      out_[(j << shift_) + kStream] = value_of(columns_[j]);
    }
    next_[kStream] = j;
  }

  const int32_t* columns_;
  int32_t count_;
  int shift_;
  uint8_t* out_;
  int32_t next_[2] = {0, 0};  // the first output cell not yet stored, per stream
};

}  // namespace omba::testing

#endif  // OMBALIB_TESTS_SUPPORT_SELECTION_SINK_H_
