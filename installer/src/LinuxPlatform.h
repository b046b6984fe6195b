// The Platform of a Linux host: the services of PosixPlatform, with these alerts and privileged run.
//
// - Alerts: a zenity dialog when DISPLAY or WAYLAND_DISPLAY is set and /usr/bin/zenity exists (first
//   button = OK, second = Cancel, further buttons = extra buttons). Otherwise, or when zenity cannot
//   run or cannot reach the display, the alert goes to the controlling terminal (/dev/tty); with no
//   terminal it is written to standard error and answers kNoAnswer. A zenity that shows the dialog
//   and exits 1 without naming an extra button (the second button, Escape, closing the window)
//   answers the second button.
// - activateApplication: nothing to do on Linux.
// - runPrivileged: `/bin/sh -c script` directly when the process already runs as root, else
//   `/usr/bin/pkexec /bin/sh -c script`; pkexec's "dismissed" status 126 is the user cancelling. The
//   script's standard error goes to ours; its standard output is the result.
//
// Stateless apart from the process it runs in; one thread at a time.
#pragma once

#include "installer/src/PosixPlatform.h"

namespace fennic {

class LinuxPlatform final : public PosixPlatform {
 public:
  ModalResponse presentAlert(const Alert& alert) override;
  void activateApplication() override {}
  PrivilegedResult runPrivileged(const std::string& script) override;
};

// The arguments for /usr/bin/zenity that show `alert` (without the program name).
std::vector<std::string> zenityArguments(const Alert& alert);

// The response for a zenity run of `alert` that ended with `status` after printing `output` on
// standard output and `errors` on standard error, or nothing when zenity did not show the alert (any
// status other than 0 and 1, or a display it could not open).
std::optional<ModalResponse> zenityResponse(const Alert& alert, int status, const std::string& output,
                                            const std::string& errors = "");

}  // namespace fennic
