/*
 * Sets up the file table, then empties the message list.
 */
#include "ombalib/library_init.h"

#include "hostapi/file_table.h"
#include "hostapi/message_list.h"

namespace omba {

void InitLibrary() {
  InitFiles();
  ResetMessageList();
}

}  // namespace omba
