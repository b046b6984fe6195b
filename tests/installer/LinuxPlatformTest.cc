// The Linux platform on the real machine: bundle layout, file services in a temporary directory,
// zenity arguments and answers, the terminal alert, the privileged run, and the built installer on
// this (non-macOS) host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "installer/src/InstallFailure.h"
#include "installer/src/InteractiveInstall.h"
#include "installer/src/LinuxPlatform.h"
#include "installer/src/TerminalAlert.h"
#include "tests/installer/IsolatedRoot.h"
#include "tests/installer/RecordingPlatform.h"

namespace fennic {
namespace {

namespace fs = std::filesystem;
using testing::outcomeOf;

// 9999 is no error number on Linux, so it is replaced by EIO. The description is the system's text
// alone, without the "open" given as context.
TEST(InstallerPosixErrorTest, KnownNumbersPassUnknownBecomeEio) {
  EXPECT_EQ(posixError(ENOENT, "open").code(), std::error_code(ENOENT, std::generic_category()));
  EXPECT_EQ(posixError(9999, "open").code(), std::error_code(EIO, std::generic_category()));
  EXPECT_EQ(errorDescription(posixError(EACCES, "open")), "Permission denied");
}

// The program must lie in <name>.app/Contents/MacOS, and the answer is the Resources directory
// beside MacOS. Each of the last four rows breaks one part of that: no .app suffix, bin in place
// of MacOS, no Contents, and no name before .app. The answer comes from the path's text, as the
// test creates none of these bundles.
TEST(InstallerBundleResourcesTest, OnlyInsideAnAppBundle) {
  const std::pair<const char*, std::optional<fs::path>> cases[] = {
      {"/Applications/FennicLorrowDriverInstaller.app/Contents/MacOS/FennicLorrowDriverInstaller",
       "/Applications/FennicLorrowDriverInstaller.app/Contents/Resources"},
      {"/tmp/x/Any.app/Contents/MacOS/tool", "/tmp/x/Any.app/Contents/Resources"},
      {"/usr/bin/FennicLorrowDriverInstaller", std::nullopt},
      {"/tmp/Any/Contents/MacOS/tool", std::nullopt},
      {"/tmp/Any.app/Contents/bin/tool", std::nullopt},
      {"/tmp/Any.app/MacOS/tool", std::nullopt},
      {"/tmp/.app/Contents/MacOS/tool", std::nullopt},
  };
  for (const auto& [executable, resources] : cases) {
    SCOPED_TRACE(executable);
    EXPECT_EQ(bundleResourcesFor(executable), resources);
  }
  // This test program is no bundle.
  EXPECT_EQ(LinuxPlatform().resourceDirectory(), std::nullopt);
}

// One item of each kind in a fresh directory.
class InstallerFileServicesTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no test sees another's files. Opening a fifo
  // for reading normally waits for a writer, so code that opened the items in order to describe
  // them would hang on this one.
  InstallerFileServicesTest() {
    testing::writeFile(dir / "file", "content\n");
    fs::create_directories(dir / "directory");
    fs::create_directory_symlink(dir / "directory", dir / "link-to-directory");
    fs::create_symlink(dir / "file", dir / "link-to-file");
    // The name "missing" is never created. It serves as this link's absent target and as the item
    // that does not exist.
    fs::create_symlink(dir / "missing", dir / "dangling");
    ::mkfifo((dir / "fifo").c_str(), 0600);
  }
  testing::TempDir dir;
  LinuxPlatform platform;
};

// resourceValues and fileType describe a link as a link, whatever it points to, while fileExists
// follows it. A dangling link therefore has the type "link" and yet does not exist.
TEST_F(InstallerFileServicesTest, DescribeTheItemItself) {
  struct Case {
    const char* name;
    std::string resourceValues;  // directory/regular/link, or the error
    std::string type;
    bool exists;
  } cases[] = {
      {"file", "0/1/0", "regular", true},
      {"directory", "1/0/0", "directory", true},
      {"link-to-directory", "0/0/1", "link", true},
      {"link-to-file", "0/0/1", "link", true},
      {"dangling", "0/0/1", "link", false},
      {"fifo", "0/0/0", "other", true},
      {"missing", "system_error 2: No such file or directory", "system_error 2: No such file or directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    std::string values, type;
    // outcomeOf gives "ok" or the text of the error, so the captured values count only after "ok".
    // Otherwise the error text itself is compared with the row.
    const std::string outcome = outcomeOf([&] {
      const ResourceValues v = platform.resourceValues(path);
      values = std::to_string(*v.isDirectory) + "/" + std::to_string(*v.isRegularFile) + "/" +
               std::to_string(*v.isSymbolicLink);
    });
    EXPECT_EQ(outcome == "ok" ? values : outcome, c.resourceValues);
    const std::string typeOutcome = outcomeOf([&] {
      // Indexed by the number of the file type, so the names must stay in the order of its
      // enumerators.
      const char* names[] = {"directory", "regular", "link", "other"};
      type = names[static_cast<int>(*platform.fileType(path))];
    });
    EXPECT_EQ(typeOutcome == "ok" ? type : typeOutcome, c.type);
    EXPECT_EQ(platform.fileExists(path), c.exists);
  }
}

TEST_F(InstallerFileServicesTest, ReadsWholeFilesWithoutFollowingLinks) {
  EXPECT_EQ(platform.readWholeFile(dir / "file"), "content\n");
  // More than three blocks of 65,536 bytes, so a reader that stops after its first piece would be
  // caught.
  const std::string big(200000, 'x');
  testing::writeFile(dir / "big", big);
  EXPECT_EQ(platform.readWholeFile(dir / "big"), big);
  // The link's target is a readable file, and the read is refused all the same. Error 40 is ELOOP
  // on Linux, which open reports for a link in the last place when told not to follow it.
  EXPECT_EQ(outcomeOf([&] { platform.readWholeFile(dir / "link-to-file"); }),
            "system_error 40: Too many levels of symbolic links");
  EXPECT_EQ(outcomeOf([&] { platform.readWholeFile(dir / "missing"); }), "system_error 2: No such file or directory");
}

TEST(InstallerEnumerationTest, EverythingBelowDepthFirstWithoutFollowingLinks) {
  testing::TempDir dir;
  const fs::path root = dir / "root";
  // b is created before a, so the order expected below cannot come from the order of creation.
  testing::writeFile(root / "b/.hidden", "");
  testing::writeFile(root / "b/c/d", "");
  testing::writeFile(root / "a", "");
  fs::create_directories(root / "e");
  fs::create_directory_symlink(root / "b", root / "link");
  LinuxPlatform platform;
  const auto items = platform.enumerateRecursively(root);
  ASSERT_TRUE(items.has_value());
  // Each directory stands directly before its contents and ahead of its next sibling. Hidden files
  // are included. The link is listed, but nothing below it is: there is no root/link/c.
  EXPECT_EQ(*items, (std::vector<fs::path>{root / "a", root / "b", root / "b/.hidden", root / "b/c", root / "b/c/d",
                                           root / "e", root / "link"}));

  // A missing path, a plain file and a link to a directory all give no list at all. The link lies
  // outside root so that it does not become one of the listed items.
  fs::create_directory_symlink(root, dir / "root-link");
  EXPECT_EQ(platform.enumerateRecursively(dir / "missing"), std::nullopt);
  EXPECT_EQ(platform.enumerateRecursively(root / "a"), std::nullopt);
  EXPECT_EQ(platform.enumerateRecursively(dir / "root-link"), std::nullopt);
}

// Without sw_vers to ask, the version is 0 and not an error. That is below the macOS 14 the
// installer requires, which is why the built installer refuses this host further down.
TEST(InstallerOperatingSystemVersionTest, ZeroWithoutSwVers) {
  if (::access("/usr/bin/sw_vers", F_OK) == 0) GTEST_SKIP() << "this host has /usr/bin/sw_vers";
  EXPECT_EQ(LinuxPlatform().operatingSystemMajorVersion(), 0);
}

// One button makes an --info dialog, two or more a --question. The first button becomes the OK
// label, the second the cancel label, and the third an extra button. With --no-markup, characters
// such as < and & in an error message are shown as they are.
TEST(InstallerZenityTest, ArgumentsShowTheButtonsInOrder) {
  EXPECT_EQ(zenityArguments(confirmationAlert()),
            (std::vector<std::string>{"--question", "--no-markup", "--title=安装语音驱动",
                                      "--text=安装语音驱动\n\n" + confirmationAlert().message, "--ok-label=安装",
                                      "--cancel-label=取消"}));
  EXPECT_EQ(zenityArguments(failureAlert("No such file or directory")),
            (std::vector<std::string>{"--info", "--no-markup", "--title=未能安装语音驱动",
                                      "--text=未能安装语音驱动\n\nNo such file or directory", "--ok-label=好"}));
  EXPECT_EQ(zenityArguments({"t", "m", {"A", "B", "C"}}),
            (std::vector<std::string>{"--question", "--no-markup", "--title=t", "--text=t\n\nm", "--ok-label=A",
                                      "--cancel-label=B", "--extra-button=C"}));
}

// Status 1 has several meanings. With two buttons it is the second one, and with a single button
// it is no answer. With three, the output decides: "C\n" names the third button and gives 1002,
// while text that is no label counts as the second button.
TEST(InstallerZenityTest, StatusAndOutputBecomeTheResponse) {
  const Alert two{"t", "m", {"安装", "取消"}}, one{"t", "m", {"好"}}, three{"t", "m", {"A", "B", "C"}};
  struct Case {
    const char* name;
    const Alert& alert;
    int status;
    std::string output;
    // Empty means that the dialog was never shown, so the alert still has to reach the user some
    // other way. kNoAnswer means that it was shown and closed without a choice.
    std::optional<ModalResponse> response;
  } cases[] = {
      {"first button", two, 0, "", kFirstButtonResponse},
      {"second button or Escape", two, 1, "", kSecondButtonResponse},
      {"one-button alert closed", one, 1, "", kNoAnswer},
      {"extra button", three, 1, "C\n", 1002},
      {"unknown label", three, 1, "Gtk-WARNING\n", kSecondButtonResponse},
      {"zenity error: not shown", two, 255, "", std::nullopt},
      {"timeout: not shown", two, 5, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zenityResponse(c.alert, c.status, c.output), c.response);
  }
  // GTK ends with status 1, as a dismissed dialog does, when the display cannot be reached.
  const std::string noDisplay = "\n(zenity:9860): Gtk-WARNING **: 09:54:41.954: cannot open display: :987\n";
  // The status alone cannot tell this from a dismissed dialog, so the error text decides. The
  // process number and the time in it change from run to run, so the whole line cannot be what is
  // matched.
  EXPECT_EQ(zenityResponse(two, 1, "", noDisplay), std::nullopt);
  EXPECT_EQ(zenityResponse(one, 1, "", noDisplay), std::nullopt);
  // An ordinary GTK message must not count as a missing display, or pressing Escape would no
  // longer cancel.
  EXPECT_EQ(zenityResponse(two, 1, "", "Gtk-Message: GtkDialog mapped without a transient parent.\n"),
            kSecondButtonResponse);
}

TEST(InstallerTerminalAlertTest, AsksUntilAButtonIsChosen) {
  const Alert two{"安装语音驱动", "正文", {"安装", "取消"}}, one{"未能安装语音驱动", "原因", {"好"}};
  struct Case {
    const char* name;
    const Alert& alert;
    std::string input;
    ModalResponse response;
    // One prompt is written for each attempt to read. "9\nyes\n1\n" takes three. A lone "\n" with
    // two buttons takes two: the empty line is refused, and the second attempt meets the end of
    // the input.
    int prompts;
  } cases[] = {
      {"number of the first", two, "1\n", kFirstButtonResponse, 1},
      {"number of the second", two, "2\n", kSecondButtonResponse, 1},
      {"label", two, " 取消 \n", kSecondButtonResponse, 1},
      {"nonsense, then a choice", two, "9\nyes\n1\n", kFirstButtonResponse, 3},
      {"empty line does not choose among two", two, "\n", kNoAnswer, 2},
      {"empty line takes the only button", one, "\n", kFirstButtonResponse, 1},
      {"input ends", two, "", kNoAnswer, 1},
      {"last line without a break", two, "2", kSecondButtonResponse, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // fmemopen wants a writable buffer that outlives the stream, and the row is const, hence the
    // copy.
    std::string input = c.input;
    // fmemopen may refuse a size of 0, so empty input is read from /dev/null, which ends at once.
    std::FILE* in = input.empty() ? std::fopen("/dev/null", "r") : ::fmemopen(input.data(), input.size(), "r");
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&buffer, &size);
    EXPECT_EQ(terminalAlert(in, out, c.alert), c.response);
    std::fclose(in);
    // buffer and size are only settled once the stream is flushed or closed, so this comes before
    // they are read. The buffer then belongs to the caller, who frees it.
    std::fclose(out);
    const std::string written(buffer, size);
    std::free(buffer);
    std::string expected = "\n" + c.alert.title + "\n" + c.alert.message + "\n" +
                           (c.alert.buttons.size() == 2 ? "[1] 安装  [2] 取消\n" : "[1] 好\n");
    // Nothing but the prompt is repeated: a wrong answer brings neither a message nor the alert
    // again.
    for (int i = 0; i < c.prompts; ++i) expected += "> ";
    EXPECT_EQ(written, expected);
  }
}

// A null input stands for having no terminal. The text and the buttons are still written, but no
// "> " prompt follows, and the result is not a choice of either button.
TEST(InstallerTerminalAlertTest, WithoutATerminalTheAlertIsOnlyShown) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&buffer, &size);
  EXPECT_EQ(terminalAlert(nullptr, out, confirmationAlert()), kNoAnswer);
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, size), "\n安装语音驱动\n" + confirmationAlert().message + "\n[1] 安装  [2] 取消\n");
  std::free(buffer);
}

