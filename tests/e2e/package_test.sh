#!/usr/bin/env bash
# The Debian package as an administrator installs it, `apt-get install ./….deb`, then `apt-get
# purge`, in a throw-away root: in a private mount namespace, each mount of the machine (or, with
# --release, a root of that Debian release: release_root.sh) is seen through an overlay whose
# changes land in a private tmpfs, beside a private /dev, /run and /tmp and a read-only /sys, and
# apt runs chrooted there. Nothing is downloaded: the package's dependencies are installed on the
# machine already (scripts/lib.sh), or in the release's root. Checks what the package lays out
# (files, dependencies, desktop entry, the udev rule as udev applies it to a file system on a loop
# device), what it does with /Volumes in each case, that a purge leaves nothing, the polkit rule
# enabled for a group, and the installed programs as a desktop user without root: the disk utility
# mounting and unmounting through the root's own udisks2 stack (tests/udisks/stack.sh started
# there), the window opened under Xvfb, disconnecting and reconnecting. With --release, the
# release's own lintian checks the package too.
# usage: package_test.sh [--release 13] PACKAGE.deb
RELEASE=${PACKAGE_TEST_RELEASE:-}
if [ "${1:-}" = --release ]; then
    RELEASE=$2
    shift 2
fi
DEB=$(realpath "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
STACK=$HERE/../udisks/stack.sh
. "$HERE/lib.sh"
# The run again in the private namespace is given the package alone.
export PACKAGE_TEST_RELEASE=$RELEASE
private_namespace "$DEB"

PACKAGE=$(dpkg-deb -f "$DEB" Package)
VERSION=$(dpkg-deb -f "$DEB" Version)
scratch=$(mktemp -d)  # in the private /tmp
root=$scratch/root
mkdir "$root" "$scratch/upper" "$scratch/work"
loop=
stack=

cleanup() {
    set +e
    stop_app
    stop_xvfb
    if [ -n "$stack" ]; then in_root bash /tmp/stack.sh stop "$stack" >/dev/null; fi
    release_loops
}
trap cleanup EXIT

# --- The throw-away root ---

# layer PATH: the machine's PATH at $root/PATH, through an overlay whose upper layer is in the
# private tmpfs; read-only where it cannot be an overlay's lower layer (a file, a path that the
# overlay's options cannot name), and then the status is 1.
layers=0
layer() {
    local path=$1 upper=$scratch/upper/$layers work=$scratch/work/$layers
    layers=$((layers + 1))
    mkdir "$upper" "$work"
    case $path in
        *[,:\\]*) ;;
        *) mount -t overlay overlay -o "lowerdir=$path,upperdir=$upper,workdir=$work" "$root$path" 2>/dev/null &&
            return 0 ;;
    esac
    mount --bind "$path" "$root$path"
    mount -o remount,bind,ro "$root$path"
    return 1
}

