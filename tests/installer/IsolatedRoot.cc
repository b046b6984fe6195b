/*
 * Turns one scenario into files in a temporary directory, hands that directory to the script that
 * builds the isolated root, and reads the outcome back from files of fixed names in the same
 * place. Whether isolated roots work here is probed separately and has to be asked first, as
 * REQUIRE_ISOLATED_ROOT does, because running a scenario does not check it.
 */
#include "tests/installer/IsolatedRoot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "installer/src/LinuxPlatform.h"
#include "tests/testing/TempDir.h"

namespace fennic::testing {
namespace {

// std::getline drops the line break, so "a\nb\n" gives two entries and empty text gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

bool runningInCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

std::optional<std::string> isolatedRootUnavailable() {
  // The probe starts a process, so its answer is kept for the rest of the test program.
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (::geteuid() != 0) return "the tests need root to mount an isolated root";
    LinuxPlatform platform;
    const ProcessResult probe =
        platform.runProcess("/usr/bin/unshare", {"--mount", "--fork", "--", "/bin/true"});
    if (probe.status != 0) return "mount namespaces are not available: " + probe.output;
    return std::nullopt;
  }();
  return reason;
}

RootRun runInIsolatedRoot(const std::string& setup, const std::string& command,
                          const std::vector<std::pair<std::string, std::string>>& files) {
  vocora::testing::TempDir work;
  const std::filesystem::path caseDir = work.path();
  for (const auto& [name, content] : files) vocora::testing::writeFile(caseDir / "files" / name, content);
  // The fixed umask gives the setup's new directories mode 755 and files 644, which the expected
  // trees count on.
  vocora::testing::writeFile(caseDir / "setup.sh", "umask 022\n" + setup + "\n");
  vocora::testing::writeFile(caseDir / "command.sh", command + "\n");

  LinuxPlatform platform;
  const ProcessResult built = platform.runProcess(
      "/bin/sh", {INSTALLER_ISOLATED_ROOT_SCRIPT, INSTALLER_APP_BUNDLE, INSTALLER_STANDINS, caseDir.string()});
  RootRun run;
  // This is the builder's status. The command's own is read from the status file, so a failing
  // command is no failure here.
  if (built.status != 0) {
    ADD_FAILURE() << "the isolated root could not be built (status " << built.status << "):\n" << built.output;
    return run;
  }
  run.status = std::stoi(vocora::testing::readFile(caseDir / "status"));
  run.out = vocora::testing::readFile(caseDir / "out");
  run.err = vocora::testing::readFile(caseDir / "err");
  run.tree = lines(vocora::testing::readFile(caseDir / "tree"));
  run.codesign = lines(vocora::testing::readFile(caseDir / "codesign.log"));
  run.osascript = lines(vocora::testing::readFile(caseDir / "osascript.log"));
  run.shellScript = vocora::testing::readFile(caseDir / "shell-script");
  return run;
}

}  // namespace fennic::testing
