/*
 * Finds and reads the colour file beside a raster, and looks after the names a command writes: it
 * refuses an output that is a folder or an input, names staging files and removes them without
 * complaint.
 */
#include "library_bridge.h"

#include <unistd.h>

#include <filesystem>

#include "port/env.h"
#include "reader/colour_file.h"

namespace omba::cli {

ColourFileInfo InspectColourFile(const std::string& raster_path) {
  ColourFileInfo info;
  info.path = ColourFilePathFor(raster_path);
  const Status s = ReadColourFile(*Env::Default(), info.path, &info.table);
  info.present = std::filesystem::is_regular_file(info.path);
  if (s.ok()) {
    info.entries = static_cast<int32_t>(info.table.size());
    return info;
  }
  // After a failure the table is emptied to match entries, still 0. An absent file that is not
  // reported corrupt leaves problem empty.
  info.table.clear();
  if (s.code() == Status::Code::kCorrupt) {
    info.problem = "holds a malformed number";
  } else if (info.present) {
    info.problem = "cannot be read (" + s.message() + ")";
  }
  return info;
}

// Compares the files, not their names, so a link or another spelling matches; a missing file
// matches nothing.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::exists(a, error) && std::filesystem::exists(b, error) &&
         std::filesystem::equivalent(a, b, error);
}

std::string RefusedOutput(const std::string& output, const std::vector<std::string>& inputs) {
  std::error_code error;
  if (std::filesystem::is_directory(output, error)) {
    return output + " is a folder, not a file to write";
  }
  for (const std::string& input : inputs) {
    if (SameFile(output, input)) {
      return "Attempt to REWRITE open file - " + output + ": it would replace the input " + input;
    }
  }
  return "";
}

// Stays in the destination's folder, so a rename needs no copy: out/a.bil in process 412 becomes
// out/.omba-412-a.bil.
std::string StagingName(const std::string& destination) {
  const std::filesystem::path path(destination);
  return (path.parent_path() /
          (".omba-" + std::to_string(::getpid()) + "-" + path.filename().string()))
      .string();
}

void RemoveQuietly(const std::string& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
}

}  // namespace omba::cli
