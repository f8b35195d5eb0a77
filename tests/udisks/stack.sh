#!/usr/bin/env bash
# The real udisks2 stack for the suites that go through it: a D-Bus system bus, systemd-udevd,
# polkitd and udisksd, and a test user whom a polkit rule lets mount, all inside the caller's private
# mount namespace, as root. One implementation for the shell and the C++ suites
# (tests/udisks/stack.hpp runs it).
#
#   stack.sh start DIR [--no-rule] [--device NODE]... [--udev-rule FILE]... [--owner PID]
#                      [--machine-lock FILE]
#   stack.sh stop DIR                 unmounts what is mounted under /media, stops every daemon,
#                                     undoes the private mounts; idempotent
#   stack.sh stop-udisksd DIR | start-udisksd DIR
#   stack.sh allow DIR [ACTION...]    the test user may do ACTIONs (default: every udisks action)
#   stack.sh deny DIR                 no rule: udisks's defaults apply (NotAuthorizedCanObtain)
#   stack.sh add-device DIR NODE...   NODE is one of the test's devices; returns once udisks has it
#   stack.sh env DIR                  NAME=value lines: DBUS_SYSTEM_BUS_ADDRESS, the test user
#   stack.sh as-user DIR COMMAND...   runs COMMAND as the test user, with the bus address set
#   stack.sh as-other DIR COMMAND...  the same as a second local user, whom no polkit rule names
#   stack.sh pids DIR                 "name pid" of each process of the stack that runs
#
# DIR belongs to the stack alone (absent or empty at start). The udev rules given (such as one that
# sets UDISKS_FILESYSTEM_SHARED=1) and every rule of the machine apply to the devices named with
# --device or add-device alone. --owner: the process whose end stops the stack (default: the
# caller). --machine-lock: the machine's udisksd, as this root sees it, for a stack started in a
# root of another release (whose own udisksd is another file). Exit status 77 when the stack cannot run here (not root, a program missing), with the
# reason on stdout.
#
# What stays private to the namespace: every mount (udisks's under /media included), /run (the bus
# socket, udev's database, /run/udisks2, libmount's utab), /media, /var/lib (udisksd's records),
# polkit's and udev's rules directories, /etc/passwd and /etc/group (the test user exists nowhere
# else), and /dev, as an overlay whose upper layer takes udevd's links (/dev/disk/by-*, /dev/block)
# and its changes of owner and mode. The daemons run in a network namespace of their own, so that
# this udisksd hears this udevd alone, not the host's nor another stack's.
#
# What cannot be private, kept small: udevd hears every kernel uevent of the machine and, before
# its rules, opens each device that sends one for a moment to lock it; the rules then stop at once
# for a device that is not the test's. The "add" and "change" uevents that start and add-device ask
# the kernel for, for the test's devices alone, reach every listener on the machine. A node looked
# up in the /dev overlay before the kernel made it stays missing in this namespace, and one made
# again since stays as it was: add-device makes the node of the test's device afresh. Two stacks at
# once would share the kernel's events and device nodes: one stack runs on the machine at a time,
# whatever build or test started it. A start waits for the stack that runs to stop (or for its
# janitor to stop it), as long as the caller's own time-out lets it.
set -euo pipefail
shopt -s nullglob dotglob
umask 022 # polkitd reads the rules, and everyone /etc/passwd, under their own users

