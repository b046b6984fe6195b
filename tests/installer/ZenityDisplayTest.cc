// A real zenity confirmation under a virtual X display (Xvfb): the dialog carries the two Chinese
// buttons, Return (the first button) answers 1000 and Escape answers something else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "installer/src/InteractiveInstall.h"
#include "installer/src/LinuxPlatform.h"
#include "tests/installer/ChildProcess.h"
#include "tests/installer/IsolatedRoot.h"

namespace fennic {
namespace {

using testing::ChildProcess;

TEST(InstallerZenityDisplayTest, ConfirmationButtons) {
  for (const char* program : {"/usr/bin/Xvfb", "/usr/bin/zenity", "/usr/bin/xdotool"}) {
    if (::access(program, X_OK) != 0) {
      if (testing::runningInCi()) FAIL() << program << " is missing; scripts/setup.sh installs it";
      GTEST_SKIP() << program << " is missing; scripts/setup.sh installs it";
    }
  }
  // Xvfb picks a free display and writes its number to the descriptor given with -displayfd.
  ChildProcess server({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
  const std::string display = server.readLine();
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", (":" + display).c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("NO_AT_BRIDGE", "1", 1);

  const Alert confirmation = confirmationAlert();
  struct Case {
    const char* key;
    bool firstButton;
  } cases[] = {{"Return", true}, {"Escape", false}};
  LinuxPlatform platform;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ChildProcess presser({"/bin/sh", INSTALLER_PRESS_KEY_SCRIPT, confirmation.title, c.key});
    const ModalResponse response = platform.presentAlert(confirmation);
    if (response == kNoAnswer) presser.terminate();  // no dialog appeared; stop waiting for one
    const std::string dialog = presser.readAll();
    EXPECT_EQ(presser.wait(), 0) << "no zenity dialog was found";
    EXPECT_NE(dialog.find("\n--ok-label=安装\n--cancel-label=取消\n"), std::string::npos) << dialog;
    EXPECT_EQ(dialog.rfind("/usr/bin/zenity\n--question\n", 0), 0u) << dialog;
    if (c.firstButton) {
      EXPECT_EQ(response, kFirstButtonResponse);
    } else {
      EXPECT_NE(response, kFirstButtonResponse);
    }
  }
  ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace fennic
