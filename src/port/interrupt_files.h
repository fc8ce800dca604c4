// The files the tool removes when it is interrupted (SIGINT, SIGTERM, SIGHUP;
// on Windows a console's Ctrl-C, Ctrl-Break or close): the staging files it
// is writing. The handler may run on any thread at any moment, so the list
// is preallocated and lock-free: a name is copied into memory of its own
// when it is watched, slots are handed out once and never reused, and the
// handler only reads published names and unlinks them.
#ifndef OMBALIB_PORT_INTERRUPT_FILES_H_
#define OMBALIB_PORT_INTERRUPT_FILES_H_

#include <map>
#include <string>

#include "port/staged_files.h"

namespace omba {

// Starts watching `path`; returns its slot, or -1 when every slot is taken
// (then an interruption leaves that file, as a SIGKILL would).
int WatchFile(const std::string& path);
// Stops watching the file of `slot` (-1 is ignored): it was renamed into
// place or removed.
void UnwatchFile(int slot);

// For the handlers: calls `remove` on each watched name. Async-signal-safe
// when `remove` is.
void RemoveWatchedFiles(void (*remove)(const char* name)) noexcept;

// Installs, once, the platform's handler (file_system_posix.cc,
// file_system_win32.cc): it removes the watched files, then lets the process
// end as that interruption ends it (a shell sees 130, 143 or 129).
void RemoveWatchedFilesOnInterrupt();

// A staged set's names watched while they exist (the tool's StagedFiles):
// the handler is installed at the first.
class InterruptWatch final : public StagingWatch {
 public:
  InterruptWatch() = default;
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  ~InterruptWatch() override;
  void Starts(const std::string& staged) override;
  void Ends(const std::string& staged) override;

 private:
  std::map<std::string, int> slots_;
};

}  // namespace omba

#endif  // OMBALIB_PORT_INTERRUPT_FILES_H_
