#!/usr/bin/env bash
# The real program under Xvfb: its window's title, size and hints, a click on each button, and the
# close request that ends it with status 0, as Ctrl+W and Ctrl+Q do. A fake disk utility records what it is asked to do.
# usage: window_test.sh PROGRAM X_CLOSE SCREENSHOT
APP=$(realpath "$1")
X_CLOSE=$(realpath "$2")
SCREENSHOT=$(realpath -m "$3")
. "$(dirname "$0")/lib.sh"
# Private /Volumes, /tmp (the memo's directory) and disk utility, inside this namespace only.
private_namespace "$APP" "$X_CLOSE" "$SCREENSHOT"
use_private_volumes
mkdir "/Volumes/Clé USB" "/Volumes/Macintosh HD"
install_fake_disk_utility

trap 'stop_app; stop_xvfb' EXIT
start_xvfb
start_app || { fail "the window did not appear"; exit 1; }

expect_window_size_and_title
grep -q '_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_UTILITY' <<<"$props" && pass "utility window" ||
    fail "window type: $(grep WINDOW_TYPE <<<"$props")"
grep -q '_NET_WM_STATE(ATOM) = .*_NET_WM_STATE_ABOVE' <<<"$props" && pass "above" ||
    fail "state: $(grep '_NET_WM_STATE' <<<"$props")"

import -window "$APP_WINDOW" "$SCREENSHOT" 2>/dev/null && pass "screenshot $SCREENSHOT" || fail "screenshot"

disconnect_and_reconnect_by_clicks

"$X_CLOSE" "$APP_WINDOW"
wait_app
expect_eq "exit status after the close request" "0" "$APP_STATUS"
expect_eq "console output" "" "$(cat "$APP_ERR")"

rm -f "$APP_ERR"

# The keys that close: each ends the program as the close button does.
close_with_key ctrl+w
close_with_key ctrl+q
[ "$failures" -eq 0 ] || exit 1
