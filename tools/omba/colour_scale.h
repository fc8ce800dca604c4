// Colour components on the two scales: a ".CLR" colour file beside a raster
// holds them on 0..999, the ".clr" colour map of a BIL image on 0..255. The
// library turns a component c into the byte c * 32 / 125 (truncated), so
// ComponentForByte gives, for every byte b, the component that comes back
// as exactly b: the smallest c with c * 32 >= b * 125, that is
// ceil(b * 125 / 32). It is at most 997, so it never reaches the 1000 that
// the library would cut to 999.
#ifndef OMBA_TOOLS_OMBA_COLOUR_SCALE_H_
#define OMBA_TOOLS_OMBA_COLOUR_SCALE_H_

#include <cstdint>

namespace omba::cli {

constexpr int32_t ComponentForByte(uint8_t byte) { return (int32_t{byte} * 125 + 31) / 32; }

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_COLOUR_SCALE_H_
