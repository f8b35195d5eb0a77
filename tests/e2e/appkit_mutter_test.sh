#!/usr/bin/env bash
# The program built with GNUstep's AppKit under GNOME's window manager, mutter, on an X server of
# its own (GNOME on Xorg): the window's frame, title bar included, is centred at start-up, a move
# after that is kept, it stays above two ordinary windows opened and activated after it, and the
# window manager offers to move and close it only, and leaves it out of the task bar and the window
# switcher. A fake disk utility lists one volume.
# usage: appkit_mutter_test.sh PROGRAM SCREENSHOT
PROGRAM=$(realpath "$1")
SCREENSHOT=$(realpath -m "$2")
SESSION=$(realpath "$(dirname "$0")/../appkit/gnustep_session.sh")
. "$(dirname "$0")/lib.sh"
require_root
for tool in mutter dbus-daemon xmessage; do
    command -v "$tool" >/dev/null || {
        echo "skipped: $tool is not installed"
        exit $SKIP
    }
done
PRIVATE_SESSION=1 enter_namespace "$@"

mkdir -p "$(dirname "$SCREENSHOT")"
use_private_tmp "$PROGRAM" "$SCREENSHOT" "$SESSION"
use_private_volumes
mkdir "/Volumes/Clé USB"
install_fake_disk_utility
# Every process started here ends with the namespace, the program and mutter included.
start_desktop_session
start_mutter_x11 || exit 1

# GNUstep's per-user state and helper daemons live and end with the program's own session.
APP=$(mktemp)  # in the private /tmp
printf '#!/bin/bash\nexec bash %q --display %q %q\n' "$SESSION" "$DISPLAY" "$PROGRAM" >"$APP"
chmod +x "$APP"
start_app || {
    fail "the window did not appear: $(cat "$APP_ERR")"
    exit 1
}
check_window "GNUstep on X" "$SCREENSHOT"
stop_app

[ "$failures" -eq 0 ] || exit 1
