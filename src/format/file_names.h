// The names of the files that go with a raster: an extension is what follows
// a dot among a name's last four characters, so "SOIL" has none and
// "SOIL.OMB", "a.b" and "x.clr" have one. The raster is "<name>.OMB" when its
// name has no extension; an extraction's header and colour map are its
// destination with ".hdr" and ".clr" in place of its extension; a raster's
// colour file is its name with ".clr" in place of the extension.
#ifndef OMBALIB_FORMAT_FILE_NAMES_H_
#define OMBALIB_FORMAT_FILE_NAMES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace omba {

// The largest side file (colour file, projection, .aux.xml) that the driver
// and the tool read: a larger one is no side file, and reading it whole
// would cost the memory and, over a network, the bytes of a raster.
inline constexpr int64_t kLargestSideFile = 16 << 20;

// `name` with `ext` appended when it has no extension, or (with `replace`)
// in place of the one it has. Without `replace` a name that has an extension
// is returned as it is.
std::string WithExtension(std::string_view name, std::string_view ext, bool replace);

}  // namespace omba

#endif  // OMBALIB_FORMAT_FILE_NAMES_H_
