// A Platform for tests: scripted answers for the machine, the user and the privileged run, a log of
// what the installer asked for, and real file services over a fixture directory.
//
// File services run on the real file system (LinuxPlatform) with `root` standing for "/": the fake
// path "/Library/Audio" is `root`/Library/Audio. Everything else is answered from the public fields.
// One test, one thread.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "installer/src/LinuxPlatform.h"
#include "installer/src/Platform.h"
#include "tests/testing/TempDir.h"
#include "tests/testing/TempDir.h"

namespace fennic::testing {

using vocora::testing::readFile;
using vocora::testing::TempDir;
using vocora::testing::writeFile;

// Where the fake bundle keeps its resources, and the payload inside them.
inline const std::filesystem::path kFakeResources = "/Applications/FennicLorrowDriverInstaller.app/Contents/Resources";
inline const std::filesystem::path kFakePayload = kFakeResources / "TorvexV2ch.driver";

class RecordingPlatform final : public Platform {
 public:
  explicit RecordingPlatform(std::filesystem::path root);

  // Scripted answers. A program missing from `programs` cannot be started (ENOENT).
  int osMajorVersion = 14;
  std::map<std::string, ProcessResult> programs{{"/usr/bin/uname", {0, "arm64\n"}},
                                                {"/usr/bin/codesign", {0, ""}}};
  std::optional<std::filesystem::path> resources = kFakeResources;
  std::deque<ModalResponse> responses;  // one per alert, in order; the first button once used up
  PrivilegedResult privileged{PrivilegedResult::completed, "FENNIC_LORROW_DRIVER_INSTALLED\n"};

  // What happened, in order: "run <executable> <arguments...>", "alert <title> | <body> | <buttons>",
  // "activate", "privileged".
  std::vector<std::string> log;
  std::vector<std::string> privilegedScripts;

  // The real path of the fake path `path`.
  std::filesystem::path host(const std::filesystem::path& path) const;

  int operatingSystemMajorVersion() override { return osMajorVersion; }
  ProcessResult runProcess(const std::string& executable, const std::vector<std::string>& arguments) override;
  std::optional<std::filesystem::path> resourceDirectory() override { return resources; }
  ResourceValues resourceValues(const std::filesystem::path& path) override;
  std::optional<std::vector<std::filesystem::path>> enumerateRecursively(
      const std::filesystem::path& directory) override;
  std::string readWholeFile(const std::filesystem::path& path) override;
  std::optional<FileType> fileType(const std::filesystem::path& path) override;
  bool fileExists(const std::filesystem::path& path) override;
  ModalResponse presentAlert(const Alert& alert) override;
  void activateApplication() override { log.push_back("activate"); }
  PrivilegedResult runPrivileged(const std::string& script) override;

 private:
  std::filesystem::path root_;
  LinuxPlatform files_;
};

// What `action` raised, as text that tests compare exactly: "ok", "InstallFailure: <message>",
// "system_error <errno>: <description>" or "other: <what>".
std::string outcomeOf(const std::function<void()>& action);

// The log line of `alert`.
std::string alertLine(const Alert& alert);

// Copies the project's placeholder driver bundle to `destination` (which must not exist).
void copyPayload(const std::filesystem::path& destination);

// The project's placeholder driver bundle in the source tree.
std::filesystem::path payloadSource();

}  // namespace fennic::testing
