# Shared by the end-to-end suites: a private X server, the window, clicks and checks.
# shellcheck shell=bash
set -euo pipefail

SKIP=77
# The X tools match and print the window's title through the locale: it must be a UTF-8 one.
if [ "$(locale charmap 2>/dev/null)" != "UTF-8" ]; then export LC_ALL=C.UTF-8; fi
# A run ended by a signal (a CTest time-out) still runs the EXIT trap and its clean-up.
trap 'exit 1' INT TERM HUP
TITLE="Déconnexion de disque"
failures=0
# How long any wait below lasts at most, in seconds: only a step that hangs gets there, also on a
# loaded two-core machine running a sanitizer build.
WAIT_LIMIT=120

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
expect_eq() {  # expect_eq WHAT EXPECTED ACTUAL
    if [ "$2" == "$3" ]; then pass "$1"; else fail "$1: expected [$2], got [$3]"; fi
}

require_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "skipped: needs root (a private mount namespace)"
        exit $SKIP
    fi
}

# Runs this script again inside a private mount namespace, once. With PRIVATE_SESSION=1 set
# before, in private network and process namespaces too: the display servers that the script
# starts then have the abstract sockets, and so the display numbers, to themselves, and every
# process left in the namespace ends with the script, also when it fails or is killed.
enter_namespace() {
    if [ -z "${DD_IN_NAMESPACE:-}" ]; then
        local options=(--mount --propagation private)
        if [ "${PRIVATE_SESSION:-}" = 1 ]; then options+=(--net --pid --fork --kill-child --mount-proc); fi
        if ! unshare "${options[@]}" true 2>/dev/null; then
            echo "skipped: no private namespaces here (unshare ${options[*]}; is / a mount point?)"
            exit $SKIP
        fi
        export DD_IN_NAMESPACE=1
        exec unshare "${options[@]}" "$BASH" "$0" "$@"
    fi
}

# The start of every script, given the paths it was given made absolute (and after them what else
# must stay reachable: its run again reads only its own): as root, it runs again in a private mount
# namespace, once, with a private /tmp.
private_namespace() {
    require_root
    enter_namespace "$@"
    use_private_tmp "$@"
}

# The start of a script over real volumes, given PROGRAM DISKUTIL X_CLOSE: APP, DISKUTIL and X_CLOSE
# those paths made absolute; a private namespace, /tmp and /Volumes; the built disk utility at
# /usr/sbin/diskutil, noting what it is asked.
begin_over_real_volumes() {
    APP=$(realpath "$1")
    DISKUTIL=$(realpath "$2")
    X_CLOSE=$(realpath "$3")
    private_namespace "$APP" "$DISKUTIL" "$X_CLOSE"
    use_private_volumes
    install_noting_disk_utility "$DISKUTIL"
}

