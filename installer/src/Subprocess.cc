#include "installer/src/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "installer/src/InstallFailure.h"

extern char** environ;

namespace fennic {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const noexcept { return fd_; }
  bool open() const noexcept { return fd_ >= 0; }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Keeps pipe ends clear of descriptors 0 to 2, which the child's dup2 actions overwrite; a parent
// started with a closed standard stream would otherwise hand the pipe out as one of them.
void keepAboveStandardStreams(FileDescriptor& fd) {
  if (fd.get() > 2) return;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) throw posixError(errno, "fcntl");
  fd.reset(moved);
}

// Both ends close on exec; the child gets its end through dup2, which clears that flag.
void makePipe(FileDescriptor& reader, FileDescriptor& writer) {
  int ends[2];
  if (::pipe(ends) != 0) throw posixError(errno, "pipe");
  reader.reset(ends[0]);
  writer.reset(ends[1]);
  for (const int fd : ends) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) throw posixError(errno, "fcntl");
  }
  keepAboveStandardStreams(reader);
  keepAboveStandardStreams(writer);
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { ::posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// A write to a child that has closed its input fails with EPIPE instead of ending this process.
class IgnoringBrokenPipes {
 public:
  IgnoringBrokenPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~IgnoringBrokenPipes() { ::sigaction(SIGPIPE, &previous_, nullptr); }
  IgnoringBrokenPipes(const IgnoringBrokenPipes&) = delete;
  IgnoringBrokenPipes& operator=(const IgnoringBrokenPipes&) = delete;

 private:
  struct sigaction previous_ {};
};

int decodeWaitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

// Appends what can be read now to `into`; closes `fd` at end of file. Returns an errno, or 0.
int drain(FileDescriptor& fd, std::string& into) {
  char buffer[65536];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0) {
    fd.reset();
  } else if (errno != EINTR && errno != EAGAIN) {
    const int error = errno;
    fd.reset();
    return error;
  }
  return 0;
}

}  // namespace

SpawnResult spawnAndCollect(const std::string& executable, const std::vector<std::string>& argv,
                            const SpawnOptions& options) {
  FileDescriptor outputReader, outputWriter, errorReader, errorWriter, inputReader, inputWriter;
  makePipe(outputReader, outputWriter);
  if (options.errors == SpawnOptions::Errors::captured) makePipe(errorReader, errorWriter);
  if (options.input == SpawnOptions::Input::text) makePipe(inputReader, inputWriter);

  SpawnActions spawnActions;
  posix_spawn_file_actions_t* actions = &spawnActions.actions;
  switch (options.input) {
    case SpawnOptions::Input::null:
      ::posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
      break;
    case SpawnOptions::Input::text:
      ::posix_spawn_file_actions_adddup2(actions, inputReader.get(), 0);
      break;
    case SpawnOptions::Input::inherited:
      break;
  }
  ::posix_spawn_file_actions_adddup2(actions, outputWriter.get(), 1);
  switch (options.errors) {
    case SpawnOptions::Errors::joined:
      ::posix_spawn_file_actions_adddup2(actions, outputWriter.get(), 2);
      break;
    case SpawnOptions::Errors::captured:
      ::posix_spawn_file_actions_adddup2(actions, errorWriter.get(), 2);
      break;
    case SpawnOptions::Errors::discarded:
      ::posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
      break;
    case SpawnOptions::Errors::inherited:
      break;
  }

  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);

  pid_t pid = 0;
  const int started = ::posix_spawn(&pid, executable.c_str(), actions, nullptr, pointers.data(), environ);
  // Only the child may hold its ends, or the reads below never reach end of file.
  outputWriter.reset();
  errorWriter.reset();
  inputReader.reset();
  if (started != 0) throw posixError(started, "posix_spawn");

  SpawnResult result;
  int readError = 0;
  {
    IgnoringBrokenPipes ignoring;
    std::size_t written = 0;
    if (inputWriter.open()) {
      const int flags = ::fcntl(inputWriter.get(), F_GETFL);
      if (flags < 0 || ::fcntl(inputWriter.get(), F_SETFL, flags | O_NONBLOCK) != 0) inputWriter.reset();
      if (options.inputText.empty()) inputWriter.reset();
    }
    while (outputReader.open() || errorReader.open() || inputWriter.open()) {
      pollfd fds[3];
      nfds_t count = 0;
      const auto watch = [&](const FileDescriptor& fd, short events) -> pollfd* {
        if (!fd.open()) return nullptr;
        fds[count] = {fd.get(), events, 0};
        return &fds[count++];
      };
      pollfd* input = watch(inputWriter, POLLOUT);
      pollfd* output = watch(outputReader, POLLIN);
      pollfd* errors = watch(errorReader, POLLIN);
      if (::poll(fds, count, -1) < 0) {
        if (errno == EINTR) continue;
        readError = errno;
        break;
      }
      if (input != nullptr && input->revents != 0) {
        const ssize_t n = ::write(inputWriter.get(), options.inputText.data() + written,
                                  options.inputText.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // A child that stopped reading (EPIPE) simply does not get the rest.
        if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == options.inputText.size()) {
          inputWriter.reset();
        }
      }
      if (output != nullptr && output->revents != 0) {
        if (const int error = drain(outputReader, result.output); readError == 0) readError = error;
      }
      if (errors != nullptr && errors->revents != 0) {
        if (const int error = drain(errorReader, result.errors); readError == 0) readError = error;
      }
    }
  }
  outputReader.reset();
  errorReader.reset();
  inputWriter.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw posixError(errno, "waitpid");
  }
  if (readError != 0) throw posixError(readError, "read");
  result.status = decodeWaitStatus(status);
  return result;
}

}  // namespace fennic
