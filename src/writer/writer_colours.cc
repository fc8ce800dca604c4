// omba_writer: colour file records.
#include "writer_colours.h"

namespace omba::writer {

// Joins the value, unscaled, and three separately scaled components with single spaces: 7 with
// bytes 0, 128, 255 gives "7 0 500 997".
std::string ColourFileLine(uint32_t value, uint8_t red, uint8_t green, uint8_t blue) {
  return std::to_string(value) + ' ' + std::to_string(ColourFileComponent(red)) + ' ' +
         std::to_string(ColourFileComponent(green)) + ' ' +
         std::to_string(ColourFileComponent(blue)) + "\r\n";
}

}  // namespace omba::writer
