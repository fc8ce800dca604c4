// The tool's view of the library's internals: the messages the file layer
// records during a call, the names the library gives the files it reads and
// writes, and the colour file it would find beside a raster. Everything here
// asks the library itself, so the tool never guesses what the library does.
#ifndef OMBA_TOOLS_OMBA_LIBRARY_BRIDGE_H_
#define OMBA_TOOLS_OMBA_LIBRARY_BRIDGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omba::cli {

// Marks the end of the MessageList when made; NewMessages gives what the
// file layer appended since then, oldest first.
class FailureWatch {
 public:
  FailureWatch();
  std::vector<std::string> NewMessages() const;
  // The ErrorCode of the most recent new failure, or 0 when none was recorded.
  int16_t NewErrorCode() const;

 private:
  std::size_t start_;
};

// `argument` as the library names a file from it: cut to 79 characters,
// `ext` applied (replacing an extension when `replace`), made a full path.
std::string LibraryFileName(const std::string& argument, std::string_view ext, bool replace);

// A note for a name whose full path is longer than the 79 characters that
// the library keeps, which it therefore refuses to open or create.
std::optional<std::string> LongNameNote(const std::string& argument);

// The colour file beside the raster at the full path `raster_path`, as an
// extraction reads it.
struct ColourFileInfo {
  std::string path;
  bool present = false;  // the file exists
  int32_t entries = 0;   // entries the library loads from it
  std::string problem;   // why it cannot be read, when it cannot
};
ColourFileInfo InspectColourFile(const std::string& raster_path);

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_LIBRARY_BRIDGE_H_
