// Staging names: every output is written under a name of its own beside its
// target until it is whole, then renamed onto it, so that a target is at any
// moment either the earlier file or the new one. The name is visible and says
// what it is and whose it is, "<target>.partial-<host>-<process>", so that
// what a SIGKILL or a power loss leaves is recognisable, and a later write of
// the same target on the same host can remove it once its process is gone.
// Pure string functions: the caller asks its platform (port/process.h) for
// the host's name, the process number and whether a process still runs.
// The tool and the GDAL copy stage through StagedFiles (staged_files.h),
// which names every file so.
#ifndef OMBALIB_PORT_STAGING_NAMES_H_
#define OMBALIB_PORT_STAGING_NAMES_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace omba {

// The staging name of `target` (a path) for process `process` on `host`.
// The host's name is taken up to its first dot and keeps letters, digits
// and '_'; anything else becomes '_' and it is cut to 32 characters, so the
// name stays one plain file name.
std::string StagingName(const std::string& target, const std::string& host, int64_t process);

// The process that staged the file `name` (a file name, without folder) for
// the target whose file name is `target_name`, when `name` is a staging name
// of it made on `host`; nothing otherwise.
std::optional<int64_t> StagingProcess(const std::string& name, const std::string& target_name,
                                      const std::string& host);

// The staging files among `names` (the file names of the target's folder)
// that a process of `host` other than `own` left for the target whose file
// name is `target_name`, and whose process no longer runs: `runs(process)`
// says whether one does. A staging name followed by a side file's extension
// (".hdr", ".clr", ".prj") counts too: an extraction names its side files
// after its cells' staging name.
std::vector<std::string> StaleStaging(const std::vector<std::string>& names,
                                      const std::string& target_name, const std::string& host,
                                      int64_t own, const std::function<bool(int64_t)>& runs);

}  // namespace omba

#endif  // OMBALIB_PORT_STAGING_NAMES_H_
