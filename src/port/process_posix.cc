/*
 * Asks the kernel afresh on each call and keeps no state.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "port/process.h"

namespace omba {

int CurrentProcessId() { return static_cast<int>(::getpid()); }

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  const std::string host(name);
  return host.substr(0, host.find('.'));
}

bool ProcessRuns(int64_t process) {
  // To kill, 0 and negative numbers mean process groups.
  if (process <= 0 || static_cast<pid_t>(process) != process) return false;
  // Signal 0 only probes; EPERM means the process exists.
  return ::kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM;
}

}  // namespace omba
