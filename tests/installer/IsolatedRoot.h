// Runs shell commands as root in an isolated root that looks enough like a Mac for the install
// script and the built installer (see isolated-root.sh). The host's own /Library is never touched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fennic::testing {

// Inside the root, the built installer bundle sits here.
inline const std::filesystem::path kRootBundle = "/Applications/FennicLorrowDriverInstaller.app";
inline const std::filesystem::path kRootPayload = kRootBundle / "Contents/Resources/TorvexV2ch.driver";
inline const std::filesystem::path kRootInstaller = kRootBundle / "Contents/MacOS/FennicLorrowDriverInstaller";

struct RootRun {
  int status = -1;                      // of the command
  std::string out, err;                 // its standard output and standard error
  std::vector<std::string> tree;        // "<path> <uid>:<gid> <mode> <type>" under /Library, sorted
  std::vector<std::string> codesign;    // arguments the codesign stand-in received, one per entry
  std::vector<std::string> osascript;   // the osascript stand-in's log: "alert ..." and "privileged"
  std::string shellScript;              // the last script osascript ran as root, as /bin/sh got it
};

// True when running in CI (CI set in the environment), where isolated roots must be available.
bool runningInCi();

// Why isolated roots cannot be made here (not root, or no mount namespaces), or nothing when they can.
std::optional<std::string> isolatedRootUnavailable();

// In a fresh isolated root, runs `setup` (sh, as root, stops the case on failure) and then `command`
// (sh, as root, no terminal); `files` are written to /case/<name> beforehand. Fails the current test
// (and returns a RootRun with status -1) when the root cannot be built.
RootRun runInIsolatedRoot(const std::string& setup, const std::string& command,
                          const std::vector<std::pair<std::string, std::string>>& files = {});

}  // namespace fennic::testing

// Skips the test when isolated roots are unavailable on this machine, saying why; in CI
// that is a failure instead.
#define REQUIRE_ISOLATED_ROOT()                                                           \
  do {                                                                                    \
    if (const auto reason = ::fennic::testing::isolatedRootUnavailable()) {               \
      if (::fennic::testing::runningInCi()) FAIL() << "isolated root unavailable in CI: " << *reason; \
      GTEST_SKIP() << "isolated root unavailable: " << *reason;                           \
    }                                                                                     \
  } while (false)
