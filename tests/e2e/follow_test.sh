#!/usr/bin/env bash
# The list follows the disks while the window is open: a volume mounted from outside the window (by
# our disk utility, an ext4 file system on a loop device) comes into the open window's list, one
# unmounted from outside leaves it, one listing runs for each, the user's choice stays while it is
# listed, and at rest the window runs no child process. The real program under Xvfb (with the
# AppKit build, in a GNUstep session of its own), as root in a private mount namespace; every loop
# device is detached at the end, also when a step fails.
# usage: follow_test.sh PROGRAM DISKUTIL X_CLOSE [GNUSTEP_SESSION]
. "$(dirname "$0")/lib.sh"
begin_over_real_volumes "$1" "$2" "$3" ${4:+"$(realpath "$4")"}
PROGRAM=$APP
SESSION=${4:-}
install_noting_bash

cleanup() {
    set +e
    stop_app
    stop_xvfb
    release_volumes
}
trap cleanup EXIT

# B comes first in the list in every locale: a refill that did not keep the choice would move it.
A="Été 🔌 clé"
B="Archives"
new_volume "$A"
loop_a=$LOOP
new_volume "$B"
loop_b=$LOOP
/usr/sbin/diskutil mount "$loop_a" >/dev/null

start_xvfb
if [ -n "$SESSION" ]; then
    # GNUstep's per-user state and helper daemons live and end with the program's own session.
    APP=$(mktemp)  # in the private /tmp
    printf '#!/bin/bash\nexec bash %q --display %q %q\n' "$SESSION" "$DISPLAY" "$PROGRAM" >"$APP"
    chmod +x "$APP"
else
    APP=$PROGRAM
fi
start_app || { fail "the window did not appear"; exit 1; }
if [ -n "$SESSION" ]; then
    # With no window manager, GNUstep spends the first click on making the window key.
    click 330 5
    wait_until focused || fail "the window did not take the focus"
fi
wait_until listed 1 "$A" || fail "start-up did not list $A: $(cat /tmp/listings)"
wait_until app_idle || fail "the window still runs a child process after start-up"

# Mounted from outside: it comes into the open window's list, with one listing.
/usr/sbin/diskutil mount "$loop_b" >/dev/null
wait_until listed 2 "$B|$A" || fail "$B did not come into the list: $(cat /tmp/listings)"
wait_until app_idle || fail "the window still runs a child process after $B came"
expect_eq "listings once $B came" "$A"$'\n'"$B|$A" "$(cat /tmp/listings)"

# The user's choice stayed on A, which is no longer first: the disconnect takes A, not B.
click $DISCONNECT_X $DISCONNECT_Y
wait_until test -e /tmp/deconnexion-disque.dernier || fail "no memo after the disconnect"
expect_eq "the choice stayed on $A" "$loop_a|$A" "$(memo)"
# The action's own refill, then the one that follows the volume's folder going.
wait_until listed 4 "$B" || fail "no listing after the disconnect: $(cat /tmp/listings)"
wait_until app_idle || fail "the window still runs a child process after the disconnect"

# Reconnected through the window: both listed again, the first, B, chosen.
click $RECONNECT_X $RECONNECT_Y
wait_until test ! -e /tmp/deconnexion-disque.dernier || fail "the memo stayed after the reconnect"
wait_until listed 6 "$B|$A" || fail "no listing after the reconnect: $(cat /tmp/listings)"
wait_until app_idle || fail "the window still runs a child process after the reconnect"

# Unmounted from outside: B leaves the open window's list, with one listing, and the choice goes
# with it to the first entry left, A, which the disconnect then takes.
/usr/sbin/diskutil unmount "/Volumes/$B" >/dev/null
wait_until listed 7 "$A" || fail "$B did not leave the list: $(cat /tmp/listings)"
wait_until app_idle || fail "the window still runs a child process after $B went"
click $DISCONNECT_X $DISCONNECT_Y
wait_until test -e /tmp/deconnexion-disque.dernier || fail "no memo after disconnecting $A again"
expect_eq "$A chosen once $B went" "$loop_a|$A" "$(memo)"
wait_until listed 9 "" || fail "no listing after disconnecting $A again: $(cat /tmp/listings)"

# At rest: no child process, and no listing comes unasked.
wait_until app_idle || fail "the window still runs a child process at rest"
at_rest=$(listings)
"$X_CLOSE" "$APP_WINDOW"
wait_app
expect_eq "exit status" "0" "$APP_STATUS"
expect_eq "console output" "" "$(cat "$APP_ERR")"
expect_eq "listings at rest" "$at_rest" "$(listings)"
expect_eq "listings in all" 9 "$(listings)"

rm -f "$APP_ERR"
[ "$failures" -eq 0 ] || exit 1
