// FennicLorrowDriverInstaller: installs the TorvexV2ch audio driver, or validates its payload and
// prints the install script from the command line. See Installer.h.
#include <iostream>
#include <string>
#include <vector>

#include "installer/src/Installer.h"
#include "installer/src/LinuxPlatform.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  fennic::LinuxPlatform platform;
  return fennic::Installer::main(arguments, platform, std::cout, std::cerr);
}