TEST(InstallerPrivilegedRunTest, AsRootTheShellRunsTheScriptDirectly) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: the privileged run would ask pkexec for credentials";
  LinuxPlatform platform;
  // Checks that a script of several lines with quotes arrives whole, that it runs with user id 0,
  // and that standard error is kept out of the output.
  const PrivilegedResult done = platform.runPrivileged("set -eu\necho \"$(id -u)\" 'a b'\necho ignored >&2");
  EXPECT_EQ(done.outcome, PrivilegedResult::completed);
  EXPECT_EQ(done.output, "0 a b\n");
  // A status other than 0 discards the output, so a script that printed the success word and then
  // failed cannot be taken for a finished installation.
  const PrivilegedResult failed = platform.runPrivileged("echo FENNIC_LORROW_DRIVER_INSTALLED; exit 1");
  EXPECT_EQ(failed.outcome, PrivilegedResult::failed);
  EXPECT_EQ(failed.output, std::nullopt);
}

// The built installer on this host, which has no sw_vers and so is truthfully not a Mac.
TEST(InstallerBuiltInstallerOnThisHostTest, RefusesThePlatform) {
  if (::access("/usr/bin/sw_vers", F_OK) == 0) GTEST_SKIP() << "this host has /usr/bin/sw_vers";
  const std::string installer = std::string(INSTALLER_APP_BUNDLE) + "/Contents/MacOS/FennicLorrowDriverInstaller";
  LinuxPlatform platform;
  const ProcessResult validate = platform.runProcess(installer, {"--validate-only"});
  // With --validate-only the refusal is an error status. In graphical mode, below, the same
  // refusal is an alert and the status is 0.
  EXPECT_EQ(validate.status, 1);
  EXPECT_EQ(validate.output, "此安装包需要 Apple 芯片 Mac 和 macOS 14 或更新版本。\n");

  // Graphical mode without a display or a terminal: the failure alert on standard error, status 0.
  const ProcessResult graphical = platform.runProcess(
      "/usr/bin/env", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "/usr/bin/setsid", "--wait", installer});
  // Without the two display variables no dialog can open, and setsid starts a session with no
  // controlling terminal, so nobody can be prompted. Its --wait hands back the installer's own
  // status. The output compared next includes standard error, where the alert goes.
  EXPECT_EQ(graphical.status, 0);
  EXPECT_EQ(graphical.output, "\n未能安装语音驱动\n此安装包需要 Apple 芯片 Mac 和 macOS 14 或更新版本。\n[1] 好\n");
}

