#include "installer/src/Installer.h"

#include <algorithm>

#include "installer/src/BuildManifest.h"
#include "installer/src/DescriptorOutput.h"
#include "installer/src/InstallFailure.h"
#include "installer/src/InstallScript.h"
#include "installer/src/InteractiveInstall.h"
#include "installer/src/PayloadValidation.h"

namespace fennic {
namespace {

bool contains(const std::vector<std::string>& arguments, const char* option) {
  return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

// A line that did not reach standard output is an error like any other.
void writeLine(std::ostream& out, const std::string& line) {
  out << line << "\n" << std::flush;
  if (!out) throw outputError(out);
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
      writeLine(out, installCommand(payload));
      return 0;
    }
    writeLine(out, "DRIVER_PAYLOAD_VALID team=" + BuildManifest::teamIdentifier +
                       " architecture=arm64 files=" + std::to_string(BuildManifest::files.size()));
    const bool present = checkExistingTarget(platform);
    writeLine(out, present ? "EXISTING_DRIVER_PRESERVED" : "DRIVER_NOT_INSTALLED");
    return 0;
  } catch (const std::exception& error) {
    err << errorDescription(error) << "\n" << std::flush;
    return 1;
  }
}

}  // namespace fennic
