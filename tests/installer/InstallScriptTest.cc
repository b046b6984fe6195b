// The unprivileged look at the install target, and the text of the root install script. The script
// is run for real in IsolatedRootTest.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "installer/src/BuildManifest.h"
#include "installer/src/InstallScript.h"
#include "installer/src/LinuxPlatform.h"
#include "installer/src/PayloadValidation.h"
#include "tests/installer/RecordingPlatform.h"

namespace fennic {
namespace {

namespace fs = std::filesystem;
using testing::outcomeOf;
using testing::RecordingPlatform;

const std::string kLinkInTheWay = "InstallFailure: 音频驱动目录使用了符号链接。为避免修改错误的位置，安装已停止。";
const std::string kFileAtTarget = "InstallFailure: 音频驱动位置已有同名文件，安装已停止。请交由管理员检查。";

TEST(InstallerCheckExistingTargetTest, LooksAtTheChainAndTheTarget) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> prepare;
    std::string expected;  // "true", "false" or the error
  } cases[] = {
      {"nothing under /Library", [](auto&) {}, "false"},
      {"chain without target", [](auto& r) { fs::create_directories(r / "Library/Audio/Plug-Ins/HAL"); }, "false"},
      {"driver directory present",
       [](auto& r) { testing::writeFile(r / "Library/Audio/Plug-Ins/HAL/TorvexV2ch.driver/Contents/x", "x"); },
       "true"},
      {"empty directory at the target",
       [](auto& r) { fs::create_directories(r / "Library/Audio/Plug-Ins/HAL/TorvexV2ch.driver"); }, "true"},
      {"regular file at the target",
       [](auto& r) { testing::writeFile(r / "Library/Audio/Plug-Ins/HAL/TorvexV2ch.driver", ""); }, kFileAtTarget},
      {"named pipe at the target",
       [](auto& r) {
         fs::create_directories(r / "Library/Audio/Plug-Ins/HAL");
         ::mkfifo((r / "Library/Audio/Plug-Ins/HAL/TorvexV2ch.driver").c_str(), 0600);
       },
       kFileAtTarget},
      {"dangling link at the target",
       [](auto& r) {
         fs::create_directories(r / "Library/Audio/Plug-Ins/HAL");
         fs::create_symlink("/nowhere", r / "Library/Audio/Plug-Ins/HAL/TorvexV2ch.driver");
       },
       kLinkInTheWay},
      {"a file in the chain is not a link: passed over",
       [](auto& r) { testing::writeFile(r / "Library/Audio", ""); }, "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    RecordingPlatform platform(root.path());
    c.prepare(root.path());
    bool present = false;
    std::string outcome = outcomeOf([&] { present = checkExistingTarget(platform); });
    if (outcome == "ok") outcome = present ? "true" : "false";
    EXPECT_EQ(outcome, c.expected);
  }
}

TEST(InstallerCheckExistingTargetTest, RefusesALinkAtEveryPathOfTheChain) {
  const std::vector<std::string> paths{"Library", "Library/Audio", "Library/Audio/Plug-Ins",
                                       "Library/Audio/Plug-Ins/HAL", "Library/Audio/Plug-Ins/HAL/TorvexV2ch.driver"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    testing::TempDir root;
    RecordingPlatform platform(root.path());
    // The link leads to a real directory with a correct layout below it: the link alone is the fault.
    fs::create_directories(root / "elsewhere/Audio/Plug-Ins/HAL/TorvexV2ch.driver");
    fs::create_directories((root.path() / path).parent_path());
    fs::create_directory_symlink(root / "elsewhere", root.path() / path);
    EXPECT_EQ(outcomeOf([&] { checkExistingTarget(platform); }), kLinkInTheWay);
  }
}

TEST(InstallerShellQuoteTest, SingleQuotesWithEscapedQuotes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"/Library/Audio", "'/Library/Audio'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"a \"b\" $c `d` \\e", "'a \"b\" $c `d` \\e'"},
  };
  for (const auto& [value, quoted] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(shellQuote(value), quoted);
  }
}

TEST(InstallerShellQuoteTest, ReachesARealShellUnchanged) {
  LinuxPlatform platform;
  for (const std::string value : {"it's", "a b  c", "$HOME `id` $(id)", "back\\slash \"double\"", "line\nbreak",
                                  "'", "=anchor \"X\""}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(run(platform, "/bin/sh", {"-c", "printf '[%s]' " + shellQuote(value)}), "[" + value + "]");
  }
}

