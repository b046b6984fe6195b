#include "installer/src/LinuxPlatform.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "installer/src/Subprocess.h"
#include "installer/src/Text.h"

namespace fennic {
namespace {

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> zenityArguments(const Alert& alert) {
  std::vector<std::string> arguments{alert.buttons.size() > 1 ? "--question" : "--info", "--no-markup",
                                     "--title=" + alert.title,
                                     "--text=" + alert.title + "\n\n" + alert.message};
  if (!alert.buttons.empty()) arguments.push_back("--ok-label=" + alert.buttons[0]);
  if (alert.buttons.size() > 1) arguments.push_back("--cancel-label=" + alert.buttons[1]);
  for (std::size_t i = 2; i < alert.buttons.size(); ++i) arguments.push_back("--extra-button=" + alert.buttons[i]);
  return arguments;
}

std::optional<ModalResponse> zenityResponse(const Alert& alert, int status, const std::string& output,
                                            const std::string& errors) {
  if (status == 0) return kFirstButtonResponse;
  if (status != 1) return std::nullopt;
  // GTK gives up with status 1 when it cannot reach the display, the status of a dismissed dialog.
  if (errors.find("cannot open display") != std::string::npos) return std::nullopt;
  const std::string chosen = decodeAndTrim(output);
  for (std::size_t i = 2; i < alert.buttons.size(); ++i) {
    if (!chosen.empty() && chosen == alert.buttons[i]) return kFirstButtonResponse + static_cast<ModalResponse>(i);
  }
  return alert.buttons.size() > 1 ? kSecondButtonResponse : kNoAnswer;
}

ModalResponse LinuxPlatform::presentAlert(const Alert& alert) {
  static const char* const kZenity = "/usr/bin/zenity";
  if (hasDisplay() && ::access(kZenity, X_OK) == 0) {
    std::vector<std::string> argv{kZenity};
    const std::vector<std::string> arguments = zenityArguments(alert);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    try {
      // The label of an extra button comes on standard output; standard error tells whether the
      // dialog could be shown at all, and is not passed on.
      const SpawnResult result = spawnAndCollect(kZenity, argv, {SpawnOptions::Input::null, "", SpawnOptions::Errors::captured});
      if (const auto response = zenityResponse(alert, result.status, result.output, result.errors)) return *response;
    } catch (const std::system_error&) {
      // zenity could not start; the terminal still can show the alert.
    }
  }
  return alertOnTerminal(alert);
}

PrivilegedResult LinuxPlatform::runPrivileged(const std::string& script) {
  const bool asRoot = ::geteuid() == 0;
  static const char* const kPkexec = "/usr/bin/pkexec";
  if (!asRoot && ::access(kPkexec, X_OK) != 0) return {PrivilegedResult::unavailable, std::nullopt};
  const std::vector<std::string> argv =
      asRoot ? std::vector<std::string>{"/bin/sh", "-c", script}
             : std::vector<std::string>{kPkexec, "/bin/sh", "-c", script};
  SpawnResult result;
  try {
    // pkexec's own text agent asks on the terminal, so it keeps our standard input.
    result = spawnAndCollect(argv[0], argv,
                             {asRoot ? SpawnOptions::Input::null : SpawnOptions::Input::inherited, "",
                              SpawnOptions::Errors::inherited});
  } catch (const std::system_error&) {
    return {PrivilegedResult::unavailable, std::nullopt};
  }
  if (result.status == 0) return {PrivilegedResult::completed, std::move(result.output)};
  if (!asRoot && result.status == 126) return {PrivilegedResult::cancelled, std::nullopt};
  return {PrivilegedResult::failed, std::nullopt};
}

}  // namespace fennic
