#include "installer/src/Installer.h"

#include <algorithm>

#include "installer/src/BuildManifest.h"
#include "installer/src/InstallFailure.h"
#include "installer/src/InstallScript.h"
#include "installer/src/InteractiveInstall.h"
#include "installer/src/PayloadValidation.h"

namespace fennic {
namespace {

bool contains(const std::vector<std::string>& arguments, const char* option) {
  return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

}  // namespace

int Installer::main(const std::vector<std::string>& arguments, Platform& platform, std::ostream& out,
                    std::ostream& err) {
  const bool printScript = contains(arguments, "--print-install-script");
  if (!printScript && !contains(arguments, "--validate-only")) {
    platform.activateApplication();
    installInteractively(platform);
    return 0;
  }
  try {
    validatePlatform(platform);
    const std::filesystem::path payload = payloadURL(platform);
    validatePayload(platform, payload);
    if (printScript) {
      out << installCommand(payload) << "\n" << std::flush;
      return 0;
    }
    out << "DRIVER_PAYLOAD_VALID team=" << BuildManifest::teamIdentifier
        << " architecture=arm64 files=" << BuildManifest::files.size() << "\n" << std::flush;
    const bool present = checkExistingTarget(platform);
    out << (present ? "EXISTING_DRIVER_PRESERVED" : "DRIVER_NOT_INSTALLED") << "\n" << std::flush;
    return 0;
  } catch (const std::exception& error) {
    err << errorDescription(error) << "\n" << std::flush;
    return 1;
  }
}

}  // namespace fennic