SKIP=77
case $0 in /*) SELF=$0 ;; *) SELF=$PWD/$0 ;; esac
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
UDEVD=/lib/systemd/systemd-udevd
POLKITD=/usr/lib/polkit-1/polkitd
UDISKSD=/usr/libexec/udisks2/udisksd
PYTHON=/usr/bin/python3
TEST_USER=ddtest
OTHER_USER=ddautre # a second local user, to see what the first one's volumes show to others
STATE=/run/udisks-stack # in the private /run: the test's devices, the test user's home
POLKIT_RULE=/etc/polkit-1/rules.d/50-udisks-stack.rules
DEFAULT_ACTIONS=(org.freedesktop.udisks2.)
WAIT_LIMIT=120 # seconds: only a stack that hangs gets there, also on a loaded two-core machine

# Waits for the end of the process that started the stack (its pid and start time, so that a
# reused pid is not taken for it), then stops the stack and removes DIR. A pidfd: no polling.
JANITOR='
import os, select, sys
owner, started, script, directory = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
try:
    handle = os.pidfd_open(owner)
    with open(f"/proc/{owner}/stat") as stat:
        if stat.read().rsplit(") ", 1)[1].split()[19] == started:
            select.select([handle], [], [])
except (OSError, IndexError):
    pass
os.execv("/bin/bash", ["bash", script, "stop", directory, "--owner-gone"])
'

die() {
    echo "stack.sh: $*" >&2
    exit 1
}

usage() {
    local line
    while IFS= read -r line; do
        [[ $line == "#   stack.sh"* || $line == "#    "* ]] && echo "${line#\#}" >&2
    done <"$SELF"
    exit 2
}

# Sleeps a hundredth of a second without a child process: a read that times out on a pipe of our
# own, which never gets a byte.
nap() {
    [ -n "${napping:-}" ] || exec {napping}<> <(:)
    read -rt 0.01 -u "$napping" || true
}

# wait_until WHAT COMMAND...: polls COMMAND until it succeeds, WAIT_LIMIT seconds at most.
wait_until() {
    local what=$1 deadline=$((SECONDS + WAIT_LIMIT))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || die "timed out waiting for $what"
        nap
    done
}

# --- Processes: each recorded as "pid start-time", so that a pid the kernel reused is never ours ---

# read_stat PID: sets state and started (its start time) from /proc.
read_stat() {
    local stat fields
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
    read -ra fields <<<"${stat##*) }"
    state=${fields[0]}
    started=${fields[19]}
}

# record NAME PID
record() {
    local state started
    read_stat "$2" || die "$1 ended at once"
    echo "$2 $started" >"$DIR/pids/$1"
}

# alive NAME: whether the process recorded as NAME runs (a zombie does not).
alive() {
    local pid recorded state started
    [ -f "$DIR/pids/$1" ] || return 1
    read -r pid recorded <"$DIR/pids/$1"
    read_stat "$pid" && [ "$started" = "$recorded" ] && [ "$state" != Z ]
}

pid_of() {
    local pid started
    read -r pid started <"$DIR/pids/$1"
    echo "$pid"
}

# Leaves a daemon none of the caller's descriptors (a loop device a test holds, the locks, a pipe
# that a test reads to its end) but those given.
close_inherited() {
    local fd kept=" $* "
    for fd in "/proc/$BASHPID/fd"/*; do
        fd=${fd##*/}
        [ "$fd" -le 2 ] || [[ $kept == *" $fd "* ]] || eval "exec $fd>&-" 2>/dev/null || true
    done
}

# launch NAME COMMAND...: a daemon in the stack's network namespace and a session of its own, its
# output in DIR/log/NAME.log (never the caller's: CTest waits for its pipes to close).
launch() {
    local name=$1
    shift
    (
        close_inherited
        exec nsenter --net="$DIR/private/netns" setsid "$@" </dev/null >>"$DIR/log/$name.log" 2>&1
    ) &
    record "$name" $!
}

# finish NAME...: SIGTERM to each, then SIGKILL to those that linger; returns once all have ended.
finish() {
    local name signal deadline
    for signal in TERM KILL; do
        for name in "$@"; do
            ! alive "$name" || kill "-$signal" "$(pid_of "$name")" 2>/dev/null || true
        done
        deadline=$((SECONDS + 10))
        for name in "$@"; do
            while alive "$name" && [ "$SECONDS" -lt "$deadline" ]; do nap; done
            ! alive "$name" || echo "stack.sh: $name outlived SIG$signal by 10 s" >&2
        done
    done
    for name in "$@"; do rm -f "$DIR/pids/$name"; done
}

on_bus() { busctl status "$1"; }

# wait_for_name NAME DAEMON: until NAME is owned on the bus; fails at once if DAEMON has ended.
wait_for_name() {
    local deadline=$((SECONDS + WAIT_LIMIT))
    until on_bus "$1" >/dev/null 2>&1; do
        alive "$2" || die "$2 ended before it took $1: $(tail -n 5 "$DIR/log/$2.log")"
        [ "$SECONDS" -lt "$deadline" ] || die "timed out waiting for $1"
        nap
    done
}

