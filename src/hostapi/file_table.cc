#include "hostapi/file_table.h"

#include "hostapi/message_list.h"

namespace omba {
namespace {

// Constant-initialised, so calls made before the load-time set-up still see
// an empty table.
FileObject* g_slots[kOpenFileSlots] = {};

}  // namespace

int16_t ErrorCode = 0;

FileObject::~FileObject() { UnregisterOpenFile(this); }

void InitFiles() {
  for (FileObject*& slot : g_slots) slot = nullptr;
  ErrorCode = 0;
}

bool RegisterOpenFile(FileObject* object) {
  for (FileObject*& slot : g_slots) {
    if (slot == nullptr) {
      slot = object;
      return true;
    }
  }
  ReportFailure(kErrorTooManyFiles, "Too many open files", Name(), "");
  return false;
}

void UnregisterOpenFile(const FileObject* object) {
  for (FileObject*& slot : g_slots) {
    if (slot == object) slot = nullptr;
  }
}

void CloseAllFiles() {
  // Slots are re-read as we go: a Close may have closed later objects already.
  for (int i = 0; i < kOpenFileSlots; ++i) {
    if (g_slots[i] != nullptr) g_slots[i]->Close();
  }
}

void CloseAllFilesQuietly() noexcept {
  for (int i = 0; i < kOpenFileSlots; ++i) {
    FileObject* object = g_slots[i];
    if (object == nullptr) continue;
    try {
      object->Close();
    } catch (...) {
      // The call is failing already; the object leaves the table regardless.
    }
    UnregisterOpenFile(object);
  }
}

FileObject* OpenFileSlot(int slot) {
  if (slot < 1 || slot > kOpenFileSlots) return nullptr;
  return g_slots[slot - 1];
}

int OpenFileCount() {
  int count = 0;
  for (FileObject* slot : g_slots) count += slot != nullptr;
  return count;
}

void AddMessage(std::string_view text) { AppendMessage(text); }

void ReportFailure(FailureCode code, std::string_view prefix, const Name& name,
                   std::string_view suffix) {
  // Prefix, name and suffix together stay within 255: no message is cut.
  HostString message;
  message.Assign(prefix);
  message.Append(name);
  message.Append(suffix);
  AddMessage(message.view());
  ErrorCode = code;
  CloseAllFiles();
}

void RefuseRewrite(const Name& target) {
  HostString message;
  message.Assign("Attempt to REWRITE open file - ");
  message.Append(target);
  AddMessage(message.view());
  ErrorCode = kErrorRewrite;
}

bool GuardRewrite(FileObject* object, std::string_view ext) {
  ExpandPath(object->name);
  ApplyExtension(object->name, ext, false);
  for (FileObject* slot : g_slots) {
    if (slot != nullptr && slot->name == object->name) {
      RefuseRewrite(object->name);
      return true;
    }
  }
  return false;
}

void ExpandPath(Name& name) {
  const bool was_intact = name.intact();
  std::string full;
  if (!CurrentEnv()->FullPath(name.str(), &full)) {
    name.Assign("");
    name.MarkCut();  // an empty name stands for no file at all
    return;
  }
  name.Assign(full);
  if (!was_intact) name.MarkCut();
}

}  // namespace omba
