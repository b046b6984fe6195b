// A VocoraMCP program (or any line-oriented program) run as a child for a long conversation: requests
// are written in batches and the responses read back line by line while the child keeps running, so
// that its memory can be looked at between batches.
//
// Not thread-safe; one object per child. The destructor ends a child that is still running.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace vocora::testing {

class ServerProcess {
 public:
  // Starts `argv` with exactly `environment`. Throws std::system_error when it cannot be started.
  ServerProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Writes `input` and reads until `lines` more lines of standard output have arrived (fewer when
  // the child ends first); answers them without their line feeds.
  std::vector<std::string> exchange(const std::string& input, std::size_t lines);

  // The child's resident set size in kilobytes (VmRSS), or -1 when it cannot be read.
  long residentKilobytes() const;

  // Closes the child's standard input, reads what is left and waits for it; answers the exit status
  // (128 + signal when it was killed). The rest of standard output is added to `remainingOutput`.
  int finish();

  const std::string& standardError() const { return standardError_; }
  const std::string& remainingOutput() const { return pendingOutput_; }
  pid_t pid() const { return pid_; }

 private:
  // One round of poll: writes what it can of `input` from `written`, reads what is there.
  void pump(const std::string& input, std::size_t& written);

  pid_t pid_ = -1;
  int inFd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string pendingOutput_;
  std::string standardError_;
};

}  // namespace vocora::testing