const std::map<std::string, std::string> kManifest{
    {"Contents/Info.plist", std::string(64, '1')},
    {"Contents/MacOS/TorvexV2ch", std::string(64, '2')},
    {"Contents/Resources/CHANGELOG.md", std::string(64, '3')},
    {"Contents/Resources/LICENSE", std::string(64, '4')},
    {"Contents/Resources/README.md", std::string(64, '5')},
    {"Contents/Resources/TorvexV2ch.icns", std::string(64, '6')},
    {"Contents/Resources/VERSION", std::string(64, '7')},
    {"Contents/_CodeSignature/CodeResources", std::string(64, '8')},
};

const char* const kExpectedScript = R"SCRIPT(set -eu
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
umask 077
fail() { echo 'FENNIC_LORROW_DRIVER_CHECK_FAILED' >&2; exit 1; }
[ "$(/usr/bin/id -u)" = 0 ] || fail
[ "$(/usr/bin/uname -m)" = arm64 ] || fail
major=$(/usr/bin/sw_vers -productVersion | /usr/bin/cut -d . -f 1)
[ "$major" -ge 14 ] || fail
for directory in /Library /Library/Audio /Library/Audio/Plug-Ins /Library/Audio/Plug-Ins/HAL; do
    [ ! -L "$directory" ] || fail
    if [ ! -e "$directory" ]; then /bin/mkdir -m 755 "$directory"; fi
    [ -d "$directory" ] || fail
    [ "$(/usr/bin/stat -f %u "$directory")" = 0 ] || fail
    mode=$(/usr/bin/stat -f %Lp "$directory")
    [ "$((0$mode & 022))" = 0 ] || fail
done
target='/Library/Audio/Plug-Ins/HAL/TorvexV2ch.driver'
[ ! -L "$target" ] || fail
if [ -e "$target" ]; then
    [ -d "$target" ] || fail
    echo FENNIC_LORROW_DRIVER_PRESENT
    exit 0
