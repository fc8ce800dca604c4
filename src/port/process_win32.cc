/*
 * Asks Windows afresh on each call and keeps no state.
 */
#include <windows.h>

#include "port/process.h"

namespace omba {

int CurrentProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // Goes in as the capacity, comes back as the length without the terminator.
  DWORD size = sizeof name;
  if (!::GetComputerNameA(name, &size)) return "";
  const std::string host(name, size);
  return host.substr(0, host.find('.'));
}

bool ProcessRuns(int64_t process) {
  if (process <= 0 || process > MAXDWORD) return false;
  const HANDLE handle =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process));
  // Access denied still proves the process exists.
  if (handle == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // An exited process can still be opened while others hold handles.
  const bool runs = ::GetExitCodeProcess(handle, &code) && code == STILL_ACTIVE;
  ::CloseHandle(handle);
  return runs;
}

}  // namespace omba
