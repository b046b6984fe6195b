// Runs a real child process for a test: its standard input from a string, its standard output and
// standard error captured whole, its exit status.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vocora::testing {

struct ProcessResult {
  int exitStatus = -1;  // the exit code, or 128 + the signal that ended the process
  std::string standardOutput;
  std::string standardError;
};

// Runs `argv` (argv[0] is the program's path) with exactly the environment `environment`, feeding
// `input` to its standard input and closing it. Throws std::system_error when the program cannot
// be started.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                         const std::string& input = {});

}  // namespace vocora::testing
