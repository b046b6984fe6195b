#include "installer/src/InteractiveInstall.h"

#include "installer/src/InstallFailure.h"
#include "installer/src/InstallScript.h"
#include "installer/src/PayloadValidation.h"

namespace fennic {
namespace {

constexpr const char* kCannotStartAuthorisation = "无法启动安装授权。请稍后重新打开安装助手。";
constexpr const char* kInstallationNotCompleted =
    "驱动安装未完成。现有驱动不会被替换；请检查管理员授权或请管理员检查音频驱动目录，然后重试。";
constexpr const char* kOutcomeUnknown = "未能确认安装结果，请按配置说明检查驱动。";

void show(Platform& platform, const Alert& alert) {
  present(platform, alert.title, alert.message, alert.buttons);
}

std::string replaceAll(const std::string& text, char from, const std::string& to) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == from) {
      out += to;
    } else {
      out += c;
    }
  }
  return out;
}

// Everything up to the outcome alert; throws what the failure alert is to show.
void installOrThrow(Platform& platform) {
  validatePlatform(platform);
  const std::filesystem::path payload = payloadURL(platform);
  validatePayload(platform, payload);
  if (checkExistingTarget(platform)) {
    show(platform, alreadyPresentAlert());
    return;
  }
  const Alert confirmation = confirmationAlert();
  if (present(platform, confirmation.title, confirmation.message, confirmation.buttons) != kFirstButtonResponse) {
    return;
  }
  const PrivilegedResult result = platform.runPrivileged(installCommand(payload));
  switch (result.outcome) {
    case PrivilegedResult::cancelled:
      return;  // the user declined the administrator prompt; nothing was changed
    case PrivilegedResult::unavailable:
      throw InstallFailure(kCannotStartAuthorisation);
    case PrivilegedResult::failed:
      throw InstallFailure(kInstallationNotCompleted);
    case PrivilegedResult::completed:
      break;
  }
  const std::string output = result.output.value_or("");
  // The present marker wins: a driver that appeared after our look at the target is not ours.
  if (output.find(kPresentMarker) != std::string::npos) {
    show(platform, alreadyPresentAlert());
  } else if (output.find(kInstalledMarker) != std::string::npos) {
    show(platform, installedAlert());
  } else {
    throw InstallFailure(kOutcomeUnknown);
  }
}

}  // namespace

Alert failureAlert(const std::string& description) { return {"未能安装语音驱动", description, {"好"}}; }

Alert alreadyPresentAlert() {
  return {"已存在语音驱动", "现有 TorvexV 2ch 驱动已保留，无需重复安装。如仍无法使用，请按照配置说明检查音频设备。", {"好"}};
}

Alert confirmationAlert() {
  return {"安装语音驱动",
          "将安装 TorvexV 2ch，供Olvane Fennic Lorrow连接豆包输入法。需要 Mac 管理员授权。安装后请保存工作并重新启动 Mac。",
          {"安装", "取消"}};
}

Alert installedAlert() {
  return {"语音驱动已安装", "请先保存正在进行的工作，然后重新启动 Mac。重新启动后，在豆包输入法中选择 TorvexV 2ch。", {"好"}};
}

ModalResponse present(Platform& platform, const std::string& title, const std::string& message,
                      const std::vector<std::string>& buttons) {
  return platform.presentAlert({title, message, buttons});
}

std::string appleScriptEscaped(const std::string& script) {
  return replaceAll(replaceAll(script, '\\', "\\\\"), '"', "\\\"");
}

std::string appleScriptSource(const std::string& script) {
  return "do shell script \"" + appleScriptEscaped(script) + "\" with administrator privileges";
}

void installInteractively(Platform& platform) {
  try {
    installOrThrow(platform);
  } catch (const std::exception& error) {
    show(platform, failureAlert(errorDescription(error)));
  }
}

}  // namespace fennic