# One stack on the machine at a time: flock's lock on udisksd's own file, which is root's and
# never written. It is the same file whatever mount or network namespace the caller is in, the
# kernel serves the wait and drops the lock with its last holder, and no file is made or changed
# anywhere. The janitor holds it for the stack's whole life, and so does the stop that it runs
# when the owner is gone; a daemon never does. Sets machine_lock.
lock_machine() {
    exec {machine_lock}<"$machine_lock_file"
    flock -n "$machine_lock" && return 0
    echo "stack.sh: waiting for another udisks stack to stop (the lock on $machine_lock_file)" >&2
    flock "$machine_lock"
}

# --- Checks ---

# Sets why to the reason the stack cannot run on this machine, empty when it can.
check_machine() {
    local tool
    why=
    [ "$EUID" -eq 0 ] || { why="needs root (private mounts, the daemons)"; return; }
    for tool in dbus-daemon busctl udevadm udisksctl pkcheck setpriv nsenter unshare pkill awk flock \
        "$UDEVD" "$POLKITD" "$UDISKSD" "$PYTHON"; do
        command -v "$tool" >/dev/null || { why="$tool is missing (scripts/lib.sh installs it)"; return; }
    done
}

# Refuses to touch anything unless every mount it makes stays in this namespace.
require_private_namespace() {
    local line
    [[ ! /proc/self/ns/mnt -ef /proc/1/ns/mnt ]] ||
        die "not in a private mount namespace (enter one first: unshare --mount --propagation private)"
    while read -r line; do
        [[ $line != *" shared:"* ]] ||
            die "a mount of this namespace propagates to others: make them private (mount --make-rprivate /)"
    done </proc/self/mountinfo
}

require_started() {
    [ -f "$DIR/user" ] || die "no stack runs in $DIR"
}

# --- Private mounts, undone in reverse order by stop ---

# mounted ... TARGET: mount(8)'s arguments; TARGET is noted for stop.
mounted() {
    mount "$@"
    echo "${*: -1}" >>"$DIR/mounts"
}

# mount_points: sets points to the mount points of this namespace, in the kernel's order, as
# /proc/self/mountinfo writes them (a blank as \040).
mount_points() {
    local line fields
    points=()
    while read -r line; do
        read -ra fields <<<"$line"
        points+=("${fields[4]}")
    done </proc/self/mountinfo
}

