#!/usr/bin/env bash
# One file system is never mounted twice, through the real window: "Photos" is disconnected, its
# image is attached again and mounted in another mount namespace (as a container or a sandboxed
# image mounter would), and "🔌 Reconnecter" must refuse to mount the first node as a second
# instance, which would lose what the other side writes. Our disk utility, ext4 on loop devices and
# the real program under Xvfb, all inside a private mount namespace; everything is undone at the
# end, also when a step fails.
# usage: instances_test.sh PROGRAM DISKUTIL X_CLOSE
. "$(dirname "$0")/lib.sh"
begin_over_real_volumes "$@"

other=
cleanup() {
    set +e
    stop_app
    if [ -n "$other" ]; then kill "$other" 2>/dev/null; wait "$other" 2>/dev/null; fi
    stop_xvfb
    release_volumes
}
trap cleanup EXIT

# A name of its own: a user's disk utility (another test's) sees this namespace's loop devices by
# their file's name only, looked up in its own namespace, where a /tmp file may have the same name.
image=$(mktemp /tmp/photos.XXXXXX)
truncate -s 16M "$image"
mkfs.ext4 -q -F -L Photos "$image"
attach_loop "$image"
first=$LOOP
said=$(/usr/sbin/diskutil mount "$first" 2>&1) || { fail "mount $first (status $?): $said"; exit 1; }
echo "avant" >/Volumes/Photos/avant.txt

start_xvfb
start_app || { fail "the window did not appear"; exit 1; }
disconnect_expecting "$first|Photos" /Volumes/Photos

# The same image, attached again and mounted where this namespace's table does not show it; a
# file is written there.
attach_loop "$image"
second=$LOOP
mkdir /tmp/ailleurs
unshare --mount --propagation private sh -c \
    "mount '$second' /tmp/ailleurs && echo 'écrit ailleurs' >/tmp/ailleurs/ailleurs.txt && sync && exec sleep 300" &
other=$!
written_elsewhere() { nsenter -t "$other" -m test -s /tmp/ailleurs/ailleurs.txt 2>/dev/null; }
wait_until written_elsewhere || fail "the other namespace did not mount the image"
# The holder is named by its command, which is "sh" until its exec: wait for the name asserted below.
holder_sleeps() { [ "$(cat "/proc/$other/comm" 2>/dev/null)" = sleep ]; }
wait_until holder_sleeps || fail "the other namespace's holder did not become sleep"

before=$(calls)
click $RECONNECT_X $RECONNECT_Y
wait_until runs_reach $((before + 1)) || fail "the reconnect did not run the mount"
expect_eq "the mount is refused, the holder named" "mount 1|Déjà monté ailleurs : quittez sleep." "$(last_call)"
expect_eq "the other device and the holder's id, on the line before" \
    "Déjà monté depuis $second, ailleurs, par sleep (PID $other)." "$(head -n 1 <<<"$(last_said)")"
expect_eq "nothing mounted here" "" "$(mounted_from /Volumes/Photos)"
expect_eq "memo kept for a retry" "$first|Photos" "$(memo)"

# Once the other side lets go, the disk is whole, what both sides wrote included, and the
# reconnect mounts it.
kill "$other"
wait "$other" 2>/dev/null || true
other=
detach_loop "$second"
detached() { ! serves_its_image "$second"; }
wait_until detached || fail "$second stayed attached"
e2fsck -fn "$image" >/tmp/e2fsck.out 2>&1 && pass "the image is whole" || fail "e2fsck: $(cat /tmp/e2fsck.out)"
click $RECONNECT_X $RECONNECT_Y
wait_until test ! -e /tmp/deconnexion-disque.dernier || fail "the memo stayed after the reconnect"
expect_eq "mounted again" "$first" "$(mounted_from /Volumes/Photos)"
expect_eq "written before" "avant" "$(cat /Volumes/Photos/avant.txt 2>/dev/null)"
expect_eq "written elsewhere" "écrit ailleurs" "$(cat /Volumes/Photos/ailleurs.txt 2>/dev/null)"

"$X_CLOSE" "$APP_WINDOW"
wait_app
expect_eq "exit status" "0" "$APP_STATUS"
expect_eq "console output" "" "$(cat "$APP_ERR")"

[ "$failures" -eq 0 ] || exit 1
