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

# The start of a script over real volumes, given PROGRAM DISKUTIL X_CLOSE and what else its run
# again reads (absolute paths): APP, DISKUTIL and X_CLOSE those paths made absolute; a private
# namespace, /tmp and /Volumes; the built disk utility at /usr/sbin/diskutil, noting what it is asked.
begin_over_real_volumes() {
    APP=$(realpath "$1")
    DISKUTIL=$(realpath "$2")
    X_CLOSE=$(realpath "$3")
    private_namespace "$APP" "$DISKUTIL" "$X_CLOSE" "${@:4}"
    use_private_volumes
    install_noting_disk_utility "$DISKUTIL"
}

# For a clean-up, and never failing: unmounts what is mounted under /Volumes, this namespace's own
# tmpfs (so every mount there is this script's), and detaches the loop devices that the script
# attached (release_loops).
release_volumes() {
    local mountpoint
    for mountpoint in /Volumes/*; do umount -l "$mountpoint" 2>/dev/null || true; done
    release_loops
}

# The loop devices that the script attached (attach_loop), in `loops`, each with the device and
# inode of its image, "MAJOR:MINOR INODE", in `loop_images`. The clean-up goes by these: by then the
# device's number may serve another run's image, even one of the same path (each run has its own
# /tmp, and the same names in it), while no other file has the device and inode of an image that is
# still there.
loops=()
declare -gA loop_images=()

# attach_loop IMAGE: IMAGE on a loop device found free (never a fixed number), noted for the
# clean-up; LOOP names the device.
attach_loop() {
    LOOP=$(losetup --find --show "$1")
    loops+=("$LOOP")
    loop_images[$LOOP]=$(file_id "$1")
}

# file_id FILE: the device and inode of FILE, "MAJOR:MINOR INODE".
file_id() { stat -L -c '%Hd:%Ld %i' "$1"; }

# backing_of LOOP: the device and inode of the file that loop device LOOP serves, as the kernel
# reports them ("MAJOR:MINOR INODE"); empty when it serves none.
backing_of() {
    local device='' inode=''
    read -r device inode < <(losetup -n -O BACK-MAJ:MIN,BACK-INO "$1" 2>/dev/null) || true
    [ -z "$inode" ] || echo "$device $inode"
}

# serves_its_image LOOP: whether the loop device LOOP, attached by attach_loop, still serves its image.
serves_its_image() { [ -n "${loop_images[$1]:-}" ] && [ "$(backing_of "$1")" = "${loop_images[$1]}" ]; }

# detach_serving LOOP ID: detaches the loop device LOOP if it serves the file ID (file_id's "MAJOR:MINOR
# INODE"); never fails. It is held open from the look to the detach, so that it cannot change hands
# in between: the kernel detaches it as that hold goes, or, while a mount still holds it, as soon as
# that goes too.
detach_serving() {
    local held
    { exec {held}<"$1"; } 2>/dev/null || return 0
    if [ "$(backing_of "$1")" = "$2" ]; then losetup -d "$1" 2>/dev/null || true; fi
    exec {held}<&-
}

# detach_loop LOOP: detaches the loop device LOOP, attached by attach_loop, if it still serves its
# image; never fails.
detach_loop() {
    [ -z "${loop_images[$1]:-}" ] || detach_serving "$1" "${loop_images[$1]}"
}

# For a clean-up: detach_loop for each loop device that the script attached.
release_loops() {
    local loop
    for loop in "${loops[@]}"; do detach_loop "$loop"; done
}

# A tmpfs on /tmp, where the memo file lives, seen by this namespace only; call it first. The paths
# given (the programs under test, where a screenshot goes) stay reachable, also when the build tree
# lies under /tmp: their top folder there is bound back from the /tmp underneath. Temporary files
# go there too, whatever TMPDIR named outside.
use_private_tmp() {
    local below path top
    exec {below}</tmp
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    export TMPDIR=/tmp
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

# install_noting_bash: /bin/bash, in this namespace only, is a wrapper around the real one that notes
# each run of the window's volume listing in /tmp/listings, one line a run: the names listed, joined
# by "|" (an empty line for none), written before the window reads them. A script then knows when
# the window has refilled its picker, and with what. Every other run is the real bash's, as it is.
install_noting_bash() {
    local real dir layer
    real=$(realpath /bin/bash)
    dir=$(dirname "$real")
    install -m 755 "$real" /tmp/bash.real
    layer=$(mktemp -d)  # in the private /tmp
    mkdir "$layer/upper" "$layer/work"
    mount -t overlay overlay -o "lowerdir=$dir,upperdir=$layer/upper,workdir=$layer/work" "$dir"
    cat >"$dir/bash" <<'WRAPPER'
#!/tmp/bash.real
if [ $# -eq 2 ] && [ "$1" = -c ] && [[ $2 == *'for v in /Volumes/*'* ]]; then
    listed=$(/tmp/bash.real -c "$2")
    printf '%s\n' "$listed" | paste -sd '|' >>/tmp/listings
    printf '%s\n' "$listed"
    exit 0
fi
exec /tmp/bash.real "$@"
WRAPPER
    chmod 755 "$dir/bash"
}

# What the window's listings said: how many ran, the last one.
listings() { cat /tmp/listings 2>/dev/null | wc -l; }
last_listing() { tail -n 1 /tmp/listings 2>/dev/null; }
# Whether N listings have run, the last of them saying WHAT (names joined by "|").
listed() { [ "$(listings)" -ge "$1" ] && [ "$(last_listing)" = "$2" ]; }

# new_volume LABEL: an ext4 file system labelled LABEL in an image in the private /tmp, on a loop
# device that attach_loop attaches for the caller's clean-up to detach; LOOP names the device and
# IMAGE the image.
new_volume() {
    IMAGE=$(mktemp /tmp/volume.XXXXXX)
    truncate -s 16M "$IMAGE"
    mkfs.ext4 -q -F -L "$1" "$IMAGE"
    attach_loop "$IMAGE"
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

# The visible windows whose title matches the regular expression, but for the window manager's
# frames: since GNOME 44, mutter draws the title bars in a client of its own (mutter-x11-frames),
# whose frame windows bear the title of the window they hold.
titled_windows() {
    local window class
    for window in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
        class=$(xprop -id "$window" WM_CLASS 2>/dev/null) || continue
        [[ $class == *'"mutter-x11-frames"'* ]] || echo "$window"
    done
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
        APP_WINDOW=$(titled_windows "^${TITLE}\$" | head -n 1) || true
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

# --- Under GNOME's window manager, mutter ---

# A desktop session of this namespace's own: its state (mutter's, dconf's) in the private /tmp, and
# a session bus of its own. For a script in a private session (PRIVATE_SESSION=1 enter_namespace),
# where the bus ends with the namespace; call it after use_private_tmp.
start_desktop_session() {
    XDG_RUNTIME_DIR=$(mktemp -d)
    HOME=$XDG_RUNTIME_DIR
    export XDG_RUNTIME_DIR HOME
    unset DISPLAY WAYLAND_DISPLAY XAUTHORITY QT_QPA_PLATFORM XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
    local address
    address=$(mktemp)
    dbus-daemon --session --fork --print-address=3 3>"$address"
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$address")
    export DBUS_SESSION_BUS_ADDRESS
}

# The window manager runs on the display: it has said which one supports the desktop's hints.
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# mutter on an X server of its own (GNOME on Xorg), in the desktop session; fails, having said why,
# when either does not start.
start_mutter_x11() {
    start_xvfb || return 1
    mutter --x11 --sm-disable >"$XDG_RUNTIME_DIR/mutter-x11.log" 2>&1 &
    wait_until wm_running || {
        fail "mutter did not start on X: $(tail -n 5 "$XDG_RUNTIME_DIR/mutter-x11.log")"
        return 1
    }
}

# The frame, title bar included, from the client's place and the extents that the window manager
# says its frame adds (left, right, top, bottom): "x y width height".
frame_geometry() {
    local info extents x y w h left right top bottom
    info=$(xwininfo -id "$APP_WINDOW" 2>/dev/null) || return 1
    x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
    w=$(awk '/Width:/ {print $2}' <<<"$info")
    h=$(awk '/Height:/ {print $2}' <<<"$info")
    extents=$(xprop -id "$APP_WINDOW" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.* = //p' | tr -d ,)
    [ -n "$extents" ] || return 1
    read -r left right top bottom <<<"$extents"
    echo "$((x - left)) $((y - top)) $((w + left + right)) $((h + top + bottom))"
}

# Whether the frame's centre is within two pixels of the work area's (the half pixel of an odd size
# and rounding on each side).
frame_centred() {
    local frame area fx fy fw fh ax ay aw ah dx dy
    frame=$(frame_geometry) || return 1
    area=$(xprop -root _NET_WORKAREA | sed -n 's/.* = //p' | cut -d, -f1-4 | tr -d ,)
    read -r fx fy fw fh <<<"$frame"
    read -r ax ay aw ah <<<"$area"
    dx=$(((2 * fx + fw) - (2 * ax + aw)))
    dy=$(((2 * fy + fh) - (2 * ay + ah)))
    [ "${dx#-}" -le 4 ] && [ "${dy#-}" -le 4 ]
}

# moved_from GEOMETRY: whether the frame is elsewhere now.
moved_from() {
    local now
    now=$(frame_geometry) && [ "$now" != "$1" ]
}

# The client windows from bottom to top, as the window manager stacks them.
stacking() { xprop -root _NET_CLIENT_LIST_STACKING | sed -n 's/.*# //p' | tr -d , | tr ' ' '\n'; }
# above WINDOW OTHER: whether WINDOW is stacked above OTHER.
above() {
    local order
    order=$(stacking | awk -v a="$(printf '0x%x' "$1")" -v b="$(printf '0x%x' "$2")" \
        '$1 == a {ia = NR} $1 == b {ib = NR} END {print (ia && ib && ia > ib) ? "yes" : "no"}')
    [ "$order" = yes ]
}
active_window() { xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*# //p'; }
is_active() { [ "$(active_window)" = "$(printf '0x%x' "$1")" ]; }

# ordinary_window NAME: opens an ordinary window titled NAME over the program's; ORDINARY is its id.
ordinary_window() {
    xmessage -geometry 600x360+340+220 -title "$1" "$1" >/dev/null 2>&1 &
    ORDINARY_PIDS+=($!)
    wait_until find_ordinary "$1"
}
find_ordinary() {
    ORDINARY=$(titled_windows "^$1\$" | head -n 1)
    [ -n "$ORDINARY" ]
}
ORDINARY_PIDS=()
# activate WINDOW: as a task bar would; waits until the window manager has made it active.
activate() {
    xdotool windowactivate "$1" 2>/dev/null
    wait_until is_active "$1"
}

# window_lists PROPERTY ATOM...: whether the program's window's PROPERTY lists every ATOM.
window_lists() {
    local property=$1 values atom
    shift
    values=$(xprop -id "$APP_WINDOW" "$property" 2>/dev/null) || return 1
    for atom in "$@"; do grep -q -w -- "$atom" <<<"$values" || return 1; done
}

# check_window WHERE SCREENSHOT: the program's window in APP_WINDOW, on X under mutter.
check_window() {
    local where=$1 screenshot=$2 centred moved first later
    wait_until frame_centred && pass "$where: frame centred ($(frame_geometry))" ||
        fail "$where: frame not centred: $(frame_geometry), work area $(xprop -root _NET_WORKAREA)"

    # The window manager sets both once it manages the window, and the toolkit may ask for a state
    # just after it mapped the window: each waited for, then read.
    local state actions
    wait_until window_lists _NET_WM_STATE _NET_WM_STATE_ABOVE _NET_WM_STATE_SKIP_TASKBAR _NET_WM_STATE_SKIP_PAGER ||
        true
    wait_until window_lists _NET_WM_ALLOWED_ACTIONS _NET_WM_ACTION_MOVE _NET_WM_ACTION_CLOSE || true
    state=$(xprop -id "$APP_WINDOW" _NET_WM_STATE)
    actions=$(xprop -id "$APP_WINDOW" _NET_WM_ALLOWED_ACTIONS)
    for atom in _NET_WM_STATE_ABOVE _NET_WM_STATE_SKIP_TASKBAR _NET_WM_STATE_SKIP_PAGER; do
        grep -q "$atom" <<<"$state" && pass "$where: $atom" || fail "$where: $atom missing: $state"
    done
    grep -q _NET_WM_ACTION_CLOSE <<<"$actions" && grep -q _NET_WM_ACTION_MOVE <<<"$actions" &&
        pass "$where: can be moved and closed" || fail "$where: actions: $actions"
    ! grep -q -E '_NET_WM_ACTION_(MINIMIZE|MAXIMIZE|RESIZE|FULLSCREEN)' <<<"$actions" &&
        pass "$where: cannot be minimised, maximised or resized" || fail "$where: actions: $actions"

    # Two ordinary windows opened after it, over it, each activated in turn: the window manager
    # raises the last one above the first, and the program's window stays above both.
    ordinary_window "dd-first" || fail "$where: no first ordinary window"
    first=$ORDINARY
    ordinary_window "dd-later" || fail "$where: no later ordinary window"
    later=$ORDINARY
    activate "$first" || fail "$where: the first ordinary window was not activated"
    activate "$later" || fail "$where: the later ordinary window was not activated"
    wait_until above "$later" "$first" || fail "$where: the later window was not raised: $(stacking)"
    above "$APP_WINDOW" "$later" && above "$APP_WINDOW" "$first" && pass "$where: above both, the later one active" ||
        fail "$where: stacking (bottom to top): $(stacking | paste -s -d ' '), window $(printf '0x%x' "$APP_WINDOW")"

    # The screen, or where the screen cannot be read (rootless XWayland), the window's frame.
    if import -window root "$screenshot" 2>/dev/null ||
        import -window "$(xwininfo -tree -id "$APP_WINDOW" | awk '/Parent window id/ {print $4}')" "$screenshot"; then
        pass "$where: screenshot $screenshot"
    else
        fail "$where: screenshot"
    fi

    # Moved as a user moves it, it stays there, also once another window was activated since:
    # it was centred once.
    centred=$(frame_geometry)
    xdotool windowmove "$APP_WINDOW" 60 80
    wait_until moved_from "$centred" || fail "$where: the window did not move"
    moved=$(frame_geometry)
    activate "$first" || fail "$where: the first ordinary window was not activated again"
    expect_eq "$where: the user's move kept" "$moved" "$(frame_geometry)"
    kill "${ORDINARY_PIDS[@]}" 2>/dev/null
    ORDINARY_PIDS=()
}
