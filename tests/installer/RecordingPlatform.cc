#include "tests/installer/RecordingPlatform.h"

#include <cerrno>

#include "installer/src/InstallFailure.h"

namespace fennic::testing {

RecordingPlatform::RecordingPlatform(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path RecordingPlatform::host(const std::filesystem::path& path) const {
  return root_ / path.relative_path();
}

ProcessResult RecordingPlatform::runProcess(const std::string& executable,
                                            const std::vector<std::string>& arguments) {
  std::string line = "run " + executable;
  for (const std::string& argument : arguments) line += " " + argument;
  log.push_back(line);
  const auto program = programs.find(executable);
  if (program == programs.end()) throw posixError(ENOENT, "posix_spawn");
  return program->second;
}

ResourceValues RecordingPlatform::resourceValues(const std::filesystem::path& path) {
  return files_.resourceValues(host(path));
}

std::optional<std::vector<std::filesystem::path>> RecordingPlatform::enumerateRecursively(
    const std::filesystem::path& directory) {
  auto items = files_.enumerateRecursively(host(directory));
  if (!items) return items;
  for (std::filesystem::path& item : *items) item = "/" / item.lexically_relative(root_);
  return items;
}

std::string RecordingPlatform::readWholeFile(const std::filesystem::path& path) {
  return files_.readWholeFile(host(path));
}

std::optional<FileType> RecordingPlatform::fileType(const std::filesystem::path& path) {
  return files_.fileType(host(path));
}

bool RecordingPlatform::fileExists(const std::filesystem::path& path) { return files_.fileExists(host(path)); }

ModalResponse RecordingPlatform::presentAlert(const Alert& alert) {
  log.push_back(alertLine(alert));
  if (responses.empty()) return kFirstButtonResponse;
  const ModalResponse response = responses.front();
  responses.pop_front();
  return response;
}

PrivilegedResult RecordingPlatform::runPrivileged(const std::string& script) {
  log.push_back("privileged");
  privilegedScripts.push_back(script);
  return privileged;
}

std::string outcomeOf(const std::function<void()>& action) {
  try {
    action();
    return "ok";
  } catch (const InstallFailure& failure) {
    return "InstallFailure: " + failure.message();
  } catch (const std::system_error& error) {
    return "system_error " + std::to_string(error.code().value()) + ": " + errorDescription(error);
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
}

std::string alertLine(const Alert& alert) {
  std::string buttons;
  for (const std::string& button : alert.buttons) buttons += (buttons.empty() ? "" : ",") + button;
  return "alert " + alert.title + " | " + alert.message + " | " + buttons;
}

std::filesystem::path payloadSource() { return INSTALLER_PAYLOAD_SOURCE; }

void copyPayload(const std::filesystem::path& destination) {
  std::filesystem::create_directories(destination.parent_path());
  std::filesystem::copy(payloadSource(), destination, std::filesystem::copy_options::recursive);
}

}  // namespace fennic::testing
