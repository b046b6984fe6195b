// The machine check, the payload location and the payload proof: `run` against real child processes,
// validatePlatform against scripted answers, validatePayload on real directory trees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "installer/src/BuildManifest.h"
#include "installer/src/InstallFailure.h"
#include "installer/src/LinuxPlatform.h"
#include "installer/src/PayloadValidation.h"
#include "port/Sha256.h"
#include "tests/installer/RecordingPlatform.h"
#include "tests/testing/TempDir.h"

namespace fennic {
namespace {

namespace fs = std::filesystem;
using testing::outcomeOf;
using testing::RecordingPlatform;

const std::string kIntegrity = "InstallFailure: 安装文件未通过完整性检查。请重新下载完整安装包。";
const std::string kUnsupportedPlatform = "InstallFailure: 此安装包需要 Apple 芯片 Mac 和 macOS 14 或更新版本。";
const std::string kInvalid = "InstallFailure: 安装文件无效，请重新下载完整安装包。";
const std::string kUnsupportedType = "InstallFailure: 安装文件包含不支持的文件类型，请重新下载。";
const std::string kDigestMismatch = "InstallFailure: 安装文件的校验值不符，请重新下载完整安装包。";
const std::string kNoSuchFile = "system_error 2: No such file or directory";

TEST(InstallerRunTest, ReturnsJoinedOutputDecodedAndTrimmed) {
  struct Case {
    const char* name;
    std::string executable;
    std::vector<std::string> arguments;
    std::string expected;
  } cases[] = {
      {"line break trimmed", "/bin/echo", {"arm64"}, "arm64"},
      {"standard error joins standard output in order", "/bin/sh", {"-c", "echo out; echo err >&2; echo end"},
       "out\nerr\nend"},
      {"Unicode white space trimmed, inner kept", "/usr/bin/printf", {"\\t\u3000 a \u00a0b\\r\\n\\n"},
       "a \u00a0b"},
      {"invalid UTF-8 replaced", "/usr/bin/printf", {"x\\377y\\344\\270"}, "x\ufffdy\ufffd"},
      {"no output", "/bin/true", {}, ""},
  };
  LinuxPlatform platform;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(platform, c.executable, c.arguments), c.expected);
  }
}

TEST(InstallerRunTest, ReadsOutputLargerThanThePipeBeforeWaiting) {
  LinuxPlatform platform;
  const std::string output = run(platform, "/usr/bin/head", {"-c", "300000", "/dev/zero"});
  EXPECT_EQ(output, std::string(300000, '\0'));
}

TEST(InstallerRunTest, FailuresOfTheChild) {
  testing::TempDir dir;
  const fs::path notExecutable = dir / "data.txt";
  testing::writeFile(notExecutable, "#!/bin/sh\n");
  ::chmod(notExecutable.c_str(), 0644);
  struct Case {
    const char* name;
    std::string executable;
    std::vector<std::string> arguments;
    std::string expected;
  } cases[] = {
      {"non-zero status", "/bin/false", {}, kIntegrity},
      {"output dropped with a non-zero status", "/bin/sh", {"-c", "echo partial; exit 3"}, kIntegrity},
      {"ended by a signal", "/bin/sh", {"-c", "kill -TERM $$"}, kIntegrity},
      {"program missing", "/nonexistent/uname", {}, kNoSuchFile},
      {"not executable", notExecutable.string(), {}, "system_error 13: Permission denied"},
  };
  LinuxPlatform platform;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcomeOf([&] { run(platform, c.executable, c.arguments); }), c.expected);
  }
}