# For a clean-up, and never failing: unmounts what is mounted under /Volumes and detaches the loop
# devices of the array `loops` (one still in use goes as soon as this namespace lets go of it).
release_volumes() {
    local mountpoint loop
    for mountpoint in /Volumes/*; do umount -l "$mountpoint" 2>/dev/null || true; done
    for loop in "${loops[@]}"; do losetup -d "$loop" 2>/dev/null || true; done
}

# A tmpfs on /tmp, where the memo file lives, seen by this namespace only; call it first. The paths
# given (the programs under test, where a screenshot goes) stay reachable, also when the build tree
# lies under /tmp: their top folder there is bound back from the /tmp underneath.
use_private_tmp() {
    local below path top
    exec {below}</tmp
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    mkdir -m 1777 /tmp/.X11-unix
    for path in "$@"; do
        case $path in /tmp/?*/*) ;; *) continue ;; esac
        top=${path#/tmp/}
        top=${top%%/*}
        [ -e "/tmp/$top" ] && continue
        mkdir "/tmp/$top"
        # As given: canonicalised, the path would name the new /tmp instead.
        mount --no-canonicalize --bind "/proc/$$/fd/$below/$top" "/tmp/$top"
    done
    exec {below}<&-
}

# A tmpfs on /Volumes, seen by this namespace only. /Volumes is the disk utility's own mount root:
# made empty on the host when it is missing, as the disk utility does on its first mount.
use_private_volumes() {
    if [ -L /Volumes ]; then
        echo "skipped: /Volumes is a link on this machine (the package is installed); this test needs a directory"
        exit $SKIP
    fi
    [ -d /Volumes ] || mkdir -m 755 /Volumes
    mount -t tmpfs -o mode=755 tmpfs /Volumes
}

# install_disk_utility FILE: FILE stands at /usr/sbin/diskutil in this namespace only (an overlay
# over /usr/sbin whose upper layer lives in a private tmpfs).
install_disk_utility() {
    # It works through udisksd whenever that answers on the system bus: here, by itself (its kernel
    # engine), never through a desktop's udisksd outside this namespace.
    export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system_bus_socket
    local layer
    layer=$(mktemp -d)  # in the private /tmp
    mkdir "$layer/upper" "$layer/work"
    mount -t overlay overlay -o "lowerdir=/usr/sbin,upperdir=$layer/upper,workdir=$layer/work" /usr/sbin
    install -m 755 "$1" /usr/sbin/diskutil
}

# install_noting_disk_utility FILE: FILE, the built disk utility, stands at /usr/sbin/diskutil in
# this namespace only, behind a wrapper that notes each run in /tmp/diskutil.calls as "verb
# status|last line" (the line the window shows), and the whole of the last run's output in
# /tmp/diskutil.said: a script then knows when an action that changes nothing visible has run its
# child processes, and what the disk utility said.
install_noting_disk_utility() {
    install -m 755 "$1" /tmp/diskutil.real
    cat >/tmp/diskutil.wrapper <<'WRAPPER'
#!/bin/bash
said=$(/tmp/diskutil.real "$@" 2>&1)
status=$?
printf '%s\n' "$said"
printf '%s\n' "$said" >/tmp/diskutil.said
printf '%s %s|%s\n' "$1" "$status" "$(printf '%s\n' "$said" | tail -n 1)" >>/tmp/diskutil.calls
exit $status
WRAPPER
    install_disk_utility /tmp/diskutil.wrapper
}

# What the scripts over real volumes look at: the memo, the device mounted at a path, the runs of
# the noting disk utility (how many; the last one; all that the last one said).
memo() { cat /tmp/deconnexion-disque.dernier 2>/dev/null || echo "(none)"; }
mounted_from() { findmnt -n -o SOURCE --mountpoint "$1" 2>/dev/null || true; }
calls() { cat /tmp/diskutil.calls 2>/dev/null | wc -l; }
# Whether the disk utility has ended N runs in all.
runs_reach() { [ "$(calls)" -ge "$1" ]; }
last_call() { tail -n 1 /tmp/diskutil.calls 2>/dev/null; }
last_said() { cat /tmp/diskutil.said 2>/dev/null; }

# disconnect_expecting MEMO MOUNT_POINT: clicks "⏏ Déconnecter" and checks that the memo reads MEMO
# and that nothing is mounted at MOUNT_POINT any more.
disconnect_expecting() {
    click $DISCONNECT_X $DISCONNECT_Y
    wait_until test -e /tmp/deconnexion-disque.dernier || fail "no memo after the disconnect"
    expect_eq "memo after the disconnect" "$1" "$(memo)"
    expect_eq "unmounted" "" "$(mounted_from "$2")"
}

# A fake disk utility at /usr/sbin/diskutil in this namespace only: it notes each run in
# /tmp/diskutil.log ("verb|operand"), knows one volume, "Clé USB" on /dev/fake0, and unmounts and
# mounts it by removing and making its folder under /Volumes.
install_fake_disk_utility() {
    local fake
    fake=$(mktemp)  # in the private /tmp
    cat >"$fake" <<'FAKE'
#!/bin/bash
printf '%s|%s\n' "$1" "$2" >>/tmp/diskutil.log
case "$1" in
    info) echo "   Device Identifier:        fake0"; echo "   Device Node:              /dev/fake0";;
    unmount) rmdir "$2" && echo "Volume ${2#/Volumes/} on fake0 unmounted";;
    mount) mkdir -p "/Volumes/Clé USB" && echo "Volume Clé USB on /dev/fake0 mounted";;
esac
FAKE
    install_disk_utility "$fake"
}

# A private X server on a free display. The display's socket is also reachable outside this
# namespace (the abstract one), so a display some other server answers on is skipped, and the
# server is ours only if it is still running once the display answers.
start_xvfb() {
    local n deadline
    for n in $(seq 90 140); do
        DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && continue
        Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
        XVFB_PID=$!
        export DISPLAY=":$n"
        # A server that lost the display to another ends by itself; one that starts slowly is waited for.
        deadline=$((SECONDS + WAIT_LIMIT))
        while [ "$SECONDS" -lt "$deadline" ]; do
            kill -0 "$XVFB_PID" 2>/dev/null || break
            if xdpyinfo >/dev/null 2>&1; then
                kill -0 "$XVFB_PID" 2>/dev/null && return 0
                break
            fi
            sleep 0.05
        done
        stop_xvfb
    done
    XVFB_PID=
    echo "cannot start Xvfb" >&2
    return 1
}

stop_xvfb() {
    if [ -n "${XVFB_PID:-}" ]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
    fi
}

stop_app() {
    if [ -n "${APP_PID:-}" ]; then kill "$APP_PID" 2>/dev/null || true; fi
}

# Starts the program ($APP, itself or a wrapper); APP_PID, APP_WINDOW and APP_ERR are set. Waits
# for its window, WAIT_LIMIT seconds at most.
start_app() {
    APP_ERR=$(mktemp)
    "$APP" 2>"$APP_ERR" >&2 &
    APP_PID=$!
    # Searched again until it is there: a window that the toolkit makes and destroys meanwhile
    # can make one search fail (BadWindow).
    local deadline=$((SECONDS + WAIT_LIMIT))
    APP_WINDOW=
    while [ "$SECONDS" -lt "$deadline" ]; do
        APP_WINDOW=$(xdotool search --onlyvisible --name "^${TITLE}\$" 2>/dev/null | head -n 1) || true
        [ -n "$APP_WINDOW" ] && return 0
        kill -0 "$APP_PID" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

# Waits for the program to end, WAIT_LIMIT seconds at most; APP_STATUS is its exit status
# ("running" if it did not end, and then it is killed).
wait_app() {
    local deadline=$((SECONDS + WAIT_LIMIT))
    APP_STATUS=running
    while [ "$SECONDS" -lt "$deadline" ]; do
        if [ "$(ps -o stat= -p "$APP_PID" 2>/dev/null)" = "Z" ] || ! kill -0 "$APP_PID" 2>/dev/null; then
            APP_STATUS=0
            wait "$APP_PID" || APP_STATUS=$?
            return
        fi
        sleep 0.05
    done
    kill "$APP_PID" 2>/dev/null
}

# Whether the program runs no child process (a refresh, a disk utility) at this moment. It is
# the process started, or under a wrapper one of its descendants.
app_idle() {
    local pid queue=("$APP_PID")
    while [ ${#queue[@]} -gt 0 ]; do
        pid=${queue[0]}
        queue=("${queue[@]:1}")
        # The kernel keeps the first 15 bytes of a command's name.
        if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = deconnexion-dis ]; then
            ! pgrep -P "$pid" >/dev/null
            return
        fi
        mapfile -t -O "${#queue[@]}" queue < <(pgrep -P "$pid")
    done
}

# The window's content area is 340 by 150, fixed, and its title "Déconnexion de disque"; $props
# is left holding its X properties for further checks.
expect_window_size_and_title() {
    local geometry
    geometry=$(xwininfo -id "$APP_WINDOW")
    expect_eq "width" "340" "$(awk '/Width:/ {print $2}' <<<"$geometry")"
    expect_eq "height" "150" "$(awk '/Height:/ {print $2}' <<<"$geometry")"
    props=$(xprop -id "$APP_WINDOW")
    grep -q "_NET_WM_NAME(UTF8_STRING) = \"$TITLE\"" <<<"$props" && pass "title" || fail "title: $props"
    grep -q 'program specified minimum size: 340 by 150' <<<"$props" &&
        grep -q 'program specified maximum size: 340 by 150' <<<"$props" && pass "fixed size" ||
        fail "size hints: $(grep -A6 WM_NORMAL_HINTS <<<"$props")"
}

# click X Y: a left click at a point of the window's content area (Qt coordinates).
click() { xdotool mousemove --window "$APP_WINDOW" "$1" "$2" click 1; }

# Whether the window has the keyboard.
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$APP_WINDOW" ]; }

# wait_until COMMAND...: polls until the command succeeds, WAIT_LIMIT seconds at most.
wait_until() {
    local deadline=$((SECONDS + WAIT_LIMIT))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# The controls' centres, in the window's content area (Qt coordinates).
DISCONNECT_X=92 DISCONNECT_Y=111
RECONNECT_X=247 RECONNECT_Y=111
POPUP_X=170 POPUP_Y=67

# With the fake disk utility and "Clé USB" selected: a click on "⏏ Déconnecter" runs info then
# unmount on its mount path and writes the memo; a click on "🔌 Reconnecter" mounts its device
# node and removes the memo.
disconnect_and_reconnect_by_clicks() {
    : >/tmp/diskutil.log
    click $DISCONNECT_X $DISCONNECT_Y
    wait_until test -f /tmp/deconnexion-disque.dernier || fail "no memo after the disconnect"
    # The memo comes before the refresh: the next click waits until the refresh is over.
    wait_until app_idle || fail "the program still runs a child process"
    expect_eq "child processes of the disconnect" $'info|/Volumes/Clé USB\nunmount|/Volumes/Clé USB' \
        "$(cat /tmp/diskutil.log)"
    expect_eq "memo" "/dev/fake0|Clé USB" "$(cat /tmp/deconnexion-disque.dernier)"

    : >/tmp/diskutil.log
    click $RECONNECT_X $RECONNECT_Y
    wait_until test ! -e /tmp/deconnexion-disque.dernier || fail "the memo stayed after the reconnect"
    expect_eq "child process of the reconnect" "mount|/dev/fake0" "$(cat /tmp/diskutil.log)"
    wait_until app_idle || fail "the program still runs a child process"
}

# close_with_key KEYS [FOCUS_CLICK_X FOCUS_CLICK_Y]: starts the program again, waits until its window
# has the keyboard (after a click at that point, where the toolkit wants one without a window
# manager), and presses KEYS (xdotool's names, such as ctrl+q): the program must end with status 0
# and write nothing.
close_with_key() {
    start_app || { fail "$1: the window did not appear"; return; }
    if [ $# -eq 3 ]; then click "$2" "$3"; fi
    wait_until focused || fail "$1: the window did not take the focus"
    xdotool key "$1"
    wait_app
    expect_eq "exit status after $1" "0" "$APP_STATUS"
    expect_eq "console output after $1" "" "$(cat "$APP_ERR")"
    rm -f "$APP_ERR"
}
