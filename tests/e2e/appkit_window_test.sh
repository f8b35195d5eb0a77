#!/usr/bin/env bash
# The real program built with GNUstep's AppKit, under Xvfb: the volumes it lists at start-up, its
# window's title and size, a click on each button and on the picker by their places on screen, and
# the close request that ends it with status 0, as ⌘W and ⌘Q do. GNUstep shows no window of its own,
# writes nothing to the console and leaves no helper daemon behind. A fake disk utility records what
# it is asked.
# usage: appkit_window_test.sh PROGRAM X_CLOSE SCREENSHOT
PROGRAM=$(realpath "$1")
X_CLOSE=$(realpath "$2")
SCREENSHOT=$(realpath -m "$3")
SESSION=$(realpath "$(dirname "$0")/../appkit/gnustep_session.sh")
. "$(dirname "$0")/lib.sh"
# Private /Volumes, /tmp (the memo's directory) and disk utility, inside this namespace only.
private_namespace "$PROGRAM" "$X_CLOSE" "$SCREENSHOT" "$SESSION"
use_private_volumes
mkdir "/Volumes/Clé USB" "/Volumes/Macintosh HD" "/Volumes/Sauvegardes 2026"
install_fake_disk_utility

trap 'stop_app; stop_xvfb' EXIT
start_xvfb
# GNUstep's per-user state and helper daemons live and end with the program's own session.
APP=$(mktemp)  # in the private /tmp
printf '#!/bin/bash\nexec bash %q --display %q %q\n' "$SESSION" "$DISPLAY" "$PROGRAM" >"$APP"
chmod +x "$APP"
start_app || { fail "the window did not appear"; exit 1; }

expect_window_size_and_title

# What is on the screen: the window alone, no application icon or menu of GNUstep's own.
viewable_windows() {
    local window
    for window in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
        if xwininfo -id "$window" | grep -q 'Map State: IsViewable'; then printf '%d\n' "$window"; fi
    done
}
expect_eq "windows on the screen" "$(printf '%d' "$APP_WINDOW")" "$(viewable_windows)"

import -window "$APP_WINDOW" "$SCREENSHOT" 2>/dev/null && pass "screenshot $SCREENSHOT" || fail "screenshot"

# With no window manager to focus the window, GNUstep spends the first click on making it key (its
# button would only be pressed, never released): that click goes to an empty corner, and the
# next one waits until the window has the focus.
click 330 5
wait_until focused || fail "the window did not take the focus"

# Start-up listed "Clé USB" then "Sauvegardes 2026" (not the boot volume), the first selected.
# Each click comes alone, as soon as the last action is over, and nothing else moves meanwhile:
# it must be handled when it arrives, not at the next input.
for _ in 1 2 3; do
    disconnect_and_reconnect_by_clicks
done

# The picker's list opens over it while the button is held, one entry a row; releasing over the
# last row chooses the last volume listed. GNUstep chooses the row it has lit up as the pointer
# moved, so the button is released only once that row is lit.
: >/tmp/diskutil.log
before=$(viewable_windows | sort)
opened() { comm -13 <(echo "$before") <(viewable_windows | sort) | head -n 1; }
list_open() { [ -n "$(opened)" ]; }
list_closed() { [ -z "$(opened)" ]; }
# The colour of one pixel of the list, as ImageMagick writes it ("#RRGGBB").
pixel() { import -window "$menu" -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | awk 'END {print $3}'; }
xdotool mousemove --window "$APP_WINDOW" $POPUP_X $POPUP_Y mousedown 1
if wait_until list_open; then
    menu=$(opened)
    geometry=$(xwininfo -id "$menu")
    menu_width=$(awk '/Width:/ {print $2}' <<<"$geometry")
    menu_height=$(awk '/Height:/ {print $2}' <<<"$geometry")
    [ "$menu_height" -gt 40 ] && pass "the list has two rows" || fail "the list's height: $menu_height"
    # Beside the titles, at the right end of the first and the last row. The list opens with the
    # selected entry, the first, lit under the pointer: once it is drawn, the two rows differ.
    x=$((menu_width - 4))
    first_row=5 last_row=$((menu_height - 5))
    drawn() { [ "$(pixel $x $first_row)" != "$(pixel $x $last_row)" ]; }
    wait_until drawn || fail "the list was not drawn with its first row lit"
    lit_colour=$(pixel $x $first_row)
    last_lit() { [ "$(pixel $x $last_row)" = "$lit_colour" ]; }
    xdotool mousemove --window "$menu" 20 $last_row
    wait_until last_lit || fail "the last row did not light up under the pointer"
    xdotool mouseup 1
    wait_until list_closed || fail "the picker's list stayed open"
    click $DISCONNECT_X $DISCONNECT_Y
    wait_until grep -q '^unmount' /tmp/diskutil.log || fail "no unmount after choosing the last entry"
    expect_eq "the last entry chosen with the mouse" \
        $'info|/Volumes/Sauvegardes 2026\nunmount|/Volumes/Sauvegardes 2026' "$(cat /tmp/diskutil.log)"
else
    xdotool mouseup 1
    fail "the picker's list did not open"
fi

"$X_CLOSE" "$APP_WINDOW"
wait_app
expect_eq "exit status after the close request" "0" "$APP_STATUS"
expect_eq "console output" "" "$(cat "$APP_ERR")"
rm -f "$APP_ERR"

# ⌘W and ⌘Q (GNUstep's command key is the left Alt), from the main menu that is never drawn: each
# ends the program as the close button does. The first click again only makes the window key.
close_with_key alt+w 330 5
close_with_key alt+q 330 5

# No GNUstep helper outlives the program in this namespace.
left=
for name in gdnc gpbs gdomap; do
    for pid in $(pgrep -x "$name"); do
        [ "$(readlink "/proc/$pid/ns/mnt")" = "$(readlink /proc/self/ns/mnt)" ] && left+="$name($pid) "
    done
done
expect_eq "GNUstep helpers left running" "" "$left"

rm -f "$APP"
[ "$failures" -eq 0 ] || exit 1
