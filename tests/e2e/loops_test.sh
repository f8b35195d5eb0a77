#!/usr/bin/env bash
# How the end-to-end scripts let go of their loop devices (lib.sh's attach_loop and release_loops),
# as root in a private mount namespace: a device that still serves the script's image is detached,
# one that a mount still holds as soon as that mount goes; a number that came free and was taken by
# another run, for an image of the very same path in that run's own /tmp, is left to that run.
# usage: loops_test.sh
. "$(dirname "$0")/lib.sh"
private_namespace

other=
theirs=
freed=
said=$(mktemp)  # what the other run says
cleanup() {
    set +e
    umount -l /tmp/held 2>/dev/null
    release_loops
    if [ -n "$other" ]; then kill "$other" 2>/dev/null; wait "$other" 2>/dev/null; fi
    # The other run's device too, also when this script ended before it read what that run said.
    [ -n "$theirs" ] || theirs=$(cat "$said" 2>/dev/null)
    if [ -n "$theirs" ] && [ "$theirs" != taken ]; then detach_serving "$freed" "$theirs"; fi
}
trap cleanup EXIT

no_longer_serves() { ! serves_its_image "$1"; }

# Its own device, detached.
image=$(mktemp /tmp/volume.XXXXXX)
truncate -s 1M "$image"
attach_loop "$image"
own=$LOOP
expect_eq "the device noted serves its image" "$(file_id "$image")" "$(backing_of "$own")"
release_loops
wait_until no_longer_serves "$own" && pass "its own device detached" || fail "$own still serves $image"

# One that a mount holds: it stays while the mount does, and goes with it.
new_volume HELD
held=$LOOP
mkdir /tmp/held
mount "$held" /tmp/held
release_loops
serves_its_image "$held" && pass "a mounted device stays while mounted" || fail "$held went under its mount"
umount /tmp/held
wait_until no_longer_serves "$held" && pass "the mounted device detached once unmounted" ||
    fail "$held still serves its image after the unmount"

# Another run, in a mount namespace and a /tmp of its own, attaches the number that this script's
# device left, over an image of the same path; it says that image's device and inode, or "taken"
# when a third took the number in between (then all is tried again), and stays: it runs on while
# this script cleans up.
told() { [ -s "$said" ]; }
for attempt in $(seq 20); do
    image=$(mktemp /tmp/volume.XXXXXX)
    truncate -s 1M "$image"
    attach_loop "$image"
    freed=$LOOP
    losetup -d "$freed"  # as a step of the script does, or the disk utility's auto-clear
    wait_until no_longer_serves "$freed" || break
    : >"$said"
    # shellcheck disable=SC2016  # expanded by the other run's shell
    unshare --mount --propagation private bash -c \
        'mount -t tmpfs tmpfs /tmp && truncate -s 1M "$1" && id=$(stat -L -c "%Hd:%Ld %i" "$1") &&
         losetup "$2" "$1" 2>/dev/null && echo "$id" && exec sleep 300 || echo taken' bash "$image" "$freed" \
        >"$said" &
    other=$!
    wait_until told || break
    if [ "$(cat "$said")" != taken ]; then
        theirs=$(cat "$said")
        break
    fi
    wait "$other" 2>/dev/null
    other=
done
if [ -n "$theirs" ]; then
    expect_eq "their image seen at our image's path" "$image" "$(losetup -n -O BACK-FILE "$freed")"
    release_loops
    expect_eq "the number taken by another run left to it" "$theirs" "$(backing_of "$freed")"
else
    fail "no number that this script left came to the other run (try $attempt): $freed, $(cat "$said")"
fi

[ "$failures" -eq 0 ] || exit 1
