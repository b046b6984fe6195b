#!/bin/sh
# Waits for a window titled TITLE on $DISPLAY, prints the command line of the process that owns it
# (one argument per line), then gives it the input focus and presses KEY until the window is gone.
# A key pressed before the dialog takes input is lost, which happens on a loaded machine; so the
# press is repeated, for at most about ten seconds.
#   press-key.sh TITLE KEY
set -eu
window=$(/usr/bin/xdotool search --sync --name "$1" | /usr/bin/head -n 1)
pid=$(/usr/bin/xdotool getwindowpid "$window")
/usr/bin/tr '\0' '\n' <"/proc/$pid/cmdline"
attempt=0
while [ -d "/proc/$pid" ] && [ "$attempt" -lt 50 ]; do
  /usr/bin/xdotool windowfocus "$window" 2>/dev/null || true
  /usr/bin/xdotool key "$2" 2>/dev/null || true
  attempt=$((attempt + 1))
  sleep 0.2
done
