#include "installer/src/InstallScript.h"

#include <array>

#include "installer/src/BuildManifest.h"
#include "installer/src/InstallFailure.h"
#include "installer/src/PayloadValidation.h"

namespace fennic {
namespace {

constexpr const char* kSymbolicLinkInTheWay = "音频驱动目录使用了符号链接。为避免修改错误的位置，安装已停止。";
constexpr const char* kFileAtTarget = "音频驱动位置已有同名文件，安装已停止。请交由管理员检查。";

}  // namespace

bool checkExistingTarget(Platform& platform) {
  const std::array<const char*, 5> paths{"/Library", "/Library/Audio", "/Library/Audio/Plug-Ins",
                                         "/Library/Audio/Plug-Ins/HAL", kInstallTarget};
  for (const char* path : paths) {
    std::optional<FileType> type;
    try {
      type = platform.fileType(path);
    } catch (const std::system_error&) {
      continue;  // usually nothing there yet; the root script creates the chain
    }
    if (type == FileType::symbolicLink) throw InstallFailure(kSymbolicLinkInTheWay);
  }
  if (!platform.fileExists(kInstallTarget)) return false;
  if (platform.fileType(kInstallTarget) == FileType::directory) return true;
  throw InstallFailure(kFileAtTarget);
}

std::string shellQuote(const std::string& value) {
  std::string quoted = "'";
  for (const char c : value) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string installCommand(const std::filesystem::path& source, const std::map<std::string, std::string>& manifest,
                           const std::string& requirement) {
  // std::map orders its keys byte-wise, which for UTF-8 is the order of code points.
  std::string digestChecks;
  for (const auto& [path, digest] : manifest) {
    if (!digestChecks.empty()) digestChecks += "\n";
    digestChecks += "[ \"$(/usr/bin/shasum -a 256 \"$snapshot/" + path + "\" | /usr/bin/cut -d ' ' -f 1)\" = " +
                    shellQuote(digest) + " ] || fail";
  }
  const std::string sourcePath = source.has_filename() ? source.string() : source.parent_path().string();

  const std::array<std::string, 70> lines{
      "set -eu",
      "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
      "export PATH",
      "umask 077",
      "fail() { echo 'FENNIC_LORROW_DRIVER_CHECK_FAILED' >&2; exit 1; }",
      "[ \"$(/usr/bin/id -u)\" = 0 ] || fail",
      "[ \"$(/usr/bin/uname -m)\" = arm64 ] || fail",
      "major=$(/usr/bin/sw_vers -productVersion | /usr/bin/cut -d . -f 1)",
      "[ \"$major\" -ge 14 ] || fail",
      "for directory in /Library /Library/Audio /Library/Audio/Plug-Ins /Library/Audio/Plug-Ins/HAL; do",
      "    [ ! -L \"$directory\" ] || fail",
      "    if [ ! -e \"$directory\" ]; then /bin/mkdir -m 755 \"$directory\"; fi",
      "    [ -d \"$directory\" ] || fail",
      "    [ \"$(/usr/bin/stat -f %u \"$directory\")\" = 0 ] || fail",
      "    mode=$(/usr/bin/stat -f %Lp \"$directory\")",
      "    [ \"$((0$mode & 022))\" = 0 ] || fail",
      "done",
      "target=" + shellQuote(kInstallTarget),
      "[ ! -L \"$target\" ] || fail",
      "if [ -e \"$target\" ]; then",
      "    [ -d \"$target\" ] || fail",
      "    echo FENNIC_LORROW_DRIVER_PRESENT",
      "    exit 0",
      "fi",
      "lock=/Library/Audio/Plug-Ins/HAL/.olvane-fennic-lorrow-install.lock",
      "/bin/mkdir -m 700 \"$lock\" || fail",
      "temporary=''",
      "cleanup() {",
      "    if [ -n \"$temporary\" ]; then /bin/rm -rf -- \"$temporary\"; fi",
      "    /bin/rmdir \"$lock\"",
      "}",
      "trap cleanup EXIT",
      "trap 'exit 129' HUP",
      "trap 'exit 130' INT",
      "trap 'exit 131' QUIT",
      "trap 'exit 141' PIPE",
      "trap 'exit 143' TERM",
      "temporary=$(/usr/bin/mktemp -d /Library/Audio/Plug-Ins/HAL/.olvane-fennic-lorrow.XXXXXXXX)",
      "snapshot=\"$temporary/TorvexV2ch.driver\"",
      "/usr/bin/ditto --norsrc --noextattr --noqtn --noacl " + shellQuote(sourcePath) + " \"$snapshot\"",
      "[ -d \"$snapshot\" ] && [ ! -L \"$snapshot\" ] || fail",
      "[ -z \"$(/usr/bin/find \"$snapshot\" ! -type d ! -type f -print)\" ] || fail",
      "count=$(/usr/bin/find \"$snapshot\" -type f | /usr/bin/wc -l | /usr/bin/tr -d ' ')",
      "[ \"$count\" = " + std::to_string(manifest.size()) + " ] || fail",
      digestChecks,
      "/usr/bin/codesign --verify --deep --strict --test-requirement " + shellQuote(requirement) +
          " \"$snapshot\" || fail",
      "/usr/sbin/chown -R root:wheel \"$snapshot\"",
      "/usr/bin/find \"$snapshot\" -type d -exec /bin/chmod 755 {} +",
      "/usr/bin/find \"$snapshot\" -type f -exec /bin/chmod 644 {} +",
      "/bin/chmod 755 \"$snapshot/Contents/MacOS/TorvexV2ch\"",
      "[ ! -L \"$target\" ] || fail",
      "if [ -e \"$target\" ]; then",
      "    [ -d \"$target\" ] || fail",
      "    echo FENNIC_LORROW_DRIVER_PRESENT",
      "    exit 0",
      "fi",
      // Someone may still create the target between that check and the move. mv then moves the
      // copy into a directory found there, or through a link to one, and returns success; so what
      // is at the target afterwards must be our copy itself, or nothing is reported as installed.
      "copy=$(/usr/bin/stat -f %d:%i \"$snapshot\")",
      "/bin/mv -h -n \"$snapshot\" \"$target\"",
      "if [ ! -L \"$target\" ] && [ -d \"$target\" ] && [ \"$(/usr/bin/stat -f %d:%i \"$target\")\" = \"$copy\" ]; then",
      "    echo FENNIC_LORROW_DRIVER_INSTALLED",
      "    exit 0",
      "fi",
      "[ ! -L \"$target\" ] && [ -d \"$target\" ] || fail",
      "landed=\"$target/TorvexV2ch.driver\"",
      "if [ ! -e \"$snapshot\" ]; then",
      "    [ ! -L \"$landed\" ] && [ \"$(/usr/bin/stat -f %d:%i \"$landed\")\" = \"$copy\" ] || fail",
      "    /bin/mv -n \"$landed\" \"$snapshot\"",
      "    [ ! -e \"$landed\" ] || fail",
      "fi",
      "echo FENNIC_LORROW_DRIVER_PRESENT",
  };
  std::string script;
  for (const std::string& line : lines) {
    if (line.empty()) continue;  // the digest checks of an empty manifest
    if (!script.empty()) script += "\n";
    script += line;
  }
  return script;
}

std::string installCommand(const std::filesystem::path& source) {
  return installCommand(source, BuildManifest::files, signatureRequirement());
}

}  // namespace fennic
