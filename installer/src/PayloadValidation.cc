#include "installer/src/PayloadValidation.h"

#include <cstdio>
#include <stdexcept>

#include "installer/src/BuildManifest.h"
#include "installer/src/InstallFailure.h"
#include "installer/src/Text.h"
#include "port/Sha256.h"

namespace fennic {
namespace {

constexpr const char* kIntegrityCheckFailed = "安装文件未通过完整性检查。请重新下载完整安装包。";
constexpr const char* kUnsupportedPlatform = "此安装包需要 Apple 芯片 Mac 和 macOS 14 或更新版本。";
constexpr const char* kBundleIncomplete = "安装包不完整，请重新下载。";
constexpr const char* kPayloadInvalid = "安装文件无效，请重新下载完整安装包。";
constexpr const char* kUnsupportedFileType = "安装文件包含不支持的文件类型，请重新下载。";
constexpr const char* kDigestMismatch = "安装文件的校验值不符，请重新下载完整安装包。";

}  // namespace

std::string run(Platform& platform, const std::string& executable, const std::vector<std::string>& arguments) {
  const ProcessResult result = platform.runProcess(executable, arguments);
  if (result.status != 0) throw InstallFailure(kIntegrityCheckFailed);
  return decodeAndTrim(result.output);
}

void validatePlatform(Platform& platform) {
  if (platform.operatingSystemMajorVersion() < 14) throw InstallFailure(kUnsupportedPlatform);
  if (run(platform, "/usr/bin/uname", {"-m"}) != "arm64") throw InstallFailure(kUnsupportedPlatform);
}

std::filesystem::path payloadURL(Platform& platform) {
  const std::optional<std::filesystem::path> resources = platform.resourceDirectory();
  if (!resources) throw InstallFailure(kBundleIncomplete);
  return *resources / kPayloadName;
}

std::string requirementText(const std::string& teamIdentifier, const std::string& signingIdentifier) {
  return "=anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
         "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \"" +
         teamIdentifier + "\" and identifier \"" + signingIdentifier + "\"";
}

const std::string& signatureRequirement() {
  static const std::string requirement =
      requirementText(BuildManifest::teamIdentifier, BuildManifest::driverSigningIdentifier);
  return requirement;
}

void validatePayload(Platform& platform, const std::filesystem::path& payload,
                     const std::map<std::string, std::string>& manifest, const std::string& requirement) {
  // The location may carry a trailing "/" (a directory URL); every path below is built without it.
  const std::filesystem::path root = payload.has_filename() ? payload : payload.parent_path();
  const ResourceValues itself = platform.resourceValues(root);
  if (itself.isDirectory != true || itself.isSymbolicLink == true) throw InstallFailure(kPayloadInvalid);

  const auto items = platform.enumerateRecursively(root);
  if (!items) throw InstallFailure(kPayloadInvalid);

  const std::string rootText = root.string();
  std::map<std::string, std::string> recorded;
  for (const std::filesystem::path& item : *items) {
    const ResourceValues values = platform.resourceValues(item);
    const bool isDirectory = values.isDirectory == true;
    const bool isRegularFile = values.isRegularFile == true;
    if (values.isSymbolicLink == true || (!isDirectory && !isRegularFile)) {
      throw InstallFailure(kUnsupportedFileType);
    }
    if (isDirectory) continue;
    const std::string relative = item.string().substr(rootText.size() + 1);
    recorded[relative] = vocora::port::sha256Hex(platform.readWholeFile(item));
  }
  if (recorded != manifest) throw InstallFailure(kDigestMismatch);

  run(platform, "/usr/bin/codesign", {"--verify", "--deep", "--strict", "--test-requirement", requirement, rootText});
}

void validatePayload(Platform& platform, const std::filesystem::path& payload) {
  validatePayload(platform, payload, BuildManifest::files, signatureRequirement());
}

}  // namespace fennic
