#!/usr/bin/env bash
# Runs one command as a GNUstep program of its own: a private X server, and GNUstep's per-user
# state (defaults, services lists, message ports) in a temporary directory. The helper daemons that
# GNUstep starts on demand (gdnc, gpbs) inherit that environment and are stopped by their process
# id at the end; the X server and the directory go too. No display needs to be set beforehand.
# usage: gnustep_session.sh [--display DISPLAY] COMMAND [ARGUMENTS...]
# A run that only lists a GoogleTest suite's tests passes straight through.
#   --display: run on that X server (an end-to-end test's own) instead of a private one
set -uo pipefail
# How long the X server may take to start, in seconds: only one that hangs takes that long, also on
# a loaded two-core machine.
WAIT_LIMIT=120

display=
if [ "${1:-}" = "--display" ]; then
    display=$2
    shift 2
fi

# Listing a suite's tests (CTest's discovery) opens no window: it needs neither X nor GNUstep's state.
for argument in "$@"; do
    if [ "$argument" = "--gtest_list_tests" ]; then exec "$@"; fi
done

session=$(mktemp -d "${TMPDIR:-/tmp}/dd-gnustep.XXXXXX") || exit 1
mkdir "$session/tmp" "$session/home"
# The system's layout, with every per-user directory inside the session.
{
    grep -v -E '^GNUSTEP_USER_' /etc/GNUstep/GNUstep.conf 2>/dev/null
    echo "GNUSTEP_USER_CONFIG_FILE="
    echo "GNUSTEP_USER_DEFAULTS_DIR=$session/home/Defaults"
    for dir in APPS ADMIN_APPS WEB_APPS TOOLS ADMIN_TOOLS LIBRARY HEADERS LIBRARIES DOC DOC_MAN DOC_INFO; do
        echo "GNUSTEP_USER_DIR_$dir=$session/home/$dir"
    done
} >"$session/GNUstep.conf"
marker="GNUSTEP_CONFIG_FILE=$session/GNUstep.conf"

xvfb_pid=
stop_session() {
    local pid environ pids=()
    # Every process that runs with this session's configuration is one of ours.
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [ "$pid" != "$$" ] || continue
        if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "$marker"; then pids+=("$pid"); fi
    done
    if [ ${#pids[@]} -gt 0 ]; then
        kill "${pids[@]}" 2>/dev/null
        for _ in $(seq 100); do
            kill -0 "${pids[@]}" 2>/dev/null || break
            sleep 0.05
        done
        kill -KILL "${pids[@]}" 2>/dev/null
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$session"
}
trap stop_session EXIT
command_pid=
trap '[ -z "$command_pid" ] || kill "$command_pid" 2>/dev/null; exit 1' INT TERM HUP

if [ -z "$display" ]; then
    # Xvfb picks a free display itself and writes its number once it accepts clients.
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$session/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    deadline=$((SECONDS + WAIT_LIMIT))
    while [ "$SECONDS" -lt "$deadline" ]; do
        display=$(head -n 1 "$session/display" 2>/dev/null)
        [ -n "$display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ -z "$display" ]; then
        echo "gnustep_session: cannot start Xvfb" >&2
        exit 1
    fi
    display=":$display"
fi

# In the background, so that a signal to this script (a CTest time-out) still runs the clean-up.
env DISPLAY="$display" "$marker" TMP="$session/tmp" TEMP="$session/tmp" "$@" &
command_pid=$!
wait "$command_pid"
status=$?
exit "$status"
