// The MessageList: the library's record of its failures, one message per
// recorded failure, in the order they happened. Messages stay until the
// library is unloaded; nothing in the library reads them back.
#ifndef OMBALIB_HOSTAPI_MESSAGE_LIST_H_
#define OMBALIB_HOSTAPI_MESSAGE_LIST_H_

#include <cstddef>
#include <string_view>

namespace omba {

struct MessageNode {
  MessageNode* next;
  unsigned char length;
  char text[1];  // sized to exactly the message when the node is made

  std::string_view view() const { return {text, length}; }
};

// Empties the list (releasing any nodes a test made before).
void ResetMessageList();
// Appends a node holding a copy of `text` (at most 255 bytes).
void AppendMessage(std::string_view text);
const MessageNode* FirstMessage();
std::size_t MessageCount();

}  // namespace omba

#endif  // OMBALIB_HOSTAPI_MESSAGE_LIST_H_
