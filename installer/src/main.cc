// FennicLorrowDriverInstaller: installs the TorvexV2ch audio driver, or validates its payload and
// prints the install script from the command line. See Installer.h.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "installer/src/DescriptorOutput.h"
#include "installer/src/HostPlatform.h"
#include "installer/src/Installer.h"

int main(int argc, char** argv) {
  fennic::reserveClosedStandardStreams();
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  fennic::DescriptorOutput outBuffer(1), errBuffer(2);
  std::ostream out(&outBuffer), err(&errBuffer);
  const std::unique_ptr<fennic::Platform> platform = fennic::hostPlatform();
  return fennic::Installer::main(arguments, *platform, out, err);
}
