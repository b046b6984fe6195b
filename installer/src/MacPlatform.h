// The Platform of a Mac, through the system's own command-line tools, so that it is plain POSIX code:
// the services of PosixPlatform (the OS version from /usr/bin/sw_vers, the machine from
// /usr/bin/uname), with alerts and the privileged run by /usr/bin/osascript.
//
// - Alerts: osascript runs `display alert TITLE message BODY buttons {...}` with the buttons in
//   reverse order, since the last button of that list is the default one (the rightmost) and ours
//   is the first. "button returned:X" on its standard output answers 1000 + the index of X among our
//   buttons; anything else (an error, such as no window server to show it on) answers kNoAnswer, and
//   the alert then goes to the terminal, or to standard error, so that it is not lost.
// - activateApplication: nothing to do; the alerts are osascript's own.
// - runPrivileged: osascript runs the source text `do shell script "..." with administrator
//   privileges` (appleScriptSource). Its standard output, less the one line feed osascript adds, is
//   the result; a failure whose error line ends in "(-128)" is the user cancelling the administrator
//   prompt; any other failure is `failed`; no osascript to start is `unavailable`.
// AppleScript text always reaches osascript on its standard input, never in its arguments, so that
// nothing of the script shows in the process list.
//
// Stateless apart from the process it runs in; one thread at a time.
#pragma once

#include <optional>
#include <string>

#include "installer/src/PosixPlatform.h"

namespace fennic {

inline constexpr const char* kOsascript = "/usr/bin/osascript";

class MacPlatform final : public PosixPlatform {
 public:
  ModalResponse presentAlert(const Alert& alert) override;
  void activateApplication() override {}
  PrivilegedResult runPrivileged(const std::string& script) override;
};

// The AppleScript source that shows `alert`: display alert "TITLE" message "BODY" buttons {...}, every
// text escaped as appleScriptEscaped does and the buttons in reverse order.
std::string alertScript(const Alert& alert);

// The response for an osascript run of alertScript(alert) that ended with `status` after printing
// `output`: the button it names, or nothing when it names none of ours or osascript failed.
std::optional<ModalResponse> alertResponse(const Alert& alert, int status, const std::string& output);

// How a privileged run ended, from osascript's exit status, standard output and standard error.
PrivilegedResult privilegedResult(int status, const std::string& output, const std::string& errors);

}  // namespace fennic