# Every mount of the machine but those replaced below and the volumes' own, parents first.
machine_mounts() {
    local path
    while read -r _ _ _ _ path _; do
        path=$(printf '%b' "$path")  # mountinfo writes blanks and such as octal escapes
        case $path in
            / | /proc | /proc/* | /sys | /sys/* | /dev | /dev/* | /run | /run/* | /tmp | /tmp/*) ;;
            /Volumes | /Volumes/* | /media | /media/*) ;;
            *) echo "$path" ;;
        esac
    done </proc/self/mountinfo | LC_ALL=C sort -u
}

if [ -n "$RELEASE" ]; then
    # The release's root, made or taken from the cache, is laid as the machine's / would be; the
    # shared lock keeps it from being removed while this test lays it.
    if ! lower=$(bash "$HERE/release_root.sh" "$RELEASE" "$DEB"); then
        case $lower in skipped:*) echo "$lower" && exit $SKIP ;; esac
        echo "FAIL: no Debian $RELEASE root for the package" >&2
        exit 1
    fi
    exec {lower_lock}>>"$lower.lock"
    flock -s "$lower_lock"
    [ -d "$lower" ] || { echo "FAIL: $lower was removed meanwhile" >&2; exit 1; }
    mkdir "$scratch/upper/0" "$scratch/work/0"
    layers=1
    mount -t overlay overlay -o "lowerdir=$lower,upperdir=$scratch/upper/0,workdir=$scratch/work/0" "$root"
else
    if ! layer /; then
        echo "skipped: no overlay can be laid over / here"
        exit $SKIP
    fi
    while read -r path; do
        # Beneath a mount laid read-only, the bind shows what is below it.
        if [ -e "$root$path" ]; then layer "$path" || true; fi
    done < <(machine_mounts)
fi

# /dev: a tmpfs with the few nodes apt, dpkg and udev use, made here so that a chmod touches no
# node of the machine's.
mount -t tmpfs -o mode=755 tmpfs "$root/dev"
make_node() { mknod -m "$2" "$root/dev/$1" "${@:3}"; }
make_node null 666 c 1 3
make_node zero 666 c 1 5
make_node full 666 c 1 7
make_node random 666 c 1 8
make_node urandom 666 c 1 9
make_node tty 666 c 5 0
ln -s /proc/self/fd "$root/dev/fd"
mount -t proc proc "$root/proc"
mount -t sysfs -o ro sysfs "$root/sys"
# An empty /run: no udevd there, so the maintainer scripts ask for no uevent.
mount -t tmpfs -o mode=755 tmpfs "$root/run"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
cp "$DEB" "$root/tmp/"
deb=./$(basename "$DEB")
# No source of packages, so that apt can download nothing: a dependency missing on the machine is an
# error. And no rebuild of man-db's index at each install and purge, many seconds for nothing tested.
: >"$root/tmp/sources.list"
mkdir "$root/tmp/sources.list.d"
rm -f "$root/var/lib/man-db/auto-update"

in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 HOME=/root \
        DEBIAN_FRONTEND=noninteractive "$@"
}
# apt-get VERB ARGS...: in the root, its output in $scratch/apt.log; the output on a failure.
apt_get() {
    if ! in_root sh -c 'cd /tmp && exec apt-get -y -q -o Dir::Etc::SourceList=/tmp/sources.list \
        -o Dir::Etc::SourceParts=/tmp/sources.list.d -o Dpkg::Use-Pty=0 "$@"' apt-get "$@" \
        >"$scratch/apt.log" 2>&1; then
        cat "$scratch/apt.log"
        fail "apt-get $*"
        return 1
    fi
}
# dpkg ARGS...: the same for dpkg.
dpkg_() {
    if ! in_root dpkg "$@" >"$scratch/apt.log" 2>&1; then
        cat "$scratch/apt.log"
        fail "dpkg $*"
        return 1
    fi
}
installed() { in_root dpkg-query -W -f='${db:Status-Status} ${Version}' "$PACKAGE" 2>/dev/null || true; }
# The maintainer scripts' notes in the last run of apt-get or dpkg.
notes() { grep "^$PACKAGE: " "$scratch/apt.log" || true; }

# A package already on the machine is taken out of the root first, and so is a disk utility that
# scripts/start installed, which the package would replace and its purge take away.
if [ -n "$(installed)" ] && [ "$(installed)" != "not-installed " ]; then
    echo "note: $PACKAGE is installed on this machine; purged in the throw-away root first"
    apt_get purge "$PACKAGE"
fi
if [ -e "$root/usr/sbin/diskutil" ] && ! in_root dpkg-query -S /usr/sbin/diskutil >/dev/null 2>&1; then
    echo "note: /usr/sbin/diskutil of no package is on this machine; removed in the throw-away root first"
    rm "$root/usr/sbin/diskutil"
fi

# --- What the package lays out ---

FILES=(
    /usr/bin/deconnexion-disque
    /usr/lib/udev/rules.d/90-deconnexion-disque.rules
    /usr/sbin/diskutil
    /usr/share/applications/deconnexion-disque.desktop
    /usr/share/doc/deconnexion-disque/changelog.gz
    /usr/share/doc/deconnexion-disque/copyright
    /usr/share/doc/deconnexion-disque/examples/50-deconnexion-disque.rules
    /usr/share/icons/hicolor/scalable/apps/deconnexion-disque.svg
    /usr/share/man/fr/man1/deconnexion-disque.1.gz
    /usr/share/man/fr/man8/diskutil.8.gz
    /usr/share/man/man1/deconnexion-disque.1.gz
    /usr/share/man/man8/diskutil.8.gz
)
PROGRAMS=(/usr/bin/deconnexion-disque /usr/sbin/diskutil)
ENTRY=/usr/share/applications/deconnexion-disque.desktop

check_files() {
    local file mode expected
    expect_eq "files of the package" "$(printf '%s\n' "${FILES[@]}")" \
        "$(in_root dpkg-query -L "$PACKAGE" | while read -r file; do [ -d "$root$file" ] || echo "$file"; done | sort)"
    for file in "${FILES[@]}"; do
        expected="644 root:root"
        case " ${PROGRAMS[*]} " in *" $file "*) expected="755 root:root" ;; esac
        mode=$(stat -c '%a %U:%G' "$root$file" 2>/dev/null || echo missing)
        expect_eq "mode and owner of $file" "$expected" "$mode"
    done
}

# Every library the programs load comes from a package that the package depends on; and udisks2
# and polkitd, which the programs reach over D-Bus.
check_dependencies() {
    local names program sonames soname owners
    names=$(in_root dpkg-query -W -f='${Depends}' "$PACKAGE" | tr ',|' '\n\n' | sed 's/(.*//; s/ //g')
    # A dependency that a package of another name provides (libqt6core6: Debian 13's libqt6core6t64)
    # is met by that package.
    names+=$'\n'$(in_root dpkg-query -W -f='${Package}\t${Provides}\n' | awk -F '\t' '
        NR == FNR { wanted[$0] = 1; next }
        {
            n = split($2, provided, ",")
            for (i = 1; i <= n; ++i) {
                name = provided[i]
                sub(/\(.*/, "", name)
                gsub(/ /, "", name)
                if (name in wanted) print $1
            }
        }
    ' <(echo "$names") -)
    for program in udisks2 polkitd; do
        grep -qx "$program" <<<"$names" && pass "depends on $program" || fail "no dependency on $program: $names"
    done
    mapfile -t sonames < <(for program in "${PROGRAMS[@]}"; do
        in_root objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }'
    done | sort -u)
    # One look-up in dpkg's file lists, a line "package[:arch][, package[:arch]]...: path" a file.
    owners=$(in_root dpkg-query -S "${sonames[@]/#/*/}")
    for soname in "${sonames[@]}"; do
        if awk -v path_end="/$soname" -F ': ' 'substr($2, length($2) - length(path_end) + 1) == path_end { print $1 }' \
            <<<"$owners" |
            sed 's/, /\n/g; s/:[a-z0-9]*//g' | grep -qxF -f - <(echo "$names"); then
            pass "$soname comes from a dependency"
        else
            fail "$soname comes from no dependency: $(grep -F "$soname" <<<"$owners"); dependencies: $names"
        fi
    done
    expect_eq "the disk utility starts (usage on a bare call)" \
        "Usage : diskutil info <point de montage> | unmount <point de montage> | mount <périphérique>
Commande incomprise : voir l’usage." \
        "$(in_root /usr/sbin/diskutil 2>&1 || true)"
    expect_eq "libraries of the window found" "" "$(in_root ldd /usr/bin/deconnexion-disque | grep 'not found' || true)"
}

check_desktop_entry() {
    local icon
    expect_eq "desktop-file-validate" "" "$(in_root desktop-file-validate "$ENTRY" 2>&1 || echo "status $?")"
    expect_eq "the entry's name" "Name=Déconnexion de disque" "$(grep '^Name=' "$root$ENTRY")"
    expect_eq "the entry's command" "/usr/bin/deconnexion-disque" \
        "$(in_root sh -c 'command -v "$1"' sh "$(sed -n 's/^Exec=//p' "$root$ENTRY")")"
    icon=$(sed -n 's/^Icon=//p' "$root$ENTRY")
    [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] && pass "the entry's icon ($icon) is installed" ||
        fail "no icon $icon in the hicolor theme"
}

# A file system on a loop device of this test's, made once; in this shell, not in a command
# substitution's, so that the clean-up knows the device.
attach_volume() {
    [ -z "$loop" ] || return 0
    truncate -s 8M "$scratch/volume.img"
    mkfs.ext4 -q -F -L DDPAQUET "$scratch/volume.img"
    attach_loop "$scratch/volume.img"
    loop=$LOOP
    make_node "${loop#/dev/}" 660 b $(tr ':' ' ' <"/sys/class/block/${loop#/dev/}/dev")
}

# udev's answer for that file system, as udevadm test computes it with the root's rules: its
# properties, one a line (systemd 257, Debian 13's, indents them under "Properties:").
udev_properties() {
    in_root udevadm test --action=add "/sys/class/block/${loop#/dev/}" 2>/dev/null |
        sed -n 's/^ *\([A-Z_][A-Z_]*=\)/\1/p' || true
}

# check_udev_rule WHAT EXPECTED [removable]: UDISKS_FILESYSTEM_SHARED as udev sets it for the loop
# device's file system (a system device), or with "removable", for the same device once an
# administrator's rule marks it a removable drive for udisks (UDISKS_SYSTEM=0, read from /run, the
# root's tmpfs, so that the root keeps no trace of it).
check_udev_rule() {
    local properties
    attach_volume
    if [ "${3:-}" = removable ]; then
        mkdir -p "$root/run/udev/rules.d"
        echo 'SUBSYSTEM=="block", ENV{UDISKS_SYSTEM}="0"' >"$root/run/udev/rules.d/50-removable.rules"
    fi
    properties=$(udev_properties)
    rm -f "$root/run/udev/rules.d/50-removable.rules"
    grep -qx 'ID_FS_USAGE=filesystem' <<<"$properties" || fail "udev found no file system on $loop"
    expect_eq "UDISKS_FILESYSTEM_SHARED set $1" "$2" "$(grep '^UDISKS_FILESYSTEM_SHARED=' <<<"$properties" || true)"
}

# --- /Volumes, and what a purge leaves ---

volumes() {
    if [ -L "$root/Volumes" ]; then
        echo "link to $(readlink "$root/Volumes"), owner $(stat -c %u "$root/Volumes")"
    elif [ -d "$root/Volumes" ]; then
        echo "directory: $(ls -A "$root/Volumes" | tr '\n' ' ')"
    elif [ -e "$root/Volumes" ]; then
        echo "other"
    else
        echo "absent"
    fi
}

# The paths the root has changed, less the package manager's own records, the caches that the
# triggers of desktop-file-utils and hicolor-icon-theme rebuild, and /Volumes.
changes() {
    (cd "$scratch/upper/0" && find . -mindepth 1 ! -type d) | sed 's/^\.//' |
        grep -vE '^/var/(lib/dpkg|lib/apt|log|cache)/|^/Volumes$|/(mimeinfo|icon-theme)\.cache$' | sort || true
}

# volume_case INSTALLER NAME SET-UP INSTALL-NOTE AFTER-INSTALL AFTER-PURGE [BEFORE-PURGE]: /Volumes
# made by SET-UP, the package installed by INSTALLER (apt-get, as a user does; dpkg, the same
# maintainer scripts in a third of the time), its one note or none, /Volumes then, the package
# purged, and /Volumes then; BEFORE-PURGE runs between install and purge.
volume_case() {
    local name=$2 before
    echo "--- /Volumes $name ($1)"
    rm -rf "$root/Volumes"
    eval "$3"
    before=$(changes)
    if [ "$1" = apt-get ]; then apt_get install "$deb"; else dpkg_ -i "/tmp/$deb"; fi || return 0
    expect_eq "$name: installed" "installed $VERSION" "$(installed)"
    expect_eq "$name: note at install" "$4" "$(notes)"
    expect_eq "$name: /Volumes after install" "$5" "$(volumes)"
    if [ -n "${7:-}" ]; then eval "$7"; fi
    if [ "$1" = apt-get ]; then apt_get purge "$PACKAGE"; else dpkg_ --purge "$PACKAGE"; fi || return 0
    expect_eq "$name: purged" "" "$(installed | sed 's/^not-installed $//')"
    expect_eq "$name: /Volumes after purge" "$6" "$(volumes)"
    expect_eq "$name: nothing left by the purge" "$before" "$(changes)"
}

OURS="link to /media, owner 0"
full_checks() {
    check_files
    check_dependencies
    check_desktop_entry
    check_udev_rule "by the installed rule, for a system device" ""
    check_udev_rule "by the installed rule, for a removable drive" "UDISKS_FILESYSTEM_SHARED=1" removable
}
replace_link() {
    rm "$root/Volumes"
    ln -s /media "$root/Volumes"
}
volume_case apt-get "absent" "" "" "$OURS" "absent" full_checks
check_udev_rule "once purged" "" removable
volume_case dpkg "an empty directory" 'mkdir "$root/Volumes"' "" "$OURS" "absent"
volume_case dpkg "a directory with a volume" 'mkdir -p "$root/Volumes/Archives"' \
    "$PACKAGE: /Volumes is neither absent nor an empty directory, left as it is; udisks mounts volumes in /media.
$PACKAGE: the window lists what /Volumes holds, not those volumes; to list them, empty it, then: rmdir /Volumes && ln -s /media /Volumes" \
    "directory: Archives " "directory: Archives "
volume_case dpkg "a link of the administrator's" 'ln -s /mnt "$root/Volumes"' \
    "$PACKAGE: /Volumes is a link to /mnt that this package did not make, left as it is." \
    "link to /mnt, owner 0" "link to /mnt, owner 0"
volume_case dpkg "replaced after install by a link that looks the same" "" "" "$OURS" "$OURS" replace_link
NOT_OURS="$PACKAGE: /Volumes is no longer the link this package made, left as it is."
expect_eq "the purge's note" "$NOT_OURS" "$(notes)"
remove_link_and_reinstall() {
    rm "$root/Volumes"
    dpkg_ -i "/tmp/$deb"
    expect_eq "note at the second installation" "" "$(notes)"
    expect_eq "/Volumes after the second installation" "absent" "$(volumes)"
}
volume_case dpkg "removed after install, then the package installed again" "" "" "$OURS" "absent" \
    remove_link_and_reinstall
expect_eq "the purge's note" "$NOT_OURS" "$(notes)"

# --- The polkit rule, enabled by an administrator for the group it names ---

ACTIONS=(filesystem-mount-system filesystem-mount filesystem-mount-other-seat filesystem-unmount-others
    loop-modify-others)
# In a PID namespace of its own, so that the bus and polkitd it starts end with it; prints, for a
# member of the group and another user, "USER ACTION yes|no" as pkcheck answers without the rule,
# and then with it, once polkitd has read it; then whether its removal takes the right back.
polkit_answers() {
    unshare --pid --fork --kill-child --mount-proc="$root/proc" \
        chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 /bin/bash -s "${ACTIONS[@]}" <<'INSIDE'
set -eu
groupadd deconnexion-disque
useradd -M -N -G deconnexion-disque membre
useradd -M -N autre
mkdir -p /run/dbus
dbus-daemon --system --fork
/usr/lib/polkit-1/polkitd --no-debug >/dev/null 2>&1 &
# wait_for COMMAND...: until it succeeds, two minutes at most (only a daemon that hangs takes that
# long, also on a loaded two-core machine).
wait_for() {
    local deadline=$((SECONDS + 120))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}
polkit_on_bus() {
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q 'boolean true'
}
allowed() {
    setpriv --reuid "$1" --regid "$(id -g "$1")" --init-groups \
        sh -c 'exec pkcheck --action-id "org.freedesktop.udisks2.$1" --process $$' sh "$2" >/dev/null 2>&1
}
answers() {
    local user action
    for user in membre autre; do
        for action in "$@"; do
            if allowed "$user" "$action"; then echo "$user $action yes"; else echo "$user $action no"; fi
        done
    done
}
wait_for polkit_on_bus || { echo "polkitd did not come on the bus"; exit 1; }
answers "$@"
install -m 644 /usr/share/doc/deconnexion-disque/examples/50-deconnexion-disque.rules /etc/polkit-1/rules.d/
wait_for allowed membre "$1" || echo "polkitd did not read the rule"
answers "$@"
rm /etc/polkit-1/rules.d/50-deconnexion-disque.rules
refused() { ! allowed "$@"; }
wait_for refused membre "$1" && echo "rule removed, right taken back" || echo "rule removed, right kept"
INSIDE
}

echo "--- polkit rule"
if dpkg_ -i "/tmp/$deb"; then
    expected=$(for user in membre autre; do for action in "${ACTIONS[@]}"; do echo "$user $action no"; done; done
        for action in "${ACTIONS[@]}"; do echo "membre $action yes"; done
        for action in "${ACTIONS[@]}"; do echo "autre $action no"; done
        echo "rule removed, right taken back")
    expect_eq "rights without and with the rule" "$expected" "$(polkit_answers 2>&1)"
fi

# --- As a desktop user: the installed programs through the root's own udisks2 stack ---

# tests/udisks/stack.sh started in the root (its bus, udevd, polkitd and udisksd, and a test user whom
# a polkit rule lets mount) with the file system on the loop device: the user's disk utility mounts
# and unmounts it in /media, and the window, opened under Xvfb, disconnects and reconnects it.
as_user() { in_root bash /tmp/stack.sh as-user "$stack" "$@"; }
memo_in_root() { cat "$root/tmp/deconnexion-disque.dernier" 2>/dev/null || echo "(none)"; }
desktop_user() {
    local started media=$root/media/DDPAQUET
    attach_volume
    install -m 755 "$STACK" "$root/tmp/stack.sh"
    # udevd asks the kernel for uevents through /sys, and sd-bus reads a peer's cgroup there: the
    # machine's own /sys, writable, for this part only.
    mount --rbind /sys "$root/sys"
    # One udisks stack on the machine at a time: the stack takes the lock on the machine's udisksd,
    # bound into the root for it, since the root's own is another file.
    : >"$root/tmp/machine-udisksd"
    mount --bind -o ro /usr/libexec/udisks2/udisksd "$root/tmp/machine-udisksd"
    # The loop device is a removable drive for udisks by an administrator's rule, so that the
    # package's rule shares its file system in /media.
    echo 'SUBSYSTEM=="block", ENV{UDISKS_SYSTEM}="0"' >"$root/tmp/50-removable.rules"
    stack=/tmp/udisks-stack
    if ! started=$(in_root bash /tmp/stack.sh start "$stack" --device "$loop" --owner $$ \
        --udev-rule /tmp/50-removable.rules --machine-lock /tmp/machine-udisksd 2>&1); then
        echo "$started"
        fail "the udisks stack did not start in the root"
        stack=
        return
    fi
    # This script's processes see the user's mounts too, under $root, in this same namespace; the
    # user's disk utility, which may not read their namespace (root's), takes them for another one
    # unless its unmount reaches them: /media shared, as a desktop's is (tests/support/linked_root.sh).
    mount --make-shared "$root/media"

    as_user /usr/sbin/diskutil mount "$loop" >/dev/null || fail "the user's mount of $loop failed"
    expect_eq "mounted by the user through udisks, in /media" "$loop" "$(mounted_from "$media")"
    expect_eq "its device node, as the user's info says" "Device Node: $loop" \
        "$(as_user /usr/sbin/diskutil info /Volumes/DDPAQUET | grep -o 'Device Node:.*' | tr -s ' ')"

    # The installed window, as the user, on its X display.
    cat >/tmp/app.wrapper <<WRAPPER
#!/bin/bash
exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 DISPLAY="\$DISPLAY" \
    QT_QPA_PLATFORM=xcb bash /tmp/stack.sh as-user "$stack" /usr/bin/deconnexion-disque
WRAPPER
    chmod 755 /tmp/app.wrapper
    APP=/tmp/app.wrapper
    start_xvfb || { fail "no X server"; return; }
    if ! start_app; then
        fail "the installed program's window did not appear: $(cat "$APP_ERR")"
        return
    fi
    pass "the installed program's window is mapped, titled $TITLE"
    click $DISCONNECT_X $DISCONNECT_Y
    wait_until test -e "$root/tmp/deconnexion-disque.dernier" || fail "no memo after the disconnect"
    expect_eq "memo after the window's disconnect" "$loop|DDPAQUET" "$(memo_in_root)"
    expect_eq "unmounted by the window" "" "$(mounted_from "$media")"
    click $RECONNECT_X $RECONNECT_Y
    wait_until test ! -e "$root/tmp/deconnexion-disque.dernier" || fail "the memo stayed after the reconnect"
    expect_eq "mounted again by the window" "$loop" "$(mounted_from "$media")"
    expect_eq "the window's console output" "" "$(cat "$APP_ERR")"
    stop_app

    as_user /usr/sbin/diskutil unmount /Volumes/DDPAQUET >/dev/null || fail "the user's unmount failed"
    expect_eq "unmounted by the user" "" "$(mounted_from "$media")"
    serves_its_image "$loop" && pass "the drive stays attached" || fail "$loop was detached"
}

echo "--- as a desktop user"
if [ "$(installed)" = "installed $VERSION" ]; then desktop_user; else fail "not installed for the desktop user"; fi

if [ -n "$RELEASE" ]; then
    echo "--- lintian of Debian $RELEASE"
    if lintian=$(in_root setpriv --reuid=nobody --regid=nogroup --clear-groups \
        lintian --fail-on error,warning "/tmp/$deb" 2>&1); then
        pass "lintian of Debian $RELEASE: no error, no warning${lintian:+ ($(echo "$lintian" | wc -l) other tags)}"
    else
        fail "lintian of Debian $RELEASE: $lintian"
    fi
fi

[ "$failures" -eq 0 ] || exit 1
