#!/usr/bin/env bash
# Real volumes end to end: ext4 file systems on loop devices, our disk utility at /usr/sbin/diskutil,
# and the real program under Xvfb driven with clicks and keys. All inside a private mount namespace;
# every loop device is detached at the end, also when a step fails.
# usage: volumes_test.sh PROGRAM DISKUTIL X_CLOSE
. "$(dirname "$0")/lib.sh"
begin_over_real_volumes "$@"

holder=
cleanup() {
    set +e
    stop_app
    if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; fi
    stop_xvfb
    release_volumes
}
trap cleanup EXIT

# make_volume LABEL: an ext4 image in the private /tmp, on a loop device, mounted by the disk utility
# at /Volumes/LABEL with a file of random bytes.
declare -A images=()
make_volume() {
    local loop said
    new_volume "$1"
    loop=$LOOP
    images[$loop]=$IMAGE
    said=$(/usr/sbin/diskutil mount "$loop" 2>&1) || { fail "mount $loop (status $?): $said"; exit 1; }
    head -c 262144 /dev/urandom >"/Volumes/$1/données.bin"
    sha256sum "/Volumes/$1/données.bin" | cut -d' ' -f1 >"/tmp/$(basename "$loop").sum"
}

checksum_of() { sha256sum "/Volumes/$1/données.bin" | cut -d' ' -f1; }

A="Archives"
B="Été 🔌 clé"
make_volume "$A"
loop_a=${loops[0]}
make_volume "$B"
loop_b=${loops[1]}

start_xvfb
start_app || { fail "the window did not appear"; exit 1; }

# The picker lists both volumes in bash's order; choose the second, the last, with the mouse wheel,
# which steps through the entries without opening the list (no pop-up to wait for). Two steps: the
# first wheel event after the pointer enters may only set the scroll origin, and the wheel stops at
# the last entry.
xdotool mousemove --window "$APP_WINDOW" $POPUP_X $POPUP_Y
xdotool click --repeat 2 --delay 100 5
disconnect_expecting "$loop_b|$B" "/Volumes/$B"
[ ! -e "/Volumes/$B" ] && pass "mount point removed" || fail "/Volumes/$B is still there"
serves_its_image "$loop_b" && pass "the drive stays attached" || fail "$loop_b was detached"

# Restart between the disconnect and the reconnect.
"$X_CLOSE" "$APP_WINDOW"
wait_app
expect_eq "exit status of the first run" "0" "$APP_STATUS"
start_app || { fail "the window did not appear again"; exit 1; }

click $RECONNECT_X $RECONNECT_Y
wait_until test ! -e /tmp/deconnexion-disque.dernier || fail "the memo stayed after the reconnect"
expect_eq "mounted again at the same place" "$loop_b" "$(mounted_from "/Volumes/$B")"
expect_eq "files intact" "$(cat "/tmp/$(basename "$loop_b").sum")" "$(checksum_of "$B")"

# A busy volume: the unmount fails, nothing is remembered, the volume stays.
(cd "/Volumes/$A" && exec sleep 300) &
holder=$!
holder_inside() { [ "$(readlink "/proc/$holder/cwd")" = "/Volumes/$A" ]; }
wait_until holder_inside || fail "the process meant to keep $A busy did not start"
before=$(calls)
click $DISCONNECT_X $DISCONNECT_Y   # the picker's first entry, "Archives", is selected after the refresh
wait_until runs_reach $((before + 2)) || fail "the disconnect of the busy volume did not run info and unmount"
expect_eq "memo after a failed unmount" "(none)" "$(memo)"
expect_eq "the busy volume stays mounted" "$loop_a" "$(mounted_from "/Volumes/$A")"
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=

# A disk that went before the reconnect: the mount fails, says so, and the memo stays for a retry.
# Its medium goes (the device shows no byte), as a card taken out of its reader: the loop device
# stays attached, so that no other test on the machine can take its number meanwhile and have the
# window mount that test's disk in its place.
click $DISCONNECT_X $DISCONNECT_Y
wait_until test -e /tmp/deconnexion-disque.dernier || fail "no memo after disconnecting $A"
expect_eq "memo names $A" "$loop_a|$A" "$(memo)"
: >"${images[$loop_a]}"
losetup -c "$loop_a"
before=$(calls)
click $RECONNECT_X $RECONNECT_Y
wait_until runs_reach $((before + 1)) || fail "the reconnect did not run the mount"
expect_eq "the mount says the disk is gone" "mount 1|Aucun disque : rebranchez-le." "$(last_call)"
expect_eq "and names its device on the line before" "Périphérique : « $loop_a »." "$(head -n 1 <<<"$(last_said)")"
expect_eq "memo kept after a failed mount" "$loop_a|$A" "$(memo)"
expect_eq "nothing mounted" "" "$(mounted_from "/Volumes/$A")"

"$X_CLOSE" "$APP_WINDOW"
wait_app
expect_eq "exit status of the second run" "0" "$APP_STATUS"
expect_eq "console output" "" "$(cat "$APP_ERR")"

[ "$failures" -eq 0 ] || exit 1
