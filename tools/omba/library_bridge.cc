#include "library_bridge.h"

#include <filesystem>

#include "hostapi/colour_table_file.h"
#include "hostapi/counted_string.h"
#include "hostapi/file_io.h"
#include "hostapi/file_table.h"
#include "hostapi/message_list.h"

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

ColourFileInfo InspectColourFile(const std::string& source) {
  ColourTableFile table;
  table.name = ColourFileNameFor(MakeCountedString(source.c_str()));
  ColourFileInfo info;
  try {
    const bool loaded = LoadColourTable(table);
    info.path = table.name.str();
    info.entries = loaded ? table.count() : 0;
    FreeColourTable(table);
  } catch (const IoError& error) {
    info.path = table.name.str();
    info.problem = error.code() == kIoBadNumber
                       ? "holds a malformed number (I/O error 106)"
                       : "cannot be read (I/O error " + std::to_string(error.code()) + ")";
  }
  info.present = std::filesystem::is_regular_file(info.path);
  return info;
}

}  // namespace omba::cli
