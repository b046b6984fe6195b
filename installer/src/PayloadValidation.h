// The machine check and the proof that the carried driver bundle is intact.
//
// Called by the interactive flow and the command line, in this order: validatePlatform, payloadURL,
// validatePayload. None writes anything anywhere; a failure leaves no state behind. Each raises an
// InstallFailure for what it detects itself and passes platform errors (std::system_error) on
// unchanged. Single-threaded, like the rest of the installer.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "installer/src/Platform.h"

namespace fennic {

inline constexpr const char* kPayloadName = "TorvexV2ch.driver";

// Runs `executable` with `arguments` (no shell) and returns its joined standard output and standard
// error, decoded as UTF-8 with replacement characters and trimmed of white space and line breaks.
// Throws InstallFailure "安装文件未通过完整性检查。请重新下载完整安装包。" when the program exits with a
// non-zero status, whatever it was (its output is dropped); passes a launch failure on.
std::string run(Platform& platform, const std::string& executable, const std::vector<std::string>& arguments);

// Requires macOS 14 or later on an arm64 machine. Throws InstallFailure
// "此安装包需要 Apple 芯片 Mac 和 macOS 14 或更新版本。" when the major version is below 14 (the machine
// is then not examined) or `/usr/bin/uname -m` does not print exactly "arm64"; passes errors of
// running uname on.
void validatePlatform(Platform& platform);

// The payload directory: the bundle's resources directory joined with "TorvexV2ch.driver". Its
// existence is not tested. Throws InstallFailure "安装包不完整，请重新下载。" when the bundle has no
// resources directory.
std::filesystem::path payloadURL(Platform& platform);

// The code-signing requirement text for a team and a signing identifier, leading "=" included.
std::string requirementText(const std::string& teamIdentifier, const std::string& signingIdentifier);

// requirementText for the build's own team and driver signing identifier; built once, then reused.
const std::string& signatureRequirement();

// Proves that `payload` is a real directory holding exactly the regular files of `manifest` with
// their digests (directories may be added, nothing else), then that `/usr/bin/codesign` accepts it
// against `requirement`. Throws, in the order of the checks:
//   - the platform's error when the payload or an item in it cannot be examined or read;
//   - InstallFailure "安装文件无效，请重新下载完整安装包。" when the payload is not a directory, is a
//     symbolic link, or cannot be listed;
//   - InstallFailure "安装文件包含不支持的文件类型，请重新下载。" for a symbolic link at any depth or an
//     item that is neither a directory nor a regular file;
//   - InstallFailure "安装文件的校验值不符，请重新下载完整安装包。" when the set of files or any digest
//     differs (digests are compared as text);
//   - InstallFailure "安装文件未通过完整性检查。请重新下载完整安装包。" when codesign rejects it, or the
//     platform's error when codesign cannot be started.
void validatePayload(Platform& platform, const std::filesystem::path& payload,
                     const std::map<std::string, std::string>& manifest,
                     const std::string& requirement);
// The same against the build's manifest and signature requirement.
void validatePayload(Platform& platform, const std::filesystem::path& payload);

}  // namespace fennic