TEST(InstallerValidatePlatformTest, RequiresMacOS14OnArm64) {
  struct Case {
    const char* name;
    int major;
    std::optional<ProcessResult> uname;  // nothing: uname cannot be started
    std::string expected;
    bool unameRuns;
  } cases[] = {
      {"macOS 14 on arm64", 14, ProcessResult{0, "arm64\n"}, "ok", true},
      {"later macOS, output with spaces", 26, ProcessResult{0, "  arm64 \n"}, "ok", true},
      {"macOS 13: machine not examined", 13, ProcessResult{0, "arm64\n"}, kUnsupportedPlatform, false},
      {"unknown version (not macOS)", 0, ProcessResult{0, "arm64\n"}, kUnsupportedPlatform, false},
      {"Intel Mac", 14, ProcessResult{0, "x86_64\n"}, kUnsupportedPlatform, true},
      {"output differing otherwise", 14, ProcessResult{0, "arm64e\n"}, kUnsupportedPlatform, true},
      {"uname failing", 14, ProcessResult{1, "arm64\n"}, kIntegrity, true},
      {"uname missing", 14, std::nullopt, kNoSuchFile, true},
  };
  testing::TempDir root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPlatform platform(root.path());
    platform.osMajorVersion = c.major;
    platform.programs.erase("/usr/bin/uname");
    if (c.uname) platform.programs["/usr/bin/uname"] = *c.uname;
    EXPECT_EQ(outcomeOf([&] { validatePlatform(platform); }), c.expected);
    EXPECT_EQ(platform.log, c.unameRuns ? std::vector<std::string>{"run /usr/bin/uname -m"} : std::vector<std::string>{});
  }
}

TEST(InstallerPayloadUrlTest, IsTheDriverInTheBundleResources) {
  testing::TempDir root;
  RecordingPlatform platform(root.path());
  platform.resources = "/Volumes/Installer/FennicLorrowDriverInstaller.app/Contents/Resources";
  EXPECT_EQ(payloadURL(platform),
            "/Volumes/Installer/FennicLorrowDriverInstaller.app/Contents/Resources/TorvexV2ch.driver");
  platform.resources.reset();
  EXPECT_EQ(outcomeOf([&] { payloadURL(platform); }), "InstallFailure: 安装包不完整，请重新下载。");
}

TEST(InstallerBuildManifestTest, HoldsTheDigestsOfTheCarriedPayload) {
  const std::vector<std::string> expectedPaths{
      "Contents/Info.plist",
      "Contents/MacOS/TorvexV2ch",
      "Contents/Resources/CHANGELOG.md",
      "Contents/Resources/LICENSE",
      "Contents/Resources/README.md",
      "Contents/Resources/TorvexV2ch.icns",
      "Contents/Resources/VERSION",
      "Contents/_CodeSignature/CodeResources",
  };
  std::vector<std::string> paths;
  for (const auto& [path, digest] : BuildManifest::files) {
    SCOPED_TRACE(path);
    paths.push_back(path);
    EXPECT_EQ(digest, vocora::port::sha256Hex(testing::readFile(testing::payloadSource() / path)));
  }
  EXPECT_EQ(paths, expectedPaths);
  EXPECT_EQ(BuildManifest::teamIdentifier.size(), 10u);
}

TEST(InstallerSignatureRequirementTest, NamesTeamAndIdentifier) {
  EXPECT_EQ(requirementText("ABCDE12345", "com.example.driver"),
            "=anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
            "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \"ABCDE12345\" and "
            "identifier \"com.example.driver\"");
  EXPECT_EQ(signatureRequirement(),
            requirementText(BuildManifest::teamIdentifier, BuildManifest::driverSigningIdentifier));
  EXPECT_EQ(&signatureRequirement(), &signatureRequirement());
}

// A copy of the carried payload at the fake bundle's resources, in a fresh directory per test.
class InstallerPayloadTreeTest : public ::testing::Test {
 protected:
  InstallerPayloadTreeTest() : platform(root.path()), payload(platform.host(testing::kFakePayload)) {
    testing::copyPayload(payload);
  }

  std::string codesignLine() const {
    return "run /usr/bin/codesign --verify --deep --strict --test-requirement " + signatureRequirement() + " " +
           testing::kFakePayload.string();
  }

  testing::TempDir root;
  RecordingPlatform platform;
  fs::path payload;  // its real path
};

