#!/bin/sh
# Waits for a window titled TITLE on $DISPLAY, prints the command line of the process that owns it
# (one argument per line), then gives it the input focus and presses KEY.
#   press-key.sh TITLE KEY
set -eu
window=$(/usr/bin/xdotool search --sync --name "$1" | /usr/bin/head -n 1)
pid=$(/usr/bin/xdotool getwindowpid "$window")
/usr/bin/tr '\0' '\n' <"/proc/$pid/cmdline"
/usr/bin/xdotool windowfocus --sync "$window"
/usr/bin/xdotool key "$2"
