// The omba tool run as a user runs it: a separate process in the current
// folder, judged by its exit status and what it prints.
#ifndef OMBALIB_TESTS_SUPPORT_TOOL_PROCESS_H_
#define OMBALIB_TESTS_SUPPORT_TOOL_PROCESS_H_

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace omba::testing {

struct Outcome {
  int status;  // -1 when the tool did not exit of itself
  std::string out;
  std::string err;
};

// Runs `tool arguments` through the shell; its output goes through files of
// the current folder, stdout.txt and stderr.txt.
inline Outcome RunTool(const std::string& tool, const std::string& arguments) {
  const std::string command = tool + " " + arguments + " >stdout.txt 2>stderr.txt";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText("stdout.txt"), ReadText("stderr.txt")};
}

}  // namespace omba::testing

#endif  // OMBALIB_TESTS_SUPPORT_TOOL_PROCESS_H_