TEST_F(InstallerPayloadTreeTest, ChecksKindsThenDigestsThenSignature) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& payload, const fs::path& outside)> change;
    std::string expected;
    bool codesignRuns;
  } cases[] = {
      {"intact", [](auto&, auto&) {}, "ok", true},
      {"added empty directory", [](auto& p, auto&) { fs::create_directories(p / "Contents/Extras/More"); }, "ok",
       true},
      {"hidden file at the top", [](auto& p, auto&) { testing::writeFile(p / ".DS_Store", ""); }, kDigestMismatch,
       false},
      {"hidden file deep inside",
       [](auto& p, auto&) { testing::writeFile(p / "Contents/Resources/._VERSION", "x"); }, kDigestMismatch, false},
      {"extra file", [](auto& p, auto&) { testing::writeFile(p / "Contents/MacOS/helper", "x"); }, kDigestMismatch,
       false},
      {"missing file", [](auto& p, auto&) { fs::remove(p / "Contents/Resources/LICENSE"); }, kDigestMismatch,
       false},
      {"changed file",
       [](auto& p, auto&) {
         std::ofstream(p / "Contents/Resources/VERSION", std::ios::app) << "tampered\n";
       },
       kDigestMismatch, false},
      {"link to a correct copy of a manifest file",
       [](auto& p, auto& outside) {
         fs::copy_file(p / "Contents/Resources/VERSION", outside / "VERSION");
         fs::remove(p / "Contents/Resources/VERSION");
         fs::create_symlink(outside / "VERSION", p / "Contents/Resources/VERSION");
       },
       kUnsupportedType, false},
      {"link to a directory",
       [](auto& p, auto&) { fs::create_directory_symlink("..", p / "Contents/Resources/Parent"); },
       kUnsupportedType, false},
      {"named pipe", [](auto& p, auto&) { ::mkfifo((p / "Contents/fifo").c_str(), 0600); }, kUnsupportedType,
       false},
      {"payload is a link to a correct bundle",
       [](auto& p, auto& outside) {
         fs::rename(p, outside / "TorvexV2ch.driver");
         fs::create_directory_symlink(outside / "TorvexV2ch.driver", p);
       },
       kInvalid, false},
      {"payload is a file",
       [](auto& p, auto&) {
         fs::remove_all(p);
         testing::writeFile(p, "");
       },
       kInvalid, false},
      {"payload missing", [](auto& p, auto&) { fs::remove_all(p); }, kNoSuchFile, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir fresh;
    RecordingPlatform tree(fresh.path());
    const fs::path copy = tree.host(testing::kFakePayload);
    testing::copyPayload(copy);
    testing::TempDir outside;
    c.change(copy, outside.path());
    EXPECT_EQ(outcomeOf([&] { validatePayload(tree, testing::kFakePayload); }), c.expected);
    EXPECT_EQ(tree.log, c.codesignRuns ? std::vector<std::string>{codesignLine()} : std::vector<std::string>{});
  }
}

TEST_F(InstallerPayloadTreeTest, SignatureCheckComesLast) {
  platform.programs["/usr/bin/codesign"] = {1, "TorvexV2ch.driver: invalid signature\n"};
  EXPECT_EQ(outcomeOf([&] { validatePayload(platform, testing::kFakePayload); }), kIntegrity);
  platform.programs.erase("/usr/bin/codesign");
  EXPECT_EQ(outcomeOf([&] { validatePayload(platform, testing::kFakePayload); }), kNoSuchFile);
  EXPECT_EQ(platform.log, (std::vector<std::string>{codesignLine(), codesignLine()}));
}

TEST_F(InstallerPayloadTreeTest, DigestsAreComparedAsText) {
  std::map<std::string, std::string> upperCase = BuildManifest::files;
  for (char& c : upperCase.at("Contents/Resources/VERSION")) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(outcomeOf([&] { validatePayload(platform, testing::kFakePayload, upperCase, "=requirement"); }),
            kDigestMismatch);
  EXPECT_EQ(outcomeOf([&] { validatePayload(platform, testing::kFakePayload, BuildManifest::files, "=requirement"); }),
            "ok");
}

TEST_F(InstallerPayloadTreeTest, AcceptsTheLocationWrittenAsADirectory) {
  EXPECT_EQ(outcomeOf([&] { validatePayload(platform, testing::kFakePayload.string() + "/"); }), "ok");
  EXPECT_EQ(platform.log, std::vector<std::string>{codesignLine()});
}

}  // namespace
}  // namespace fennic
