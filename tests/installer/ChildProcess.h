// A background child process for tests (a virtual X server, a key-pressing helper), whose standard
// output the test reads through a pipe. The destructor ends and reaps a child still running.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace fennic::testing {

class ChildProcess {
 public:
  // Starts argv[0] with `argv`; standard input and standard error are /dev/null. Throws
  // std::system_error when it cannot start.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of the child's standard output without its line break; empty at end of file.
  std::string readLine();
  // The rest of its standard output.
  std::string readAll();
  // Sends SIGTERM (a child that has ended already is not affected).
  void terminate();
  // Waits for the child to end; returns its exit status, or 128 + signal number.
  int wait();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  bool reaped_ = false;
};

}  // namespace fennic::testing
