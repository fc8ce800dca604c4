// Reading BIL images for `omba pack`: the ".hdr" keyword header, the raw
// cells row by row, and the ".clr" colour map on the 0..255 scale. Every
// failure throws std::runtime_error with a message naming the file.
//
// Header keywords (case does not matter; others are ignored): nrows and ncols
// (required, 1 to 32767, the most a raster's 16-bit row numbers allow), nbits
// (8 or 16; 8 when absent), nbands (1), layout (bil, bip or bsq, the same for
// one band), byteorder (I or LSBFIRST, M or MSBFIRST; little-endian when
// absent, which is how GetImage writes its raw files), pixeltype (unsigned
// only), skipbytes, bandrowbytes / totalrowbytes (row padding), ulxmap and
// ulymap (the centre of the upper-left cell), xdim and ydim (1 when absent),
// nodata. Without ulxmap and ulymap the grid's lower-left corner is the map
// origin.
#ifndef OMBA_TOOLS_OMBA_BIL_SOURCE_H_
#define OMBA_TOOLS_OMBA_BIL_SOURCE_H_

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace omba::cli {

struct BilHeader {
  int32_t nrows = 0;
  int32_t ncols = 0;
  int nbits = 8;
  bool little_endian = true;
  int64_t skip_bytes = 0;
  int64_t row_bytes = 0;  // bytes from one row to the next
  double xdim = 1;
  double ydim = 1;
  double ulxmap = 0;
  double ulymap = 0;
  std::optional<double> nodata;  // any number, one no cell can hold too

  // Outer edges of the grid, from the centre of the upper-left cell.
  double LeftEdge() const { return ulxmap - xdim / 2; }
  double TopEdge() const { return ulymap + ydim / 2; }
  double RightEdge() const { return LeftEdge() + ncols * xdim; }
  double BottomEdge() const { return TopEdge() - nrows * ydim; }
};

// `source` names the header file in messages.
BilHeader ParseBilHeader(const std::string& text, const std::string& source);

// The ".hdr" and ".clr" beside a BIL image: its extension replaced.
std::string BesideImage(const std::string& image, const std::string& ext);

// Streams the rows of a BIL image, top row first.
class BilReader {
 public:
  // Checks that the file holds every row the header promises.
  BilReader(const std::string& path, const BilHeader& header);
  void ReadRow(std::vector<uint16_t>& cells);

 private:
  std::string path_;
  BilHeader header_;
  std::ifstream in_;
  std::vector<uint8_t> bytes_;
};

struct ColourRecord {
  uint32_t value;
  uint8_t red, green, blue;
};

// Lines of "value red green blue" (further fields ignored); blank lines and
// lines starting with "#" are skipped. Components must lie in 0..255 and the
// value within `max_value`.
std::vector<ColourRecord> ParseColourMap(const std::string& text, uint32_t max_value,
                                         const std::string& source);

std::string ReadWholeFile(const std::string& path);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_BIL_SOURCE_H_
