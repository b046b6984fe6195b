// The installer's configure step: CMake lists the payload, refuses files outside the manifest and
// writes the digests of the eight files into the generated manifest, wherever the payload lies.
#include <gtest/gtest.h>

#include "installer/src/LinuxPlatform.h"
#include "tests/installer/RecordingPlatform.h"

namespace fennic {
namespace {

namespace fs = std::filesystem;

struct Configured {
  int status;
  std::string output;
  std::string manifest;  // the generated BuildManifest.cc, empty when none was written
};

Configured configure(const fs::path& payload, const fs::path& build) {
  LinuxPlatform platform;
  const ProcessResult result =
      platform.runProcess(INSTALLER_CMAKE, {"-S", INSTALLER_SETTINGS_PROJECT, "-B", build.string(),
                                            "-DFENNIC_INSTALLER_SOURCE_DIR=" INSTALLER_SOURCE_DIR,
                                            "-DFENNIC_INSTALLER_PAYLOAD=" + payload.string()});
  const fs::path manifest = build / "installer/generated/BuildManifest.cc";
  return {result.status, result.output, fs::exists(manifest) ? testing::readFile(manifest) : ""};
}

TEST(InstallerBuildSettingsTest, PayloadPathsAreTakenLiterally) {
  // Each folder name holds characters that a file pattern would read as wildcards.
  const char* folders[] = {"plain", "x[1]", "a*b", "what?", "[]"};
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    testing::TempDir dir;
    const fs::path payload = dir / folder / "TorvexV2ch.driver";
    testing::copyPayload(payload);
    // A sibling that the pattern "x[1]" would match instead of the real folder.
    testing::copyPayload(dir / "x1/TorvexV2ch.driver");

    const Configured intact = configure(payload, dir / "build-intact");
    EXPECT_EQ(intact.output.find("The driver payload"), std::string::npos) << intact.output;
    EXPECT_NE(intact.manifest.find("{\"Contents/_CodeSignature/CodeResources\", \""), std::string::npos);

    testing::writeFile(payload / "Contents/Resources/.DS_Store", "");
    const Configured extra = configure(payload, dir / "build-extra");
    EXPECT_NE(extra.status, 0);
    // CMake wraps the message: the list of files follows on the next line.
    const std::size_t refusal = extra.output.find("The driver payload holds files outside the manifest:");
    ASSERT_NE(refusal, std::string::npos) << extra.output;
    const std::size_t end = extra.output.find("\n\n", refusal);
    EXPECT_EQ(extra.output.substr(refusal, end - refusal),
              "The driver payload holds files outside the manifest:\n  Contents/Resources/.DS_Store");
  }
}

}  // namespace
}  // namespace fennic
