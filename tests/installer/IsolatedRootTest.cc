// The root install script and the built installer, run for real as root in an isolated root that
// stands in for a Mac (see isolated-root.sh): what they print, their status, and what they leave
// under /Library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "installer/src/BuildManifest.h"
#include "installer/src/InstallScript.h"
#include "installer/src/InteractiveInstall.h"
#include "installer/src/PayloadValidation.h"
#include "tests/installer/IsolatedRoot.h"

namespace fennic {
namespace {

using testing::kRootInstaller;
using testing::kRootPayload;
using testing::RootRun;
using testing::runInIsolatedRoot;
using Tree = std::vector<std::string>;

// Goes to standard error together with status 1. When a tool has already complained, as mkdir does
// about an existing lock, its message comes first.
const std::string kFailed = "FENNIC_LORROW_DRIVER_CHECK_FAILED\n";
const std::string kHal = "/Library/Audio/Plug-Ins/HAL";
// Has to be the name the script itself uses: one case plants a lock at this path and expects the
// script to stop at it.
const std::string kLock = kHal + "/.olvane-fennic-lorrow-install.lock";
const std::string kTarget = kHal + "/TorvexV2ch.driver";

// The chain as the script creates it, with `changes` replacing lines whose path they name.
Tree chain(const Tree& changes = {}) {
  Tree tree{"/Library 0:0 755 d", "/Library/Audio 0:0 755 d", "/Library/Audio/Plug-Ins 0:0 755 d",
            kHal + " 0:0 755 d"};
  // The path is the text up to the first space, so paths given here must not contain one.
  // "/Library/Audio 1000:0 755 d" replaces the line for /Library/Audio, while a line for kLock
  // matches nothing in the chain and is added.
  for (const std::string& change : changes) {
    const std::string path = change.substr(0, change.find(' '));
    const auto same = std::find_if(tree.begin(), tree.end(), [&](const std::string& line) {
      return line.substr(0, line.find(' ')) == path;
    });
    if (same != tree.end()) {
      *same = change;
    } else {
      tree.push_back(change);
    }
  }
  // Trees are compared as whole vectors, so an added line must land where the sorted listing has
  // it. A space sorts before a slash, which puts "/Library 0:0 755 d" ahead of "/Library/Audio 0:0
  // 755 d".
  std::sort(tree.begin(), tree.end());
  return tree;
}

// The chain plus the driver installed: root:wheel (0:0), directories 755, files 644, executable 755.
Tree installed() {
  // The loop over the manifest adds only files, so the directories of the bundle are spelled out
  // here. A new directory in the driver needs its own line.
  Tree tree = chain({kTarget + " 0:0 755 d", kTarget + "/Contents 0:0 755 d", kTarget + "/Contents/MacOS 0:0 755 d",
                     kTarget + "/Contents/Resources 0:0 755 d", kTarget + "/Contents/_CodeSignature 0:0 755 d"});
  // The digest goes unused: this tree fixes names, owners, modes and types, not contents. A file
  // that is missing from the installed driver, or one too many, makes the comparison fail.
  for (const auto& [path, digest] : BuildManifest::files) {
    tree.push_back(kTarget + "/" + path + " 0:0 " + (path == "Contents/MacOS/TorvexV2ch" ? "755" : "644") + " f");
  }
  // chain() sorted only the directories, and the file lines were appended after that.
  std::sort(tree.begin(), tree.end());
  return tree;
}

// Guards the host around each test: SetUp notes whether the host has a /Library, and TearDown
// checks that this has not changed and that no lock lies there. A command that ran outside the
// isolated root on a host without /Library would show up here.
class InstallerIsolatedRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The macro returns from SetUp both when it skips and when it fails in CI, and GoogleTest then
    // leaves out the test body. The line below is not reached in either case.
    REQUIRE_ISOLATED_ROOT();
    hostHadLibrary_ = std::filesystem::exists("/Library");
  }
  void TearDown() override {
    // TearDown runs after a skip too, but hostHadLibrary_ then still has its default and says
    // nothing about the host.
    if (::testing::Test::IsSkipped()) return;
    // The script only ever ran inside the isolated root.
    EXPECT_EQ(std::filesystem::exists("/Library"), hostHadLibrary_);
    EXPECT_FALSE(std::filesystem::exists(kLock));
  }

