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
start_desktop_session
# Every process started here ends with the namespace, the program included.
APP_ERR=$(mktemp)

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
start_mutter_x11 || exit 1
run_with_platform "X alone" xcb DISPLAY="$DISPLAY"
[ -n "$APP_WINDOW" ] && check_window "X" "$SHOTS/wayland-xorg.png"
stop_app

[ "$failures" -eq 0 ] || exit 1
