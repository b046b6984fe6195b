// The installer's entry: picks graphical or command-line mode from the arguments.
//
// Graphical mode (no option) makes the application frontmost and runs the interactive installation.
// Command-line mode ("--validate-only", "--print-install-script"; matched as whole arguments, exactly
// and case-sensitively, anywhere in the list) runs the same checks and prints a report or the install
// script; it never installs anything and never asks for privileges.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "installer/src/Platform.h"

namespace fennic {

struct Installer {
  // Runs the installer for `arguments` (without the program name), writing the command-line report
  // or script to `out` and an error's description to `err`. Returns the exit status for the process:
  // 0 for every graphical run whatever the user was shown; in command-line mode 0 on success, 1 on any
  // error (with nothing written to `out` after the error), a failed write to `out` included (its
  // description comes from outputError). Never throws.
  static int main(const std::vector<std::string>& arguments, Platform& platform, std::ostream& out,
                  std::ostream& err);
};

}  // namespace fennic
