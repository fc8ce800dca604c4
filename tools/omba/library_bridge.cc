#include "library_bridge.h"

#include <filesystem>

#include "hostapi/counted_string.h"
#include "hostapi/file_io.h"
#include "hostapi/file_table.h"
#include "hostapi/message_list.h"
#include "port/env.h"
#include "reader/colour_file.h"

namespace omba::cli {

FailureWatch::FailureWatch() : start_(MessageCount()) {}

std::vector<std::string> FailureWatch::NewMessages() const {
  std::vector<std::string> messages;
  std::size_t index = 0;
  for (const MessageNode* node = FirstMessage(); node != nullptr; node = node->next, ++index) {
    if (index >= start_) messages.emplace_back(node->view());
  }
  return messages;
}

int16_t FailureWatch::NewErrorCode() const {
  return MessageCount() > start_ ? ErrorCode : int16_t{0};
}

std::string LibraryFileName(const std::string& argument, std::string_view ext, bool replace) {
  Name name;
  name.Assign(MakeCountedString(argument.c_str()), kNameCapacity);
  ExpandPath(name);
  ApplyExtension(name, ext, replace);
  return name.str();
}

std::optional<std::string> LongNameNote(const std::string& argument) {
  std::error_code error;
  const std::string full = std::filesystem::absolute(argument, error).lexically_normal().string();
  if (error || full.size() <= static_cast<size_t>(kNameCapacity)) return std::nullopt;
  return "note: " + full + " is " + std::to_string(full.size()) +
         " characters long; the library keeps file names of at most " +
         std::to_string(kNameCapacity) + " characters and refuses longer ones";
}

ColourFileInfo InspectColourFile(const std::string& raster_path) {
  ColourFileInfo info;
  info.path = ColourFilePathFor(raster_path);
  std::vector<ColourEntry> entries;
  const Status s = ReadColourFile(*Env::Default(), info.path, &entries);
  info.present = std::filesystem::is_regular_file(info.path);
  if (s.ok()) {
    info.entries = static_cast<int32_t>(entries.size());
  } else if (s.code() == Status::Code::kCorrupt) {
    info.problem = "holds a malformed number";
  } else if (info.present) {
    info.problem = "cannot be read (" + s.message() + ")";
  }
  return info;
}

}  // namespace omba::cli
