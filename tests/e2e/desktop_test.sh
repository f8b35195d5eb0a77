#!/usr/bin/env bash
# A Linux desktop user without root, through the real window: the real udisks2 stack
# (tests/udisks/stack.sh: a system bus, udevd, polkitd, udisksd, and a test user whom a polkit rule
# lets mount), /Volumes a link to /media as the Debian package makes it (tests/support/linked_root.sh),
# our disk utility at /usr/sbin/diskutil, and the program run as that user under Xvfb. Disconnect
# and reconnect an ext4 volume on a loop device; a volume busy through the user's own process and
# through root's; the refusal without the polkit rule; udisksd stopped between two actions. All
# inside a private mount namespace; the stack, the volume and its loop device go at the end, also
# when a step fails.
# usage: desktop_test.sh PROGRAM DISKUTIL X_CLOSE
APP_PROGRAM=$(realpath "$1")
DISKUTIL=$(realpath "$2")
X_CLOSE=$(realpath "$3")
HERE=$(cd "$(dirname "$0")" && pwd)
STACK=$HERE/../udisks/stack.sh
LINKED_ROOT=$HERE/../support/linked_root.sh
. "$HERE/lib.sh"
private_namespace "$APP_PROGRAM" "$DISKUTIL" "$X_CLOSE"
install_noting_disk_utility "$DISKUTIL"

stack=$(mktemp -d)
view=$(mktemp -d)
loop=
holder=
cleanup() {
    set +e
    stop_app
    if [ -n "$holder" ]; then kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; fi
    stop_xvfb
    bash "$STACK" stop "$stack" >/dev/null
    umount -R -l "$view" 2>/dev/null
    release_loops
}
trap cleanup EXIT

# A name of its own: a user's disk utility sees another namespace's loop device by its file's name
# only, looked up in its own namespace, so that another test's over a /tmp file of this name would
# count as this one.
image=$(mktemp /tmp/photos.XXXXXX)
truncate -s 16M "$image"
mkfs.ext4 -q -F -L PHOTOS "$image"
attach_loop "$image"
loop=$LOOP
# The package's rule, and an administrator's that shares the loop device's file system too (the
# package's shares removable drives' alone).
started=$(bash "$STACK" start "$stack" --device "$loop" --udev-rule "$HERE/../../packaging/udev.rules" \
    --udev-rule "$HERE/../udisks/shared.rules") || {
    status=$?
    echo "$started"
    [ "$status" -eq "$SKIP" ] && exit $SKIP
    fail "the udisks stack did not start"
    exit 1
}
eval "$(bash "$STACK" env "$stack" | sed 's/^/export /')"
# Made after the stack, so that the view holds its private /run, /dev and users.
bash "$LINKED_ROOT" "$view"

