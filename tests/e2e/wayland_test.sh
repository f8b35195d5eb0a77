#!/usr/bin/env bash
# The window under GNOME's own window manager, mutter. In a Wayland session (mutter headless, with
# XWayland) Qt runs on X when no platform was chosen, keeps the one chosen in QT_QPA_PLATFORM, and
# runs on Wayland itself where X is not there. On X, under XWayland and on an X server alone (GNOME
# on Xorg), the window's frame, title bar included, is centred at start-up, a move after that is
# kept, it stays above a window opened and activated after it, and the window manager offers to move
# and close it only, and leaves it out of the task bar and the window switcher.
# usage: wayland_test.sh PROGRAM SCREENSHOT_DIRECTORY
APP=$(realpath "$1")
SHOTS=$(realpath -m "$2")
. "$(dirname "$0")/lib.sh"
require_root
for tool in mutter Xwayland dbus-daemon xmessage; do
    command -v "$tool" >/dev/null || {
        echo "skipped: $tool is not installed"
        exit $SKIP
    }
done
PRIVATE_SESSION=1 enter_namespace "$@"

mkdir -p "$SHOTS"
use_private_tmp "$APP" "$SHOTS"
# The desktop's state (mutter's, dconf's) lives in this namespace's /tmp; the session is ours alone.
XDG_RUNTIME_DIR=$(mktemp -d)
HOME=$XDG_RUNTIME_DIR
export XDG_RUNTIME_DIR HOME
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY QT_QPA_PLATFORM XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
address=$(mktemp)
dbus-daemon --session --fork --print-address=3 3>"$address"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$address")
export DBUS_SESSION_BUS_ADDRESS
# Every process started here ends with the namespace, the program included.
APP_ERR=$(mktemp)

# The window manager runs on the display: it has said which one supports the desktop's hints.
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# Starts mutter headless as a Wayland compositor with XWayland on a screen of 1280 by 800. Its
# first client writes the environment that mutter gives its clients (DISPLAY, XAUTHORITY), which
# is exported here, WAYLAND_DISPLAY being "dd-wayland".
start_mutter_wayland() {
    local environment
    environment=$(mktemp -u)
    mutter --headless --wayland --virtual-monitor 1280x800 --wayland-display=dd-wayland --sm-disable \
        -- bash -c 'env >"$0.part" && mv "$0.part" "$0" && exec sleep infinity' "$environment" \
        >"$XDG_RUNTIME_DIR/mutter-wayland.log" 2>&1 &
    MUTTER_PID=$!
    wait_until test -e "$environment" || return 1
    DISPLAY=$(sed -n 's/^DISPLAY=//p' "$environment")
    XAUTHORITY=$(sed -n 's/^XAUTHORITY=//p' "$environment")
    WAYLAND_DISPLAY=dd-wayland
    export DISPLAY XAUTHORITY WAYLAND_DISPLAY
    wait_until wm_running
}

# The program's platform as Qt loaded it: "xcb", "wayland", or both or none.
platforms() {
    grep -o -E 'platforms/libq(xcb|wayland)' "/proc/$APP_PID/maps" 2>/dev/null | sed 's/.*libq//' | sort -u |
        paste -s -d ' '
}
# Qt has drawn the title bar of a window shown on Wayland (its decoration plugin is loaded).
decorated_on_wayland() { grep -q 'wayland-decoration-client/' "/proc/$APP_PID/maps" 2>/dev/null; }
# Finds the program's window on the X display, a viewable one with its title and its process id,
# in APP_WINDOW.
find_x_window() {
    local window
    for window in $(xdotool search --onlyvisible --name "^${TITLE}\$" 2>/dev/null); do
        if xprop -id "$window" _NET_WM_PID 2>/dev/null | grep -q "= $APP_PID\$"; then
            APP_WINDOW=$window
            return 0
        fi
    done
    return 1
}

# run_with_platform WHAT EXPECTED [VARIABLE=VALUE...]: starts the program with only the variables
# given of DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM, waits for its window on X (EXPECTED xcb)
# or shown on Wayland (wayland), and checks the platform that Qt loaded. The program is left
# running, its window in APP_WINDOW for xcb.
run_with_platform() {
    local what=$1 expected=$2
    shift 2
    stop_app
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" "$APP" >"$APP_ERR" 2>&1 &
    APP_PID=$!
    APP_WINDOW=
    if [ "$expected" = xcb ]; then
        wait_until find_x_window || fail "$what: no window on X"
    else
        wait_until decorated_on_wayland || fail "$what: no window shown on Wayland"
    fi
    expect_eq "$what: platform" "$expected" "$(platforms)"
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
    ORDINARY=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
    [ -n "$ORDINARY" ]
}
ORDINARY_PIDS=()
# activate WINDOW: as a task bar would; waits until the window manager has made it active.
activate() {
    xdotool windowactivate "$1" 2>/dev/null
    wait_until is_active "$1"
}

# check_window WHERE SCREENSHOT: the program's window in APP_WINDOW, on X under mutter.
check_window() {
    local where=$1 screenshot=$2 centred moved first later
    wait_until frame_centred && pass "$where: frame centred ($(frame_geometry))" ||
        fail "$where: frame not centred: $(frame_geometry), work area $(xprop -root _NET_WORKAREA)"

    local state actions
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
    above "$APP_WINDOW" "$later" && pass "$where: above a later, active window" ||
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

# --- A Wayland session with XWayland ---
start_mutter_wayland || {
    fail "mutter did not start: $(tail -n 5 "$XDG_RUNTIME_DIR/mutter-wayland.log")"
    exit 1
}
run_with_platform "Wayland and X, no choice" xcb DISPLAY="$DISPLAY" WAYLAND_DISPLAY="$WAYLAND_DISPLAY"
[ -n "$APP_WINDOW" ] && check_window "XWayland" "$SHOTS/wayland-xwayland.png"
run_with_platform "Wayland and X, an empty choice" xcb DISPLAY="$DISPLAY" WAYLAND_DISPLAY="$WAYLAND_DISPLAY" \
    QT_QPA_PLATFORM=
run_with_platform "Wayland and X, Wayland chosen" wayland DISPLAY="$DISPLAY" WAYLAND_DISPLAY="$WAYLAND_DISPLAY" \
    QT_QPA_PLATFORM=wayland
run_with_platform "Wayland alone" wayland WAYLAND_DISPLAY="$WAYLAND_DISPLAY"
stop_app

# --- An X session: mutter on an X server of its own ---
kill "$MUTTER_PID"
wait "$MUTTER_PID" 2>/dev/null
unset WAYLAND_DISPLAY XAUTHORITY
start_xvfb
mutter --x11 --sm-disable >"$XDG_RUNTIME_DIR/mutter-x11.log" 2>&1 &
wait_until wm_running || fail "mutter did not start on X: $(tail -n 5 "$XDG_RUNTIME_DIR/mutter-x11.log")"
run_with_platform "X alone" xcb DISPLAY="$DISPLAY"
[ -n "$APP_WINDOW" ] && check_window "X" "$SHOTS/wayland-xorg.png"
stop_app

[ "$failures" -eq 0 ] || exit 1