# A tmpfs over the whole of /dev would miss the nodes that the kernel makes later; an overlay keeps
# them (its lower layer is the machine's /dev) and takes what udevd writes. What is mounted below
# /dev is bound again on top.
private_dev() {
    local layer=$DIR/private/dev point points
    local -A bound=()
    mkdir "$layer" "$layer/upper" "$layer/work" "$layer/merged"
    mount -t overlay overlay -o "lowerdir=/dev,upperdir=$layer/upper,workdir=$layer/work" "$layer/merged"
    mount_points
    for point in "${points[@]}"; do
        [[ $point == /dev/* && -z ${bound[$point]:-} ]] || continue
        bound[$point]=1
        mount --rbind "$point" "$layer/merged${point#/dev}"
    done
    mount --move "$layer/merged" /dev
    echo /dev >>"$DIR/mounts"
}

# Every rules file that udevd would read, in the private /etc/udev/rules.d (whose files stand in
# for those of the same name elsewhere), each guarded so that it applies to the test's devices
# alone: the first file marks those, from the names in $STATE/devices.
private_udev_rules() {
    local rules=$DIR/private/udev-rules file name written=()
    local -A effective=()
    mkdir "$rules"
    # By name: /etc's over /usr/local/lib's over /usr/lib's, the test's own last. An empty one (or
    # a link to /dev/null) masks the others, and stays empty.
    for file in /usr/lib/udev/rules.d/*.rules /usr/local/lib/udev/rules.d/*.rules /etc/udev/rules.d/*.rules \
        "${udev_rules[@]}"; do
        effective[${file##*/}]=$file
    done
    for name in "${!effective[@]}"; do
        if [ -s "${effective[$name]}" ]; then written+=("${effective[$name]}"); else : >"$rules/$name"; fi
    done
    echo "SUBSYSTEM==\"block\", TEST==\"$STATE/devices/%k\", ENV{UDISKS_STACK_DEVICE}=\"1\"" \
        >"$rules/00-udisks-stack.rules"
    awk -v rules="$rules" '
        function close_guard() { if (out != "") { print "\nLABEL=\"udisks_stack_guard_end\"" >out; close(out) } }
        FNR == 1 {
            close_guard()
            out = FILENAME
            sub(/.*\//, "", out)
            out = rules "/" out
            print "ENV{UDISKS_STACK_DEVICE}!=\"1\", GOTO=\"udisks_stack_guard_end\"" >out
        }
        { print >out }
        END { close_guard() }
    ' "${written[@]}"
    mounted --bind "$rules" /etc/udev/rules.d
}

# Copies of /etc/passwd and /etc/group with the test user and the other user, bound over the
# originals. Their ids are the first free ones from 1000, desktop users'. Sets polkitd_id,
# polkitd's user id.
private_user() {
    local line name number id=1000 other passwd group
    local -A taken=()
    mapfile -t passwd </etc/passwd
    mapfile -t group </etc/group
    for line in "${passwd[@]}" "${group[@]}"; do
        IFS=: read -r name _ number _ <<<"$line"
        taken[$number]=1
        [ "$name" != "$TEST_USER" ] || die "the machine has a user or group $TEST_USER already"
        [ "$name" != "$OTHER_USER" ] || die "the machine has a user or group $OTHER_USER already"
    done
    for line in "${passwd[@]}"; do
        IFS=: read -r name _ number _ <<<"$line"
        [ "$name" != polkitd ] || polkitd_id=$number
    done
    [ -n "${polkitd_id:-}" ] || die "the machine has no user polkitd (polkitd makes it)"
    while [ -n "${taken[$id]:-}" ]; do id=$((id + 1)); done
    other=$((id + 1))
    while [ -n "${taken[$other]:-}" ]; do other=$((other + 1)); done
    printf '%s\n' "${passwd[@]}" "$TEST_USER:x:$id:$id:udisks stack test user:$STATE/home:/bin/sh" \
        "$OTHER_USER:x:$other:$other:udisks stack other user:/nonexistent:/bin/sh" >"$DIR/private/passwd"
    printf '%s\n' "${group[@]}" "$TEST_USER:x:$id:" "$OTHER_USER:x:$other:" >"$DIR/private/group"
    mounted --bind "$DIR/private/passwd" /etc/passwd
    mounted --bind "$DIR/private/group" /etc/group
    echo "$TEST_USER $id $id" >"$DIR/user"
    echo "$OTHER_USER $other $other" >"$DIR/other-user"
}

read_user() {
    read -r user_name user_id group_id <"$DIR/user"
}

# --- The polkit rule ---

# rule ACTION...: the rule by which the test user may do ACTIONs, each an action id or a prefix
# ending in ".".
rule() {
    local list="" action
    for action in "$@"; do list+="\"$action\", "; done
    cat <<EOF
// The udisks test stack's user may do these without a password.
polkit.addRule(function (action, subject) {
    if (subject.user != "$TEST_USER") return polkit.Result.NOT_HANDLED;
    var allowed = [${list%, }];
    for (var i = 0; i < allowed.length; ++i) {
        var id = allowed[i];
        if (action.id == id || (id.charAt(id.length - 1) == "." && action.id.indexOf(id) == 0))
            return polkit.Result.YES;
    }
    return polkit.Result.NOT_HANDLED;
});
EOF
}

# polkit_says ACTION yes|no: whether polkitd answers the test user as said for ACTION.
polkit_says() {
    local status=0
    read_user
    # The subject is pkcheck's own process, the test user's.
    # shellcheck disable=SC2016
    setpriv --reuid="$user_id" --regid="$group_id" --clear-groups \
        sh -c 'exec pkcheck --action-id "$1" --process $$' sh "$1" >/dev/null 2>&1 || status=$?
    if [ "$2" = yes ]; then [ "$status" -eq 0 ]; else [ "$status" -ne 0 ]; fi
}

# An action id that ACTION names: itself, or for a prefix the first such id that polkit knows.
probe_action() {
    case $1 in
        *.) sed -n "s/.*<action id=\"\(${1//./\\.}[^\"]*\)\".*/\1/p" /usr/share/polkit-1/actions/*.policy | head -n 1 ;;
        *) echo "$1" ;;
    esac
}

# --- Devices ---

# fresh_node NODE: NODE, one of the test's devices, as the kernel numbers it now. The overlay on
# /dev keeps what it once looked up in the machine's /dev: a node that the kernel removed and made
# again since (a partition made anew, which may take another number, another's meanwhile) stays as
# it was, or missing. It is then made again in the upper layer from what sysfs says, as devtmpfs
# makes it; udevd's rules then apply to it.
fresh_node() {
    local node=$1 number shown
    [ ! -L "$node" ] || node=$(readlink -f "$node")
    [[ $node == /dev/* ]] || return 0
    { read -r number <"/sys/class/block/${node##*/}/dev"; } 2>/dev/null || return 0
    shown=$(stat -c '%Hr:%Lr' "$node" 2>/dev/null) || shown=
    [ "$shown" != "$number" ] || return 0
    rm -f "$node"
    mknod -m 660 "$node" b "${number%:*}" "${number#*:}"
    chgrp disk "$node"
}

