// Child processes of the installer: started with posix_spawn (no shell, no PATH lookup), with the
// environment and working directory inherited, their output collected through pipes until end of file
// and only then waited for.
//
// Used by both platforms, from one thread at a time. While a child runs, SIGPIPE is ignored in this
// process, so that a child that stops reading its input early cannot end the installer.
#pragma once

#include <string>
#include <vector>

namespace fennic {

struct SpawnOptions {
  enum class Input {
    null,       // standard input is /dev/null
    inherited,  // the child shares ours (pkexec asks for credentials on the terminal)
    text,       // `inputText` is written to the child's standard input, which is then closed
  };
  enum class Errors {
    joined,     // standard error goes into the same pipe as standard output, in order
    inherited,  // the child writes to our standard error
    discarded,  // /dev/null
    captured,   // collected apart from standard output
  };
  Input input = Input::null;
  std::string inputText;
  Errors errors = Errors::joined;
};

struct SpawnResult {
  int status = 0;      // exit status, or 128 + signal number when a signal ended the child
  std::string output;  // standard output (with standard error when joined)
  std::string errors;  // standard error, when captured
};

// Starts `executable` with `argv` (argv[0] included) as `options` say, collects its output until
// both pipes reach end of file, then waits for it. Throws std::system_error when the child cannot be
// started or a pipe cannot be made or read.
SpawnResult spawnAndCollect(const std::string& executable, const std::vector<std::string>& argv,
                            const SpawnOptions& options = {});

}  // namespace fennic
