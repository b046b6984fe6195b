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

// A child whose standard input, output and error are pipes; the caller owns the three descriptors
// (close-on-exec) and reaps the child.
struct SpawnedProcess {
  int pid;
  int input;   // write end of the child's standard input
  int output;  // read end of its standard output
  int error;   // read end of its standard error
};

// Starts `argv` (argv[0] is the program's path) with exactly the environment `environment`.
// Throws std::system_error when the program cannot be started.
SpawnedProcess spawnWithPipes(const std::vector<std::string>& argv,
                              const std::map<std::string, std::string>& environment);

// Runs `argv` (argv[0] is the program's path) with exactly the environment `environment`, feeding
// `input` to its standard input and closing it. Throws std::system_error when the program cannot
// be started.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                         const std::string& input = {});

}  // namespace vocora::testing