 private:
  bool hostHadLibrary_ = false;
};

TEST_F(InstallerIsolatedRootTest, InstallScriptOutcomes) {
  const std::string payload = kRootPayload.string();
  struct Case {
    const char* name;
    std::string setup;
    int status;
    std::string out, err;
    // An empty tree means that the script stopped before it made /Library, as it does for a wrong
    // architecture or system version. A plain chain() means that it made the directories and
    // failed later.
    Tree tree;
    // The payload path written into the script. The row with the odd folder sets it to the plain
    // name, it's a $payload, while its setup writes \$ because the shell would otherwise expand
    // the dollar sign inside double quotes.
    std::string source = kRootPayload.string();
  } cases[] = {
      {"installed; the copy gets root:wheel and fixed modes",
       "chown -R 1000:1000 '" + payload + "'; chmod -R go-rwx '" + payload + "'", 0,
       "FENNIC_LORROW_DRIVER_INSTALLED\n", "", installed()},
      {"installed from a path with a quote, spaces and a dollar sign",
       "mkdir -p \"/tmp/it's a \\$payload\"; cp -R '" + payload + "' \"/tmp/it's a \\$payload/\"", 0,
       "FENNIC_LORROW_DRIVER_INSTALLED\n", "", installed(), "/tmp/it's a $payload/TorvexV2ch.driver"},
      {"already present: the existing target is untouched",
       "mkdir -p " + kTarget + "/Contents && echo old >" + kTarget + "/Contents/old && chown -R 1000:1000 " + kTarget +
           " && chmod 700 " + kTarget,
       0, "FENNIC_LORROW_DRIVER_PRESENT\n", "",
       chain({kTarget + " 1000:1000 700 d", kTarget + "/Contents 1000:1000 755 d",
              kTarget + "/Contents/old 1000:1000 644 f"})},
      {"a link in the directory chain", "mkdir -p /Library /elsewhere && ln -s /elsewhere /Library/Audio", 1, "",
       kFailed, {"/Library 0:0 755 d", "/Library/Audio 0:0 777 l"}},
      {"a group-writable directory", "mkdir -p " + kHal + " && chmod 775 /Library/Audio/Plug-Ins", 1, "", kFailed,
       chain({"/Library/Audio/Plug-Ins 0:0 775 d"})},
      {"a directory not owned by root", "mkdir -p " + kHal + " && chown 1000 /Library/Audio", 1, "", kFailed,
       chain({"/Library/Audio 1000:0 755 d"})},
      {"a lock left by an earlier run stays", "mkdir -p " + kHal + " && mkdir -m 700 " + kLock, 1, "",
       "/bin/mkdir: cannot create directory '" + kLock + "': File exists\n" + kFailed,
       chain({kLock + " 0:0 700 d"})},
      {"a file at the target", "mkdir -p " + kHal + " && touch " + kTarget, 1, "", kFailed,
       chain({kTarget + " 0:0 644 f"})},
      {"an extra file in the copy", "echo x >'" + payload + "/Contents/Resources/extra'", 1, "", kFailed, chain()},
      {"a changed file in the copy", "echo x >>'" + payload + "/Contents/Resources/VERSION'", 1, "", kFailed, chain()},
      {"a link in the copy",
       "rm '" + payload + "/Contents/Resources/LICENSE' && ln -s README.md '" + payload + "/Contents/Resources/LICENSE'",
       1, "", kFailed, chain()},
      {"codesign refusing", "echo refuse >/standin/codesign", 1, "", kFailed, chain()},
      {"not arm64", "echo x86_64 >/standin/machine", 1, "", kFailed, {}},
      {"macOS 13", "echo 13.6.1 >/standin/version", 1, "", kFailed, {}},
      {"a driver appears while the copy is verified", "echo race >/standin/codesign", 0,
       "FENNIC_LORROW_DRIVER_PRESENT\n", "", chain({kTarget + " 0:0 700 d"})},
      // Races at the move itself: the mv stand-in plants the entry just before it moves.
      {"a directory appears at the target just before the move: left as it was, our copy taken back",
       "echo directory >/standin/plant", 0, "FENNIC_LORROW_DRIVER_PRESENT\n", "", chain({kTarget + " 0:0 700 d"})},
      {"a link to another folder appears at the target just before the move: nothing written there",
       "mkdir -p /Library/Elsewhere && echo link >/standin/plant", 1, "", kFailed,
       chain({"/Library/Elsewhere 0:0 755 d", kTarget + " 0:0 777 l"})},
      {"a file appears at the target just before the move", "echo file >/standin/plant", 1, "", kFailed,
       chain({kTarget + " 0:0 600 f"})},
  };
  // The rows do not depend on their order, since each gets a root of its own. The checks are
  // EXPECT, so one bad row does not hide the others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script goes in as a file, so no further layer of shell quoting is laid over the quoting
    // it already contains.
    const RootRun run = runInIsolatedRoot(c.setup, "/bin/sh /case/install.sh", {{"install.sh", installCommand(c.source)}});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    // Compared in full, so a stray warning from any tool the script calls fails the row.
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.tree, c.tree);
  }
}

