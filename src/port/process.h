// This process and its host, as staging names carry them: the tool and the
// GDAL copy name what they stage after the host and the process, and remove
// what a process of this host that no longer runs left staged. One rule for
// both, so that neither removes what the other would keep.
#ifndef OMBALIB_PORT_PROCESS_H_
#define OMBALIB_PORT_PROCESS_H_

#include <cstdint>
#include <string>

namespace omba {

int CurrentProcessId();

// This host's name up to its first '.', so that an extraction's header,
// named after its cells' staging name, takes ".hdr" after the process
// number rather than in place of the domain.
std::string HostName();

// False only when the OS says no process `process` runs on this host.
bool ProcessRuns(int64_t process);

}  // namespace omba

#endif  // OMBALIB_PORT_PROCESS_H_