# device_name NODE: sets name to the kernel's name of block device NODE.
device_name() {
    local node=$1
    [ ! -L "$node" ] || node=$(readlink -f "$node")
    [ -b "$node" ] || die "not a block device: $1"
    name=${node##*/}
}

# --- Subcommands ---

cmd_start() {
    local no_rule=false owner=$PPID devices=() node name why entries state started services
    udev_rules=()
    machine_lock_file=$UDISKSD
    while [ $# -gt 0 ]; do
        case $1 in
            --no-rule) no_rule=true ;;
            --device) devices+=("$2") && shift ;;
            --udev-rule)
                [ -f "$2" ] || die "no rules file $2"
                udev_rules+=("$2") && shift
                ;;
            --owner) owner=$2 && shift ;;
            --machine-lock) machine_lock_file=$2 && shift ;;
            *) usage ;;
        esac
        shift
    done
    check_machine
    if [ -n "$why" ]; then
        echo "skipped: $why"
        exit $SKIP
    fi
    require_private_namespace
    [ ! -e "$STATE" ] || die "a stack runs in this mount namespace already"
    case $DIR/ in
        /run/* | /media/* | /var/lib/* | /dev/* | /etc/*) die "$DIR lies where the stack lays private mounts" ;;
    esac
    mkdir -p "$DIR"
    entries=("$DIR"/*)
    [ ${#entries[@]} -eq 0 ] || die "$DIR is not empty"
    mkdir "$DIR/log" "$DIR/pids" "$DIR/private"
    lock_dir
    read_stat "$owner" || die "no process $owner"
    lock_machine
    trap start_failed EXIT

    # First of all, whoever stops everything should the caller end without doing so; it keeps the
    # machine's lock until then.
    (
        close_inherited "$machine_lock"
        exec setsid "$PYTHON" -c "$JANITOR" "$owner" "$started" "$SELF" "$DIR" </dev/null >>"$DIR/log/janitor.log" 2>&1
    ) &
    record janitor $!

    mounted -t tmpfs -o mode=755 tmpfs "$DIR/private"
    : >"$DIR/private/netns"
    unshare --net="$DIR/private/netns" true
    echo "$DIR/private/netns" >>"$DIR/mounts"
    private_user
    read_user
    mounted -t tmpfs -o mode=755,nosuid,nodev tmpfs /run
    mkdir /run/dbus /run/user "$STATE" "$STATE/devices"
    mkdir -m 1777 /run/lock
    mkdir -m 700 "$STATE/home" "/run/user/$user_id"
    chown "$user_id:$group_id" "$STATE/home" "/run/user/$user_id"
    mounted -t tmpfs -o mode=755,nosuid,nodev tmpfs /media
    # Activation would start a daemon of the bus's own: none starts but those the tests start.
    for services in /usr/share/dbus-1/system-services /usr/local/share/dbus-1/system-services \
        /usr/lib/dbus-1/system-services; do
        [ ! -d "$services" ] || mounted -t tmpfs -o mode=755,nosuid,nodev tmpfs "$services"
    done
    mkdir "$DIR/private/var-lib" "$DIR/private/var-lib/upper" "$DIR/private/var-lib/work"
    mounted -t overlay overlay \
        -o "lowerdir=/var/lib,upperdir=$DIR/private/var-lib/upper,workdir=$DIR/private/var-lib/work" /var/lib
    mounted -t tmpfs -o "mode=700,uid=$polkitd_id,nosuid,nodev" tmpfs /etc/polkit-1/rules.d
    if ! $no_rule; then
        rule "${DEFAULT_ACTIONS[@]}" >"$POLKIT_RULE"
        printf '%s\n' "${DEFAULT_ACTIONS[@]}" >"$DIR/allowed"
    fi
    private_udev_rules
    private_dev

    launch bus dbus-daemon --config-file=/usr/share/dbus-1/system.conf --nofork --nopidfile --nosyslog
    launch udevd "$UDEVD"
    wait_for_name org.freedesktop.DBus bus
    launch polkitd "$POLKITD" --no-debug
    wait_until "udevd" udevadm control --ping
    for node in "${devices[@]}"; do
        device_name "$node"
        : >"$STATE/devices/$name"
        nsenter --net="$DIR/private/netns" udevadm trigger --action=add --settle "/dev/$name"
    done
    # udisksd reads udev's database as it starts, and asks polkitd only when a call comes.
    launch udisksd "$UDISKSD" --no-sigint
    wait_for_name org.freedesktop.PolicyKit1 polkitd
    wait_for_name org.freedesktop.UDisks2 udisksd
    trap - EXIT
}

# A start that failed half-way says why from the daemons' logs and undoes what it did.
start_failed() {
    local status=$? log
    for log in "$DIR"/log/*.log; do
        [ ! -s "$log" ] || { echo "--- ${log##*/}" && tail -n 5 "$log"; } >&2
    done
    cmd_stop
    exit "$status"
}

