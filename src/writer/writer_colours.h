// omba_writer: the colour file beside a raster (".clr"), whose components
// lie on 0..999. The reader turns a component c into the byte c * 32 / 125
// (truncated), so ColourFileComponent gives, for every byte b, the component
// that comes back as exactly b: the smallest c with c * 32 >= b * 125, that
// is ceil(b * 125 / 32). It is at most 997, so it never reaches the 1000
// that the reader would cut to 999.
#ifndef OMBALIB_WRITER_WRITER_COLOURS_H_
#define OMBALIB_WRITER_WRITER_COLOURS_H_

#include <cstdint>
#include <string>

namespace omba::writer {

constexpr int32_t ColourFileComponent(uint8_t byte) { return (int32_t{byte} * 125 + 31) / 32; }

// One record of the colour file: "value red green blue" on the 0..999 scale
// from the bytes given, ended by CR LF, which the reader needs to end a line.
std::string ColourFileLine(uint32_t value, uint8_t red, uint8_t green, uint8_t blue);

}  // namespace omba::writer

#endif  // OMBALIB_WRITER_WRITER_COLOURS_H_