// A display that names no server: zenity cannot show the alert, so it still reaches the user.
TEST(InstallerBuiltInstallerOnThisHostTest, AlertsReachStandardErrorWhenNoDialogCanBeShown) {
  if (::access("/usr/bin/sw_vers", F_OK) == 0) GTEST_SKIP() << "this host has /usr/bin/sw_vers";
  if (::access("/usr/bin/zenity", X_OK) != 0) {
    // FAIL returns from the test, so the skip below is reached only outside CI.
    if (testing::runningInCi()) FAIL() << "/usr/bin/zenity is missing; scripts/setup.sh installs it";
    GTEST_SKIP() << "/usr/bin/zenity is missing; scripts/setup.sh installs it";
  }
  const std::string installer = std::string(INSTALLER_APP_BUNDLE) + "/Contents/MacOS/FennicLorrowDriverInstaller";
  // Stays empty, so the Wayland socket named below cannot be found in it.
  testing::TempDir runtime;
  // One environment for X11 and one for Wayland. Each removes the other's variable, so that zenity
  // cannot fall back to a working display of the machine running the tests.
  const std::vector<std::string> environments[] = {
      {"-u", "WAYLAND_DISPLAY", "DISPLAY=:987"},
      {"-u", "DISPLAY", "WAYLAND_DISPLAY=wayland-gone", "XDG_RUNTIME_DIR=" + runtime.path().string()},
  };
  LinuxPlatform platform;
  for (const auto& environment : environments) {
    SCOPED_TRACE(::testing::PrintToString(environment));
    std::vector<std::string> arguments = environment;
    // env takes its options and assignments first and treats the rest as the command, so the
    // command has to be appended after them.
    arguments.insert(arguments.end(), {"/usr/bin/setsid", "--wait", installer});
    const ProcessResult graphical = platform.runProcess("/usr/bin/env", arguments);
    EXPECT_EQ(graphical.status, 0);
    // The same text as with no display at all: zenity's own complaint about the display must not
    // show up in front of the alert.
    EXPECT_EQ(graphical.output, "\n未能安装语音驱动\n此安装包需要 Apple 芯片 Mac 和 macOS 14 或更新版本。\n[1] 好\n");
  }
}

}  // namespace
}  // namespace fennic
