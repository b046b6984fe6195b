// The Mac platform's dealings with osascript, as text: the alert script, how osascript's answers
// become responses and outcomes, and which platform a machine gets. The whole flow through an
// osascript stand-in runs in IsolatedRootTest.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "installer/src/InteractiveInstall.h"
#include "installer/src/MacPlatform.h"
#include "tests/installer/RecordingPlatform.h"

namespace fennic {
namespace {

namespace fs = std::filesystem;

TEST(InstallerMacAlertTest, ScriptPutsOurFirstButtonLastWhereItIsTheDefault) {
  const std::pair<Alert, std::string> cases[] = {
      {confirmationAlert(), "display alert \"安装语音驱动\" message \"" + confirmationAlert().message +
                                "\" buttons {\"取消\", \"安装\"}"},
      {failureAlert("No such file or directory"),
       "display alert \"未能安装语音驱动\" message \"No such file or directory\" buttons {\"好\"}"},
      {{"a \"b\"", "c\\d\ne", {"1", "2", "3"}},
       "display alert \"a \\\"b\\\"\" message \"c\\\\d\ne\" buttons {\"3\", \"2\", \"1\"}"},
      {{"t", "m", {}}, "display alert \"t\" message \"m\""},
  };
  for (const auto& [alert, script] : cases) {
    SCOPED_TRACE(alert.title);
    EXPECT_EQ(alertScript(alert), script);
  }
}

TEST(InstallerMacAlertTest, OnlyANamedButtonAnswers) {
  const Alert two{"t", "m", {"安装", "取消"}};
  struct Case {
    const char* name;
    int status;
    std::string output;
    std::optional<ModalResponse> response;
  } cases[] = {
      {"first button", 0, "button returned:安装\n", kFirstButtonResponse},
      {"second button", 0, "button returned:取消\n", kSecondButtonResponse},
      {"without the line feed", 0, "button returned:取消", kSecondButtonResponse},
      {"a label that is not ours", 0, "button returned:OK\n", std::nullopt},
      {"empty label", 0, "button returned:\n", std::nullopt},
      {"more than one line feed", 0, "button returned:安装\n\n", std::nullopt},
      {"gave up", 0, "button returned:, gave up:true\n", std::nullopt},
      {"nothing printed", 0, "", std::nullopt},
      {"osascript failed", 1, "button returned:安装\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(alertResponse(two, c.status, c.output), c.response);
  }
}

TEST(InstallerMacPrivilegedRunTest, OutcomeFromStatusAndErrorLine) {
  struct Case {
    const char* name;
    int status;
    std::string output, errors;
    PrivilegedResult::Outcome outcome;
    std::optional<std::string> result;
  } cases[] = {
      {"completed: one line feed stripped", 0, "FENNIC_LORROW_DRIVER_INSTALLED\n", "", PrivilegedResult::completed,
       "FENNIC_LORROW_DRIVER_INSTALLED"},
      {"completed: only one", 0, "a\rb\n\n", "", PrivilegedResult::completed, "a\rb\n"},
      {"completed: nothing printed", 0, "", "", PrivilegedResult::completed, ""},
      {"cancelled", 1, "", "0:4711: execution error: User canceled. (-128)\n", PrivilegedResult::cancelled,
       std::nullopt},
      {"cancelled, localised", 1, "", "0:4711: execution error: 用户已取消。 (-128)\n", PrivilegedResult::cancelled,
       std::nullopt},
      {"refused", 1, "", "0:4711: execution error: The administrator user name or password was incorrect. (-60005)\n",
       PrivilegedResult::failed, std::nullopt},
      {"the script failed", 1, "", "0:4711: execution error: FENNIC_LORROW_DRIVER_CHECK_FAILED (1)\n",
       PrivilegedResult::failed, std::nullopt},
      {"-128 not at the end", 1, "", "0:9: execution error: (-128) is not the number (1)\n", PrivilegedResult::failed,
       std::nullopt},
      {"osascript killed", 137, "", "", PrivilegedResult::failed, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PrivilegedResult result = privilegedResult(c.status, c.output, c.errors);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.output, c.result);
  }
}

TEST(InstallerHostPlatformTest, AnExecutableRegularFileCounts) {
  testing::TempDir dir;
  testing::writeFile(dir / "program", "#!/bin/sh\n");
  ::chmod((dir / "program").c_str(), 0755);
  testing::writeFile(dir / "data", "");
  ::chmod((dir / "data").c_str(), 0644);
  fs::create_directories(dir / "directory");
  fs::create_symlink(dir / "program", dir / "link-to-program");
  const std::pair<const char*, bool> cases[] = {
      {"program", true}, {"link-to-program", true}, {"data", false}, {"directory", false}, {"missing", false}};
  for (const auto& [name, executable] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(isExecutableFile(dir / name), executable);
  }
}

}  // namespace
}  // namespace fennic
