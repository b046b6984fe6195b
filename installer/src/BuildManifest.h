// Build-time facts about the driver bundle the installer carries.
//
// The values are generated when CMake configures the build (BuildManifest.cc.in): the team identifier
// and driver signing identifier come from installer/settings.cmake, the digests from the payload's
// files. Constants only; safe from any thread once main has started.
#pragma once

#include <map>
#include <string>

namespace fennic {

struct BuildManifest {
  // Team identifier (10 characters) of the certificate that signs the driver.
  static const std::string teamIdentifier;
  // Reverse-DNS code-signing identifier of the driver bundle; used only in signatureRequirement.
  static const std::string driverSigningIdentifier;
  // Payload-relative path ("/"-separated, no leading "/") of each of the driver's eight regular
  // files → SHA-256 of its bytes as 64 lower-case hexadecimal digits. Ordered by path, byte-wise.
  static const std::map<std::string, std::string> files;
};

}  // namespace fennic
