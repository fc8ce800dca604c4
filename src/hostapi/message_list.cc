/*
 * Keeps the failure messages in a singly linked list whose tail pointer lets an append keep their
 * order without a walk. The three globals change together and have no lock, so calls must not
 * overlap.
 */
#include "hostapi/message_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace omba {
namespace {

// Plain pointers, constant-initialised: the list needs no start-up and is
// deliberately not released at exit.
MessageNode* g_first = nullptr;
MessageNode* g_last = nullptr;
std::size_t g_count = 0;

}  // namespace

void ResetMessageList() {
  while (g_first != nullptr) {
    MessageNode* next = g_first->next;
    ::operator delete(g_first);
    g_first = next;
  }
  g_last = nullptr;
  g_count = 0;
}

void AppendMessage(std::string_view text) {
  // The node's length is one unsigned char, so 255 is the most it can state; longer text is cut.
  const std::size_t length = std::min<std::size_t>(text.size(), 255);
  // A 5-byte message takes the offset of text plus 5; an empty one still gets the one byte text[1]
  // declares.
  void* storage = ::operator new(offsetof(MessageNode, text) + std::max<std::size_t>(length, 1));
  auto* node = static_cast<MessageNode*>(storage);
  node->next = nullptr;
  node->length = static_cast<unsigned char>(length);
  std::memcpy(node->text, text.data(), length);
  if (g_last == nullptr) {
    g_first = node;
  } else {
    g_last->next = node;
  }
  g_last = node;
  ++g_count;
}

const MessageNode* FirstMessage() { return g_first; }

std::size_t MessageCount() { return g_count; }

}  // namespace omba
