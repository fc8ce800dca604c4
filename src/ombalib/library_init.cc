#include "ombalib/library_init.h"

#include "files/file_table.h"
#include "heapmem/message_list.h"

namespace omba {

void InitLibrary() {
  InitFiles();
  ResetMessageList();
}

}  // namespace omba
