// The interactive flow and the entry point, against the recording platform: which alerts appear, in
// which order, with which texts and buttons, and whether the root script ran.
#include <gtest/gtest.h>

#include <sstream>

#include "installer/src/BuildManifest.h"
#include "installer/src/InstallScript.h"
#include "installer/src/Installer.h"
#include "installer/src/InteractiveInstall.h"
#include "installer/src/PayloadValidation.h"
#include "tests/installer/RecordingPlatform.h"

namespace fennic {
namespace {

namespace fs = std::filesystem;
using testing::alertLine;
using testing::RecordingPlatform;

TEST(InstallerAlertsTest, TextsAndButtons) {
  struct Case {
    Alert alert;
    std::string title, message;
    std::vector<std::string> buttons;
  } cases[] = {
      {failureAlert("原因。"), "未能安装语音驱动", "原因。", {"好"}},
      {alreadyPresentAlert(), "已存在语音驱动",
       "现有 TorvexV 2ch 驱动已保留，无需重复安装。如仍无法使用，请按照配置说明检查音频设备。", {"好"}},
      {confirmationAlert(), "安装语音驱动",
       "将安装 TorvexV 2ch，供Olvane Fennic Lorrow连接豆包输入法。需要 Mac 管理员授权。安装后请保存工作并重新启动 Mac。",
       {"安装", "取消"}},
      {installedAlert(), "语音驱动已安装",
       "请先保存正在进行的工作，然后重新启动 Mac。重新启动后，在豆包输入法中选择 TorvexV 2ch。", {"好"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(c.alert, (Alert{c.title, c.message, c.buttons}));
  }
}

TEST(InstallerAppleScriptTest, EscapesBackslashesBeforeQuotes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a\\b", "a\\\\b"},
      {"\"", "\\\""},
      {"\\\"", "\\\\\\\""},
      {"'\\''", "'\\\\''"},
      {"line\nbreak", "line\nbreak"},
  };
  for (const auto& [script, escaped] : cases) {
    SCOPED_TRACE(script);
    EXPECT_EQ(appleScriptEscaped(script), escaped);
  }
  EXPECT_EQ(appleScriptSource("echo \"hi\""), "do shell script \"echo \\\"hi\\\"\" with administrator privileges");
}

// What AppleScript makes of the string literal in `source` (do shell script "..." with ...).
std::string appleScriptStringLiteral(const std::string& source) {
  const std::string prefix = "do shell script \"", suffix = "\" with administrator privileges";
  EXPECT_EQ(source.rfind(prefix, 0), 0u);
  EXPECT_TRUE(source.size() >= suffix.size() && source.ends_with(suffix));
  const std::string body = source.substr(prefix.size(), source.size() - prefix.size() - suffix.size());
  std::string text;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '"') ADD_FAILURE() << "unescaped quote at " << i;
    if (body[i] != '\\') {
      text += body[i];
      continue;
    }
    const char next = body.at(++i);
    text += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
  }
  return text;
}

TEST(InstallerAppleScriptTest, TheShellGetsTheScriptUnchanged) {
  const std::string cases[] = {
      installCommand("/Users/o'neil/Downloads/FennicLorrowDriverInstaller.app/Contents/Resources/TorvexV2ch.driver"),
      "printf 'a\\nb\\t\"c\"\\\\'",
  };
  for (const std::string& script : cases) {
    SCOPED_TRACE(script);
    EXPECT_EQ(appleScriptStringLiteral(appleScriptSource(script)), script);
  }
}

const std::string kUname = "run /usr/bin/uname -m";
const std::string kCodesign = "run /usr/bin/codesign --verify --deep --strict --test-requirement " +
                              signatureRequirement() + " " + testing::kFakePayload.string();
const std::string kConfirm = alertLine(confirmationAlert());
const std::string kPresent = alertLine(alreadyPresentAlert());
const std::string kInstalled = alertLine(installedAlert());
std::string failure(const std::string& message) { return alertLine(failureAlert(message)); }

const fs::path kHal = "Library/Audio/Plug-Ins/HAL";

// A machine that passes every check: macOS 14 on arm64, the intact payload in the bundle's resources,
// nothing installed yet.
class InstallerFlowTest : public ::testing::Test {
 protected:
  InstallerFlowTest() : platform(root.path()) { testing::copyPayload(platform.host(testing::kFakePayload)); }
  testing::TempDir root;
  RecordingPlatform platform;
};

TEST_F(InstallerFlowTest, FromChecksToTheFinalAlert) {
  using Setup = std::function<void(RecordingPlatform&, const fs::path& root)>;
  struct Case {
    const char* name;
    Setup setup;
    std::vector<std::string> log;
  } cases[] = {
      {"macOS 13", [](auto& p, auto&) { p.osMajorVersion = 13; },
       {failure("此安装包需要 Apple 芯片 Mac 和 macOS 14 或更新版本。")}},
      {"bundle without resources", [](auto& p, auto&) { p.resources.reset(); },
       {kUname, failure("安装包不完整，请重新下载。")}},
      {"payload missing: the platform's words",
       [](auto& p, auto&) { fs::remove_all(p.host(testing::kFakePayload)); },
       {kUname, failure("No such file or directory")}},
      {"payload tampered",
       [](auto& p, auto&) { testing::writeFile(p.host(testing::kFakePayload) / "Contents/.hidden", ""); },
       {kUname, failure("安装文件的校验值不符，请重新下载完整安装包。")}},
      {"signature refused", [](auto& p, auto&) { p.programs["/usr/bin/codesign"] = {1, ""}; },
       {kUname, kCodesign, failure("安装文件未通过完整性检查。请重新下载完整安装包。")}},
      {"link in the directory chain",
       [](auto&, auto& r) {
         fs::create_directories(r / "elsewhere");
         fs::create_directories(r / "Library");
         fs::create_directory_symlink(r / "elsewhere", r / "Library/Audio");
       },
       {kUname, kCodesign, failure("音频驱动目录使用了符号链接。为避免修改错误的位置，安装已停止。")}},
      {"file at the target", [](auto&, auto& r) { testing::writeFile(r / kHal / "TorvexV2ch.driver", ""); },
       {kUname, kCodesign, failure("音频驱动位置已有同名文件，安装已停止。请交由管理员检查。")}},
      {"driver already installed", [](auto&, auto& r) { fs::create_directories(r / kHal / "TorvexV2ch.driver"); },
       {kUname, kCodesign, kPresent}},
      {"confirmation: second button", [](auto& p, auto&) { p.responses = {kSecondButtonResponse}; },
       {kUname, kCodesign, kConfirm}},
      {"confirmation: no button at all", [](auto& p, auto&) { p.responses = {kNoAnswer}; },
       {kUname, kCodesign, kConfirm}},
      {"authorisation cancelled", [](auto& p, auto&) { p.privileged = {PrivilegedResult::cancelled, {}}; },
       {kUname, kCodesign, kConfirm, "privileged"}},
      {"authorisation cannot start", [](auto& p, auto&) { p.privileged = {PrivilegedResult::unavailable, {}}; },
       {kUname, kCodesign, kConfirm, "privileged", failure("无法启动安装授权。请稍后重新打开安装助手。")}},
      {"script failed a check", [](auto& p, auto&) { p.privileged = {PrivilegedResult::failed, {}}; },
       {kUname, kCodesign, kConfirm, "privileged",
        failure("驱动安装未完成。现有驱动不会被替换；请检查管理员授权或请管理员检查音频驱动目录，然后重试。")}},
      {"installed", [](auto&, auto&) {}, {kUname, kCodesign, kConfirm, "privileged", kInstalled}},
      {"driver appeared before the script looked",
       [](auto& p, auto&) { p.privileged = {PrivilegedResult::completed, "FENNIC_LORROW_DRIVER_PRESENT\n"}; },
       {kUname, kCodesign, kConfirm, "privileged", kPresent}},
      {"both markers: present wins",
       [](auto& p, auto&) {
         p.privileged = {PrivilegedResult::completed, "FENNIC_LORROW_DRIVER_INSTALLED\nFENNIC_LORROW_DRIVER_PRESENT"};
       },
       {kUname, kCodesign, kConfirm, "privileged", kPresent}},
      {"output without a marker", [](auto& p, auto&) { p.privileged = {PrivilegedResult::completed, "done\n"}; },
       {kUname, kCodesign, kConfirm, "privileged", failure("未能确认安装结果，请按配置说明检查驱动。")}},
      {"no output text", [](auto& p, auto&) { p.privileged = {PrivilegedResult::completed, std::nullopt}; },
       {kUname, kCodesign, kConfirm, "privileged", failure("未能确认安装结果，请按配置说明检查驱动。")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir fresh;
    RecordingPlatform machine(fresh.path());
    testing::copyPayload(machine.host(testing::kFakePayload));
    c.setup(machine, fresh.path());
    installInteractively(machine);
    EXPECT_EQ(machine.log, c.log);
    for (const std::string& script : machine.privilegedScripts) EXPECT_EQ(script, installCommand(testing::kFakePayload));
  }
}

struct MainRun {
  int status;
  std::string out, err;
};

MainRun runMain(RecordingPlatform& platform, const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  const int status = Installer::main(arguments, platform, out, err);
  return {status, out.str(), err.str()};
}

TEST_F(InstallerFlowTest, CommandLineReportsAndScript) {
  const std::string valid = "DRIVER_PAYLOAD_VALID team=" + BuildManifest::teamIdentifier + " architecture=arm64 files=8\n";
  const std::string script = installCommand(testing::kFakePayload) + "\n";
  const auto linkInChain = [](const fs::path& r) {
    fs::create_directories(r / "elsewhere");
    fs::create_directories(r / "Library");
    fs::create_directory_symlink(r / "elsewhere", r / "Library/Audio");
  };
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::function<void(RecordingPlatform&, const fs::path&)> setup;
    MainRun expected;
  } cases[] = {
      {"validate, nothing installed", {"--validate-only"}, [](auto&, auto&) {}, {0, valid + "DRIVER_NOT_INSTALLED\n", ""}},
      {"validate, driver present", {"-psn_0_1", "--validate-only"},
       [](auto&, auto& r) { fs::create_directories(r / kHal / "TorvexV2ch.driver"); },
       {0, valid + "EXISTING_DRIVER_PRESERVED\n", ""}},
      {"validate, link in the chain", {"--validate-only"}, [&](auto&, auto& r) { linkInChain(r); },
       {1, valid, "音频驱动目录使用了符号链接。为避免修改错误的位置，安装已停止。\n"}},
      {"validate, invalid payload", {"--validate-only"},
       [](auto& p, auto&) { testing::writeFile(p.host(testing::kFakePayload) / ".DS_Store", ""); },
       {1, "", "安装文件的校验值不符，请重新下载完整安装包。\n"}},
      {"validate, platform error in its own words", {"--validate-only"},
       [](auto& p, auto&) { p.programs.erase("/usr/bin/codesign"); }, {1, "", "No such file or directory\n"}},
      {"validate, wrong machine", {"--validate-only"}, [](auto& p, auto&) { p.osMajorVersion = 0; },
       {1, "", "此安装包需要 Apple 芯片 Mac 和 macOS 14 或更新版本。\n"}},
      {"print the script: the target is not examined", {"--print-install-script"},
       [&](auto&, auto& r) { linkInChain(r); }, {0, script, ""}},
      {"both options: only the script", {"--validate-only", "--print-install-script"}, [](auto&, auto&) {},
       {0, script, ""}},
      {"print the script, invalid payload", {"--print-install-script"},
       [](auto& p, auto&) { p.programs["/usr/bin/codesign"] = {1, ""}; },
       {1, "", "安装文件未通过完整性检查。请重新下载完整安装包。\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir fresh;
    RecordingPlatform machine(fresh.path());
    testing::copyPayload(machine.host(testing::kFakePayload));
    c.setup(machine, fresh.path());
    const MainRun run = runMain(machine, c.arguments);
    EXPECT_EQ(run.status, c.expected.status);
    EXPECT_EQ(run.out, c.expected.out);
    EXPECT_EQ(run.err, c.expected.err);
    for (const std::string& line : machine.log) EXPECT_EQ(line.rfind("run ", 0), 0u) << line;  // no alert, no privilege
  }
}

TEST_F(InstallerFlowTest, AnythingElseStartsTheGraphicalMode) {
  const std::vector<std::string> argumentLists[] = {
      {}, {"--Validate-Only"}, {"--validate-only=1"}, {"--PRINT-INSTALL-SCRIPT"}, {"validate-only", "-v"}};
  for (const auto& arguments : argumentLists) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    testing::TempDir fresh;
    RecordingPlatform machine(fresh.path());
    testing::copyPayload(machine.host(testing::kFakePayload));
    machine.responses = {kSecondButtonResponse};
    const MainRun run = runMain(machine, arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(machine.log, (std::vector<std::string>{"activate", kUname, kCodesign, kConfirm}));
  }
}

TEST_F(InstallerFlowTest, AGraphicalRunEndingInFailureStillExitsZero) {
  platform.osMajorVersion = 13;
  const MainRun run = runMain(platform, {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(platform.log,
            (std::vector<std::string>{"activate", failure("此安装包需要 Apple 芯片 Mac 和 macOS 14 或更新版本。")}));
}

}  // namespace
}  // namespace fennic
