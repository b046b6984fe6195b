// The graphical installation: a short sequence of modal alerts around one privileged run.
//
// installInteractively runs the checks without privileges, asks for confirmation, runs the root
// install script once with administrator authorisation and reports the outcome, showing at most one
// alert before the confirmation and one after it. It runs start to end on the calling thread and
// never throws: every error ends in the failure alert.
#pragma once

#include <string>

#include "installer/src/Platform.h"

namespace fennic {

// The four alerts of the flow; `failureAlert` shows `description` as its body.
Alert failureAlert(const std::string& description);
Alert alreadyPresentAlert();
Alert confirmationAlert();
Alert installedAlert();

// Shows an alert with `title` as message text, `message` as informative text and one button per
// entry of `buttons`, in order; returns the response (1000 for the first button, 1001 for the second).
ModalResponse present(Platform& platform, const std::string& title, const std::string& message,
                      const std::vector<std::string>& buttons);

// `script` escaped for an AppleScript double-quoted string: each backslash doubled first, then each
// double quote preceded by a backslash. Line breaks stay as they are.
std::string appleScriptEscaped(const std::string& script);

// The AppleScript source that runs `script` as root through the administrator authorisation:
// do shell script "<escaped script>" with administrator privileges. For a macOS privileged run; the
// Linux one hands the script to the shell as it is.
std::string appleScriptSource(const std::string& script);

// The whole interactive installation. Never throws.
void installInteractively(Platform& platform);

}  // namespace fennic