// The expected status is 128 plus the signal's number, the shell's convention: HUP is 1 and gives
// 129, PIPE is 13 and gives 141, TERM is 15 and gives 143.
TEST_F(InstallerIsolatedRootTest, ASignalWhileInstallingRemovesTheLockAndTheCopy) {
  // The codesign stand-in sends the signal to the script while the copy is being verified.
  const std::pair<const char*, int> cases[] = {
      {"HUP", 129}, {"INT", 130}, {"QUIT", 131}, {"PIPE", 141}, {"TERM", 143}};
  for (const auto& [signal, status] : cases) {
    SCOPED_TRACE(signal);
    const RootRun run = runInIsolatedRoot("echo 'signal " + std::string(signal) + "' >/standin/codesign",
                                          "/bin/sh /case/install.sh", {{"install.sh", installCommand(kRootPayload)}});
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.tree, chain());  // no lock and no temporary copy stand in the way of the next run
  }
}

// The log has one entry for each argument, so a requirement that the shell split at its spaces
// would change the count, and one that lost its quotes would differ in the fifth entry.
TEST_F(InstallerIsolatedRootTest, CodesignGetsTheRequirementUnchanged) {
  const RootRun run = runInIsolatedRoot("", "/bin/sh /case/install.sh", {{"install.sh", installCommand(kRootPayload)}});
  EXPECT_EQ(run.out, "FENNIC_LORROW_DRIVER_INSTALLED\n");
  // ASSERT, because the lines below index up to entry 5 and would run past the end of a shorter
  // log.
  ASSERT_EQ(run.codesign.size(), 6u);
  EXPECT_EQ(Tree(run.codesign.begin(), run.codesign.begin() + 5),
            (Tree{"--verify", "--deep", "--strict", "--test-requirement", signatureRequirement()}));
  // rfind with position 0 tests for a prefix. Only the start and the end of the path are fixed, as
  // the temporary folder's name varies in between. The check also shows that codesign is given the
  // copy under HAL and not the source payload.
  EXPECT_EQ(run.codesign[5].rfind(kHal + "/.olvane-fennic-lorrow.", 0), 0u) << run.codesign[5];
  EXPECT_TRUE(run.codesign[5].ends_with("/TorvexV2ch.driver")) << run.codesign[5];
}

