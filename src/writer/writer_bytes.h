// omba_writer: the byte buffer and the little-endian stores every part writes
// with, byte by byte, so that the output is the same on any host.
#ifndef OMBALIB_WRITER_WRITER_BYTES_H_
#define OMBALIB_WRITER_WRITER_BYTES_H_

#include <cstdint>
#include <vector>

namespace omba::writer {

using Bytes = std::vector<uint8_t>;

// Little-endian stores, also for patching fixtures in place.
void PutU16(uint8_t* at, uint16_t value);
void PutU32(uint8_t* at, uint32_t value);
void PutF64(uint8_t* at, double value);

}  // namespace omba::writer

#endif  // OMBALIB_WRITER_WRITER_BYTES_H_