fi
lock=/Library/Audio/Plug-Ins/HAL/.olvane-fennic-lorrow-install.lock
/bin/mkdir -m 700 "$lock" || fail
temporary=''
cleanup() {
    if [ -n "$temporary" ]; then /bin/rm -rf -- "$temporary"; fi
    /bin/rmdir "$lock"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 131' QUIT
trap 'exit 141' PIPE
trap 'exit 143' TERM
temporary=$(/usr/bin/mktemp -d /Library/Audio/Plug-Ins/HAL/.olvane-fennic-lorrow.XXXXXXXX)
snapshot="$temporary/TorvexV2ch.driver"
/usr/bin/ditto --norsrc --noextattr --noqtn --noacl '/Applications/Fennic'\''s $HOME Installer.app/Contents/Resources/TorvexV2ch.driver' "$snapshot"
[ -d "$snapshot" ] && [ ! -L "$snapshot" ] || fail
[ -z "$(/usr/bin/find "$snapshot" ! -type d ! -type f -print)" ] || fail
count=$(/usr/bin/find "$snapshot" -type f | /usr/bin/wc -l | /usr/bin/tr -d ' ')
[ "$count" = 8 ] || fail
[ "$(/usr/bin/shasum -a 256 "$snapshot/Contents/Info.plist" | /usr/bin/cut -d ' ' -f 1)" = '1111111111111111111111111111111111111111111111111111111111111111' ] || fail
[ "$(/usr/bin/shasum -a 256 "$snapshot/Contents/MacOS/TorvexV2ch" | /usr/bin/cut -d ' ' -f 1)" = '2222222222222222222222222222222222222222222222222222222222222222' ] || fail
[ "$(/usr/bin/shasum -a 256 "$snapshot/Contents/Resources/CHANGELOG.md" | /usr/bin/cut -d ' ' -f 1)" = '3333333333333333333333333333333333333333333333333333333333333333' ] || fail
[ "$(/usr/bin/shasum -a 256 "$snapshot/Contents/Resources/LICENSE" | /usr/bin/cut -d ' ' -f 1)" = '4444444444444444444444444444444444444444444444444444444444444444' ] || fail
[ "$(/usr/bin/shasum -a 256 "$snapshot/Contents/Resources/README.md" | /usr/bin/cut -d ' ' -f 1)" = '5555555555555555555555555555555555555555555555555555555555555555' ] || fail
[ "$(/usr/bin/shasum -a 256 "$snapshot/Contents/Resources/TorvexV2ch.icns" | /usr/bin/cut -d ' ' -f 1)" = '6666666666666666666666666666666666666666666666666666666666666666' ] || fail
[ "$(/usr/bin/shasum -a 256 "$snapshot/Contents/Resources/VERSION" | /usr/bin/cut -d ' ' -f 1)" = '7777777777777777777777777777777777777777777777777777777777777777' ] || fail
[ "$(/usr/bin/shasum -a 256 "$snapshot/Contents/_CodeSignature/CodeResources" | /usr/bin/cut -d ' ' -f 1)" = '8888888888888888888888888888888888888888888888888888888888888888' ] || fail
/usr/bin/codesign --verify --deep --strict --test-requirement '=anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = "ABCDE12345" and identifier "com.example.driver"' "$snapshot" || fail
/usr/sbin/chown -R root:wheel "$snapshot"
/usr/bin/find "$snapshot" -type d -exec /bin/chmod 755 {} +
/usr/bin/find "$snapshot" -type f -exec /bin/chmod 644 {} +
/bin/chmod 755 "$snapshot/Contents/MacOS/TorvexV2ch"
[ ! -L "$target" ] || fail
if [ -e "$target" ]; then
    [ -d "$target" ] || fail
    echo FENNIC_LORROW_DRIVER_PRESENT
    exit 0
fi
copy=$(/usr/bin/stat -f %d:%i "$snapshot")
/bin/mv -h -n "$snapshot" "$target"
if [ ! -L "$target" ] && [ -d "$target" ] && [ "$(/usr/bin/stat -f %d:%i "$target")" = "$copy" ]; then
    echo FENNIC_LORROW_DRIVER_INSTALLED
    exit 0
fi
[ ! -L "$target" ] && [ -d "$target" ] || fail
landed="$target/TorvexV2ch.driver"
if [ ! -e "$snapshot" ]; then
    [ ! -L "$landed" ] && [ "$(/usr/bin/stat -f %d:%i "$landed")" = "$copy" ] || fail
    /bin/mv -n "$landed" "$snapshot"
    [ ! -e "$landed" ] || fail
fi
echo FENNIC_LORROW_DRIVER_PRESENT)SCRIPT";

TEST(InstallerInstallCommandTest, IsTheWholeScriptByteForByte) {
  const std::string script =
      installCommand("/Applications/Fennic's $HOME Installer.app/Contents/Resources/TorvexV2ch.driver", kManifest,
                     requirementText("ABCDE12345", "com.example.driver"));
  EXPECT_EQ(script, kExpectedScript);
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 76);
}

TEST(InstallerInstallCommandTest, UsesTheBuildManifestAndRequirement) {
  const fs::path source = "/Applications/FennicLorrowDriverInstaller.app/Contents/Resources/TorvexV2ch.driver";
  const std::string script = installCommand(source);
  EXPECT_EQ(script, installCommand(source, BuildManifest::files, signatureRequirement()));
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 76);
  for (const auto& [path, digest] : BuildManifest::files) {
    SCOPED_TRACE(path);
    EXPECT_NE(script.find("\"$snapshot/" + path + "\" | /usr/bin/cut -d ' ' -f 1)\" = '" + digest + "' ] || fail\n"),
              std::string::npos);
  }
}

TEST(InstallerInstallCommandTest, OrdersDigestLinesByCodePoint) {
  const std::map<std::string, std::string> manifest{{"b", "2"}, {"_", "3"}, {"B", "1"}, {"\u00e9", "4"}};
  const std::string script = installCommand("/p", manifest, "=r");
  const auto at = [&](const std::string& path) { return script.find("\"$snapshot/" + path + "\""); };
  EXPECT_LT(at("B"), at("_"));
  EXPECT_LT(at("_"), at("b"));
  EXPECT_LT(at("b"), at("\u00e9"));
  EXPECT_NE(script.find("[ \"$count\" = 4 ] || fail\n"), std::string::npos);
}

}  // namespace
}  // namespace fennic