# What the test user runs must be within its reach wherever the build tree lies (a clone under
# /root, say): the program is copied to the private /tmp, and so is LeakSanitizer's list of
# suppressions where a sanitizer build names one.
install -m 755 "$APP_PROGRAM" /tmp/deconnexion-disque
APP_PROGRAM=/tmp/deconnexion-disque
if [[ ${LSAN_OPTIONS:-} =~ suppressions=([^:]*) ]]; then
    install -m 644 "${BASH_REMATCH[1]}" /tmp/lsan.supp
    LSAN_OPTIONS=${LSAN_OPTIONS/${BASH_REMATCH[1]}//tmp/lsan.supp}
fi

# /tmp/as-user COMMAND...: in the view, as the test user, on the stack's bus; the command takes
# its process's place, so that a background job's pid is the command's.
cat >/tmp/as-user <<WRAPPER
#!/bin/bash
exec chroot "$view" setpriv --reuid="$UDISKS_STACK_UID" --regid="$UDISKS_STACK_GID" --init-groups \
    env HOME=/tmp USER="$UDISKS_STACK_USER" DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" \
    DISPLAY="\${DISPLAY:-}" LC_ALL=C.UTF-8 "\$@"
WRAPPER
chmod 755 /tmp/as-user
cat >/tmp/app.wrapper <<WRAPPER
#!/bin/bash
QT_QPA_PLATFORM=xcb exec /tmp/as-user "$APP_PROGRAM"
WRAPPER
chmod 755 /tmp/app.wrapper
APP=/tmp/app.wrapper

window_alive() { xdotool search --onlyvisible --name "^${TITLE}\$" >/dev/null 2>&1; }

# The user mounts the volume, as the reconnect would, and writes to it.
said=$(/tmp/as-user /usr/sbin/diskutil mount "$loop" 2>&1) || fail "the user could not mount $loop (status $?): $said"
expect_eq "mounted by udisks in /media" "$loop" "$(mounted_from /media/PHOTOS)"
chmod 1777 /media/PHOTOS  # a fresh ext4's top is root's
/tmp/as-user sh -c 'echo "à garder" >/Volumes/PHOTOS/fichier.txt' || fail "the user cannot write to its volume"

start_xvfb
start_app || { fail "the window did not appear"; exit 1; }

disconnect_expecting "$loop|PHOTOS" /media/PHOTOS
serves_its_image "$loop" && pass "the drive stays attached" ||
    fail "$loop was detached"

click $RECONNECT_X $RECONNECT_Y
wait_until test ! -e /tmp/deconnexion-disque.dernier || fail "the memo stayed after the reconnect"
expect_eq "mounted again" "$loop" "$(mounted_from /media/PHOTOS)"
expect_eq "its file intact" "à garder" "$(cat /media/PHOTOS/fichier.txt 2>/dev/null)"
wait_until app_idle || fail "the program still runs a child process"

# Busy through the user's own process: the disk utility names it; nothing is remembered.
busy_through() {  # busy_through WHO COMMAND...: WHO's "sleep" sits in the volume while a disconnect is tried
    local who=$1 before
    shift
    "$@" sh -c 'cd /Volumes/PHOTOS && exec sleep 300' &
    holder=$!
    # Seen from here, the view's /media is under the view.
    sits() { [ "$(readlink "/proc/$holder/cwd")" = "$view/media/PHOTOS" ] && [ "$(cat "/proc/$holder/comm")" = sleep ]; }
    wait_until sits || fail "the $who process meant to keep PHOTOS busy did not start"
    before=$(calls)
    click $DISCONNECT_X $DISCONNECT_Y
    wait_until runs_reach $((before + 2)) || fail "the disconnect did not run info and unmount"
    expect_eq "memo after a busy unmount ($who)" "(none)" "$(memo)"
    expect_eq "the busy volume stays mounted ($who)" "$loop" "$(mounted_from /media/PHOTOS)"
    busy_said=$(last_call)
    busy_whole=$(last_said)
    busy_pid=$holder
    kill "$holder"
    wait "$holder" 2>/dev/null || true
    holder=
}
busy_through user /tmp/as-user
expect_eq "the user's holder named" "unmount 1|Occupé : quittez sleep." "$busy_said"
expect_eq "its id on the line before" "Utilisé par sleep (PID $busy_pid)." "$(head -n 1 <<<"$busy_whole")"
busy_through root chroot "$view"
expect_eq "root's holder not named, and busy" "unmount 1|Volume occupé : fermez ses fichiers." "$busy_said"

# Without the polkit rule: the refusal says whom to ask, and names the right to grant on the line
# before; nothing changes.
bash "$STACK" deny "$stack" >/dev/null || fail "the rule could not be taken back"
before=$(calls)
click $DISCONNECT_X $DISCONNECT_Y
wait_until runs_reach $((before + 2)) || fail "the disconnect did not run info and unmount"
# A user unmounts its own udisks mount with no check: taking it back stops only other rights.
if [ "$(mounted_from /media/PHOTOS)" = "" ]; then
    pass "its own mount needs no right to unmount"
    before=$(calls)
    click $RECONNECT_X $RECONNECT_Y
    wait_until runs_reach $((before + 1)) || fail "the reconnect did not run the mount"
    expect_eq "the refusal" "mount 1|Refusé : voyez l’administrateur." "$(last_call)"
    expect_eq "the right it lacks, on the line before" \
        "Droit polkit manquant : « org.freedesktop.udisks2.filesystem-mount-system »." "$(head -n 1 <<<"$(last_said)")"
    expect_eq "memo kept for a retry" "$loop|PHOTOS" "$(memo)"
    expect_eq "nothing mounted" "" "$(mounted_from /media/PHOTOS)"
else
    fail "the unmount of its own mount was refused: $(last_call)"
fi
bash "$STACK" allow "$stack" >/dev/null || fail "the rule could not be given back"

# udisksd stopped between two actions: a clear text, and the window stays alive.
bash "$STACK" stop-udisksd "$stack" >/dev/null || fail "udisksd did not stop"
before=$(calls)
click $RECONNECT_X $RECONNECT_Y
wait_until runs_reach $((before + 1)) || fail "the reconnect did not run the mount"
expect_eq "without udisksd" "mount 1|udisks2 arrêté : prévenez l’admin." "$(last_call)"
expect_eq "why, on the line before" \
    "Le service udisks2 ne répond pas, et sans lui il faut les droits root (administrateur)." "$(head -n 1 <<<"$(last_said)")"
window_alive && pass "the window stays" || fail "the window is gone"
expect_eq "memo kept" "$loop|PHOTOS" "$(memo)"
bash "$STACK" start-udisksd "$stack" >/dev/null || fail "udisksd did not start again"
click $RECONNECT_X $RECONNECT_Y
wait_until test ! -e /tmp/deconnexion-disque.dernier || fail "the memo stayed after the reconnect"
expect_eq "mounted once udisksd is back" "$loop" "$(mounted_from /media/PHOTOS)"
expect_eq "its file intact at the end" "à garder" "$(cat /media/PHOTOS/fichier.txt 2>/dev/null)"

"$X_CLOSE" "$APP_WINDOW"
wait_app
expect_eq "exit status" "0" "$APP_STATUS"
expect_eq "console output" "" "$(cat "$APP_ERR")"

[ "$failures" -eq 0 ] || exit 1