// Runs the real program with its options and compares output, status and tree. No row changes
// /Library: each expected tree is just what the setup made.
TEST_F(InstallerIsolatedRootTest, TheBuiltInstaller) {
  const std::string installer = kRootInstaller.string();
  // Printed before the directories are looked at, so it still appears when a link in the chain
  // then leads to status 1. With an invalid payload it is absent. The file count is a literal
  // here, while the team comes from the manifest.
  const std::string valid =
      "DRIVER_PAYLOAD_VALID team=" + BuildManifest::teamIdentifier + " architecture=arm64 files=8\n";
  // The program prints the script with one line break added, and the rest must match
  // installCommand byte for byte.
  const std::string script = installCommand(kRootPayload) + "\n";
  const Alert confirmation = confirmationAlert();
  struct Case {
    const char* name;
    std::string setup, arguments;
    int status;
    std::string out, err;
    Tree tree;
  } cases[] = {
      {"validate, nothing installed", "", "--validate-only", 0, valid + "DRIVER_NOT_INSTALLED\n", "", {}},
      {"validate, driver present", "mkdir -p " + kTarget, "--validate-only", 0, valid + "EXISTING_DRIVER_PRESERVED\n",
       "", chain({kTarget + " 0:0 755 d"})},
      {"validate, a link in the chain", "mkdir -p /Library /elsewhere && ln -s /elsewhere /Library/Audio",
       "--validate-only", 1, valid, "音频驱动目录使用了符号链接。为避免修改错误的位置，安装已停止。\n",
       {"/Library 0:0 755 d", "/Library/Audio 0:0 777 l"}},
      {"validate, invalid payload", "touch '" + kRootPayload.string() + "/Contents/.DS_Store'", "--validate-only", 1, "",
       "安装文件的校验值不符，请重新下载完整安装包。\n", {}},
      {"print the script", "", "--print-install-script", 0, script, "", {}},
      {"both options: only the script", "", "--print-install-script --validate-only", 0, script, "", {}},
      {"an option in another letter case starts the graphical mode", "rm /usr/bin/osascript", "--Validate-Only", 0, "",
       "\n" + confirmation.title + "\n" + confirmation.message + "\n[1] 安装  [2] 取消\n", {}},
      {"print the script to a full disk", "", "--print-install-script >/dev/full", 1, "",
       "No space left on device\n", {}},
      {"print the script with standard output closed", "", "--print-install-script >&-", 1, "",
       "Bad file descriptor\n", {}},
      {"validate to a full disk", "", "--validate-only >/dev/full", 1, "", "No space left on device\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The arguments are joined on without quotes so that the shell acts on redirections in them,
    // such as >/dev/full and >&-.
    const RootRun run = runInIsolatedRoot(c.setup, installer + " " + c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.tree, c.tree);
  }
}

// The log line of the osascript stand-in for `alert`: the buttons as osascript got them, reversed.
std::string osascriptAlert(const Alert& alert) {
  std::string buttons;
  // Walks the buttons from last to first: the confirmation's 安装 and 取消 are logged as "取消,安装".
  for (auto button = alert.buttons.rbegin(); button != alert.buttons.rend(); ++button) {
    buttons += (buttons.empty() ? "" : ",") + *button;
  }
  return "alert " + alert.title + " | " + alert.message + " | " + buttons;
}

// The setup queues the user's answers in /standin/alerts, one a line in the order of the alerts:
// 安装 for the confirmation, then 好 for the closing one. The log is compared whole, which fixes
// which alerts appear, in what order, and whether root rights were requested between them. With
// the driver already present there is no confirmation and no request.
TEST_F(InstallerIsolatedRootTest, TheGraphicalFlowThroughOsascript) {
  const std::string confirm = osascriptAlert(confirmationAlert());
  // Shown both when authorisation is refused and when the script fails a check. Cancelling at the
  // administrator prompt shows no further alert.
  const std::string notCompleted = osascriptAlert(
      failureAlert("驱动安装未完成。现有驱动不会被替换；请检查管理员授权或请管理员检查音频驱动目录，然后重试。"));
  // A bundle whose path holds a single quote (so the script holds '\''), a double quote and a backslash.
  const std::string oddFolder = "/Applications/Fennic's \"Lab\" \\ Build";
  const std::string oddBundle = oddFolder + "/FennicLorrowDriverInstaller.app";
  // The script must name this payload because the program is started from the odd bundle: it works
  // from its own location, not from a fixed path.
  const std::string oddPayload = oddBundle + "/Contents/Resources/TorvexV2ch.driver";
  struct Case {
    const char* name;
    std::string setup;
    std::string installer = kRootInstaller.string();
    std::vector<std::string> osascript;
    Tree tree;
    std::string err = "";
    // Left empty, it means that the row does not check the script, not that none ran. The
    // "privileged" log entry alone does not prove a run either, since it is also there when the
    // prompt is cancelled or refused.
    std::optional<std::string> shellScript = std::nullopt;  // what /bin/sh ran as root, when it ran
  } cases[] = {
      {"installed", "printf '安装\\n好\\n' >/standin/alerts", kRootInstaller.string(),
       {confirm, "privileged", osascriptAlert(installedAlert())}, installed(), "", installCommand(kRootPayload)},
      {"already present", "mkdir -p " + kTarget + " && echo 好 >/standin/alerts", kRootInstaller.string(),
       {osascriptAlert(alreadyPresentAlert())}, chain({kTarget + " 0:0 755 d"})},
      {"cancelled at the confirmation", "echo 取消 >/standin/alerts", kRootInstaller.string(), {confirm}, {}},
      {"cancelled at the administrator prompt: no lock, no temporary folder",
       "mkdir -p " + kHal + " && echo 安装 >/standin/alerts && echo cancel >/standin/authorization",
       kRootInstaller.string(), {confirm, "privileged"}, chain()},
      {"authorisation refused",
       "printf '安装\\n好\\n' >/standin/alerts && echo refuse >/standin/authorization", kRootInstaller.string(),
       {confirm, "privileged", notCompleted}, {}},
      {"the script fails a check", "mkdir -p " + kHal + " && chmod 775 " + kHal + " && printf '安装\\n好\\n' >/standin/alerts",
       kRootInstaller.string(), {confirm, "privileged", notCompleted}, chain({kHal + " 0:0 775 d"}), "",
       installCommand(kRootPayload)},
      {"a script with a backslash and a double quote reaches the shell unchanged",
       "mkdir -p " + shellQuote(oddFolder) + " && cp -R /Applications/FennicLorrowDriverInstaller.app " +
           shellQuote(oddFolder) + " && printf '安装\\n好\\n' >/standin/alerts",
       oddBundle + "/Contents/MacOS/FennicLorrowDriverInstaller", {confirm, "privileged", osascriptAlert(installedAlert())},
       installed(), "", installCommand(oddPayload)},
      {"no window server: the alert goes to standard error, nothing is installed", "", kRootInstaller.string(),
       {confirm}, {}, "\n" + confirmationAlert().title + "\n" + confirmationAlert().message + "\n[1] 安装  [2] 取消\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The odd folder holds a quote, spaces and a backslash, so the path has to be quoted for the
    // shell that starts the program.
    const RootRun run = runInIsolatedRoot(c.setup, shellQuote(c.installer));
    // Graphical mode reports its outcome through alerts, so the status is 0 even after a
    // cancellation, a refusal or a failed script.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.osascript, c.osascript);
    EXPECT_EQ(run.tree, c.tree);
    if (c.shellScript) {
      // Whatever escaping carries the script through osascript must be undone completely. There is
      // no final line break here, unlike in the output of --print-install-script.
      EXPECT_EQ(run.shellScript, *c.shellScript);
    }
  }
}

// Shows that the printed text is complete by itself: it is saved first and run after the installer
// has ended. The && keeps a failed print from being followed by a run of a partial script.
TEST_F(InstallerIsolatedRootTest, ThePrintedScriptInstalls) {
  const RootRun run = runInIsolatedRoot("", kRootInstaller.string() + " --print-install-script >/tmp/s && /bin/sh /tmp/s");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "FENNIC_LORROW_DRIVER_INSTALLED\n");
  EXPECT_EQ(run.tree, installed());
}

}  // namespace
}  // namespace fennic