# Serialises start and stop, a janitor's included. Taken once per run.
lock_dir() {
    [ -z "${lock:-}" ] || return 0
    exec {lock}>>"$DIR/lock"
    flock "$lock"
}

cmd_stop() {
    local owner_gone=false point points targets=() i
    [ "${1:-}" != --owner-gone ] || owner_gone=true
    [ -d "$DIR" ] || return 0
    lock_dir
    if [ -f "$DIR/user" ]; then
        read_user
        # The test users exist only here: what they left running in this namespace goes first (the
        # same uid elsewhere is someone else's).
        pkill -KILL -U "$user_id" --ns $$ --nslist mnt || true
        if [ -f "$DIR/other-user" ]; then
            read -r _ other_id _ <"$DIR/other-user"
            pkill -KILL -U "$other_id" --ns $$ --nslist mnt || true
        fi
    fi
    # What udisks (or the test) mounted under the stack's /media, the last mounted first.
    if [ -f "$DIR/mounts" ] && grep -qx /media "$DIR/mounts"; then
        mount_points
        for ((i = ${#points[@]} - 1; i >= 0; --i)); do
            [[ ${points[i]} == /media/* ]] || continue
            printf -v point '%b' "${points[i]}"
            umount "$point" 2>/dev/null || {
                echo "stack.sh: $point is busy; detached lazily" >&2
                umount -l "$point"
            }
        done
    fi
    # Nothing stays mounted under /media: each daemon may go as it likes.
    finish udisksd polkitd udevd bus
    if [ -f "$DIR/mounts" ]; then
        mapfile -t points <"$DIR/mounts"
        for ((i = ${#points[@]} - 1; i >= 0; --i)); do targets+=("${points[i]}"); done
        umount -l "${targets[@]}" 2>/dev/null || true
        rm "$DIR/mounts"
    fi
    rm -f "$DIR/user" "$DIR/other-user"
    if $owner_gone; then
        rm -rf --one-file-system "$DIR"
    else
        finish janitor
    fi
}

cmd_stop_udisksd() {
    require_started
    finish udisksd
    wait_until "udisksd to leave the bus" eval '! on_bus org.freedesktop.UDisks2'
}

cmd_start_udisksd() {
    require_started
    ! alive udisksd || return 0
    launch udisksd "$UDISKSD" --no-sigint
    wait_for_name org.freedesktop.UDisks2 udisksd
}

# Polkitd reads its rules again when their directory changes: each switch waits until it answers
# as asked. A new rule replaces an old one only once polkitd has dropped the old, so that an
# answer the old rule gave is never taken for the new one's.
cmd_allow() {
    require_started
    [ $# -gt 0 ] || set -- "${DEFAULT_ACTIONS[@]}"
    cmd_deny
    rule "$@" >"$POLKIT_RULE.new"
    mv "$POLKIT_RULE.new" "$POLKIT_RULE"
    printf '%s\n' "$@" >"$DIR/allowed"
    local probe
    probe=$(probe_action "$1")
    wait_until "polkitd to allow $probe" polkit_says "$probe" yes
}

cmd_deny() {
    require_started
    [ -f "$POLKIT_RULE" ] || return 0
    rm "$POLKIT_RULE"
    local probe
    probe=$(probe_action "$(head -n 1 "$DIR/allowed")")
    wait_until "polkitd to refuse $probe" polkit_says "$probe" no
}

cmd_add_device() {
    require_started
    local node name object
    for node in "$@"; do
        fresh_node "$node"
        device_name "$node"
        : >"$STATE/devices/$name"
        nsenter --net="$DIR/private/netns" udevadm trigger --action=change --settle "/dev/$name"
        ! alive udisksd && continue
        # udisks learns of a device that was just attached in its own time; once it has it, Rescan
        # sends the device a change event and returns when udisks has seen that event through.
        object=/org/freedesktop/UDisks2/block_devices/$name
        wait_until "udisks to know $node" \
            busctl get-property org.freedesktop.UDisks2 "$object" org.freedesktop.UDisks2.Block Device
        busctl call org.freedesktop.UDisks2 "$object" org.freedesktop.UDisks2.Block Rescan 'a{sv}' 0 >/dev/null
    done
}

cmd_env() {
    require_started
    read_user
    echo "DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SYSTEM_BUS_ADDRESS"
    echo "UDISKS_STACK_USER=$user_name"
    echo "UDISKS_STACK_UID=$user_id"
    echo "UDISKS_STACK_GID=$group_id"
    echo "UDISKS_STACK_HOME=$STATE/home"
}

cmd_as_user() {
    require_started
    [ $# -gt 0 ] || usage
    read_user
    exec env HOME="$STATE/home" USER="$user_name" LOGNAME="$user_name" XDG_RUNTIME_DIR="/run/user/$user_id" \
        setpriv --reuid="$user_id" --regid="$group_id" --init-groups -- "$@"
}

cmd_as_other() {
    require_started
    [ $# -gt 0 ] || usage
    local name id gid
    read -r name id gid <"$DIR/other-user"
    exec env HOME=/ USER="$name" LOGNAME="$name" setpriv --reuid="$id" --regid="$gid" --init-groups -- "$@"
}

cmd_pids() {
    local name
    for name in bus udevd polkitd udisksd janitor; do
        ! alive "$name" || echo "$name $(pid_of "$name")"
    done
}

[ $# -ge 2 ] || usage
command=$1
case $2 in /*) DIR=$2 ;; *) DIR=$PWD/$2 ;; esac
DIR=${DIR%/}
shift 2
case $command in
    start) cmd_start "$@" ;;
    stop) cmd_stop "$@" ;;
    stop-udisksd) cmd_stop_udisksd ;;
    start-udisksd) cmd_start_udisksd ;;
    allow) cmd_allow "$@" ;;
    deny) cmd_deny ;;
    add-device) cmd_add_device "$@" ;;
    env) cmd_env ;;
    as-user) cmd_as_user "$@" ;;
    as-other) cmd_as_other "$@" ;;
    pids) cmd_pids ;;
    *) usage ;;
esac
