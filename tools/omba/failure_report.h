// How a subcommand tells that it could not do its work on a file: one
// sentence on stderr and, when it was asked for JSON, an error object on
// stdout, so that a script reading stdout always gets one object.
#ifndef OMBA_TOOLS_OMBA_FAILURE_REPORT_H_
#define OMBA_TOOLS_OMBA_FAILURE_REPORT_H_

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

namespace omba::cli {

// "omba: <command>: <why>"; returns exit status 1.
inline int ReportFailure(const char* command, bool json, const std::string& file,
                         const std::string& why) {
  std::cerr << "omba: " << command << ": " << why << "\n";
  if (json) {
    nlohmann::ordered_json j;
    j["file"] = file;
    j["error"] = why;
    std::cout << j.dump(2) << "\n";
  }
  return 1;
}

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_FAILURE_REPORT_H_
