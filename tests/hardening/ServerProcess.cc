#include "tests/hardening/ServerProcess.h"

#include "tests/testing/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace vocora::testing {
namespace {

[[noreturn]] void fail(const char* call) { throw std::system_error(errno, std::generic_category(), call); }

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment) {
  const SpawnedProcess child = spawnWithPipes(argv, environment);
  pid_ = child.pid;
  inFd_ = child.input;
  outFd_ = child.output;
  errFd_ = child.error;
  ::signal(SIGPIPE, SIG_IGN);
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  closeFd(inFd_);
  closeFd(outFd_);
  closeFd(errFd_);
}

void ServerProcess::pump(const std::string& input, std::size_t& written) {
  const bool writing = inFd_ >= 0 && written < input.size();
  pollfd fds[3] = {{writing ? inFd_ : -1, POLLOUT, 0}, {outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (::poll(fds, 3, -1) < 0) {
    if (errno == EINTR) return;
    fail("poll");
  }
  if (writing && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
    const ssize_t n = ::write(inFd_, input.data() + written, input.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      written = input.size();  // the child stopped reading
    }
  }
  char buffer[65536];
  for (int i = 1; i < 3; ++i) {
    int& fd = i == 1 ? outFd_ : errFd_;
    if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 1 ? pendingOutput_ : standardError_).append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      closeFd(fd);
    }
  }
}

std::vector<std::string> ServerProcess::exchange(const std::string& input, std::size_t lines) {
  std::vector<std::string> received;
  std::size_t written = 0;
  std::size_t begin = 0;
  while (received.size() < lines || written < input.size()) {
    for (std::size_t end; received.size() < lines && (end = pendingOutput_.find('\n', begin)) != std::string::npos;
         begin = end + 1) {
      received.emplace_back(pendingOutput_, begin, end - begin);
    }
    if (received.size() >= lines && written >= input.size()) break;
    if (outFd_ < 0 && (written >= input.size() || inFd_ < 0)) break;
    pump(input, written);
  }
  pendingOutput_.erase(0, begin);
  return received;
}

long ServerProcess::residentKilobytes() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int ServerProcess::finish() {
  closeFd(inFd_);
  std::size_t written = 0;
  while (outFd_ >= 0 || errFd_ >= 0) pump(std::string(), written);
  int status = 0;
  if (::waitpid(pid_, &status, 0) < 0) fail("waitpid");
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace vocora::testing
