// `omba sample DIR`: a small sample in a folder of its own, made through the
// OMBA writer: elevation.OMB, a 16-bit elevation-like surface in metres with
// the sea as its excluded value 0 and a row index, and landcover.OMB, an
// 8-bit land-cover-like class map of the same grid with its colour file
// landcover.clr. Both lie on 30 m cells of a UTM grid (WGS 84, zone 33N
// unless --utm-zone names another), whose ".prj" goes beside each, in the
// ESRI form hosts read. Every file is staged and renamed into place only
// once all are whole.
#ifndef OMBA_TOOLS_OMBA_SAMPLE_COMMAND_H_
#define OMBA_TOOLS_OMBA_SAMPLE_COMMAND_H_

#include <optional>
#include <string>

namespace omba::cli {

struct SampleOptions {
  std::string folder;
  std::string utm_zone = "33N";  // 1..60 and N or S
};

// The UTM zone `text` names ("33N", "7s"): its number and hemisphere; nothing
// when it names none.
struct UtmZone {
  int number;
  bool north;
  int Epsg() const { return (north ? 32600 : 32700) + number; }
};
std::optional<UtmZone> ParseUtmZone(const std::string& text);

// The ".prj" of a WGS 84 UTM zone in the ESRI form.
std::string UtmProjection(const UtmZone& zone);

int RunSample(const SampleOptions& options);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_SAMPLE_COMMAND_H_
