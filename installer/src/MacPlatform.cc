#include "installer/src/MacPlatform.h"

#include "installer/src/InteractiveInstall.h"
#include "installer/src/Subprocess.h"

namespace fennic {
namespace {

constexpr const char* kButtonReturned = "button returned:";

std::string quoted(const std::string& text) { return "\"" + appleScriptEscaped(text) + "\""; }

// osascript ends what it prints with one line feed of its own.
std::string withoutFinalLineFeed(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

SpawnResult runOsascript(const std::string& source) {
  return spawnAndCollect(kOsascript, {kOsascript},
                         {SpawnOptions::Input::text, source, SpawnOptions::Errors::captured});
}

}  // namespace

std::string alertScript(const Alert& alert) {
  std::string script = "display alert " + quoted(alert.title) + " message " + quoted(alert.message);
  if (alert.buttons.empty()) return script;
  std::string buttons;
  for (auto button = alert.buttons.rbegin(); button != alert.buttons.rend(); ++button) {
    buttons += (buttons.empty() ? "" : ", ") + quoted(*button);
  }
  return script + " buttons {" + buttons + "}";
}

std::optional<ModalResponse> alertResponse(const Alert& alert, int status, const std::string& output) {
  if (status != 0) return std::nullopt;
  const std::string answer = withoutFinalLineFeed(output);
  if (answer.rfind(kButtonReturned, 0) != 0) return std::nullopt;
  const std::string label = answer.substr(std::char_traits<char>::length(kButtonReturned));
  for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
    if (alert.buttons[i] == label) return kFirstButtonResponse + static_cast<ModalResponse>(i);
  }
  return std::nullopt;
}

PrivilegedResult privilegedResult(int status, const std::string& output, const std::string& errors) {
  if (status == 0) return {PrivilegedResult::completed, withoutFinalLineFeed(output)};
  std::string line = errors;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  const std::string cancelled = "(-128)";
  if (line.size() >= cancelled.size() && line.compare(line.size() - cancelled.size(), cancelled.size(), cancelled) == 0) {
    return {PrivilegedResult::cancelled, std::nullopt};
  }
  return {PrivilegedResult::failed, std::nullopt};
}

ModalResponse MacPlatform::presentAlert(const Alert& alert) {
  try {
    const SpawnResult result = runOsascript(alertScript(alert));
    if (const auto response = alertResponse(alert, result.status, result.output)) return *response;
  } catch (const std::system_error&) {
    // osascript could not start; the terminal still can show the alert.
  }
  // No dialog was answered, so nobody may have seen it: show it where text goes, but take no answer.
  showOnTerminal(alert);
  return kNoAnswer;
}

PrivilegedResult MacPlatform::runPrivileged(const std::string& script) {
  SpawnResult result;
  try {
    result = runOsascript(appleScriptSource(script));
  } catch (const std::system_error&) {
    return {PrivilegedResult::unavailable, std::nullopt};
  }
  return privilegedResult(result.status, result.output, result.errors);
}

}  // namespace fennic
