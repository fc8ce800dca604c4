// omba_writer: little-endian stores.
#include "writer_bytes.h"

#include <bit>

namespace omba::writer {

// Each store shifts the number itself, lowest byte first, so PutU16 of 0x1234 writes 0x34, then
// 0x12. No bounds are checked: `at` must have room for the whole 2, 4 or 8 bytes.
void PutU16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutF64(uint8_t* at, double value) {
  // The shifts need an integer holding the double's bit pattern; a conversion by value would drop
  // the fraction instead.
  const auto bits = std::bit_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

}  // namespace omba::writer
