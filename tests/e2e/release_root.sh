#!/usr/bin/env bash
# A root of another Debian release, for package_test.sh to install the package in: made by
# mmdebstrap from Debian's registry (the release with its updates and security updates), holding
# what package_test.sh runs there (the release's own apt, dpkg, lintian, udev, polkitd, udisks2...)
# and the package's dependencies and recommendations, which apt-get resolves from the release's own
# packages here: a dependency that the release cannot satisfy fails here, in apt's words. Prints the
# root's directory; it is never written to (package_test.sh lays an overlay over it).
#
# The roots are kept in a cache, DD_ROOT_CACHE (default /var/cache/deconnexion-disque), one a
# directory named after what made it: a hash of this script (the release, the tools, the
# options) and of the package's Depends and Recommends fields. A root is made again when any of
# these changes, and when it is older than a week, since the release's archive moves on (point
# releases, security updates) and the check is of what a user installs today. A root no longer
# current is removed by the next run that makes one, unless a test still uses it: a user holds a
# shared lock on ROOT.lock (package_test.sh does) for as long as it lays the root.
#
# usage: release_root.sh RELEASE PACKAGE.deb     RELEASE: 13
# Exit status 77 when it cannot run here, with the reason on stdout.
set -euo pipefail
SKIP=77
release=$1
deb=$2
case $release in
    13) suite=trixie ;;
    *)
        echo "release_root.sh: no root for Debian $release; it knows Debian 13" >&2
        exit 2
        ;;
esac
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: needs root (mmdebstrap, a private mount namespace)"
    exit $SKIP
fi
command -v mmdebstrap >/dev/null || {
    echo "skipped: mmdebstrap is missing (scripts/lib.sh installs it)"
    exit $SKIP
}
# Its own mounts (proc, sys and dev in the root while it is made) stay in a namespace of its own.
if [ -z "${DD_RELEASE_ROOT_NAMESPACE:-}" ]; then
    export DD_RELEASE_ROOT_NAMESPACE=1
    exec unshare --mount --propagation private "$BASH" "$0" "$@"
fi

# What package_test.sh runs in the root: objdump, desktop-file-validate, udevadm, useradd, the bus
# and polkitd with pkcheck and dbus-send; tests/udisks/stack.sh, udevd, udisksd, busctl, pkill and
# python3; and the release's lintian.
TOOLS=(binutils desktop-file-utils udev passwd mount dbus-daemon dbus-bin polkitd udisks2 systemd procps
    mawk python3-minimal lintian)

cache=${DD_ROOT_CACHE:-/var/cache/deconnexion-disque}
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
key=$( (cat "$0" && printf '%s\n' "$depends" "$recommends") | sha256sum | cut -c 1-16)
prefix=debian-$release-$key-
mkdir -p "$cache"

# The newest complete root of this key made in the last week (its name ends with when), if any.
current() {
    local week_ago dir
    week_ago=$prefix$(date -u -d '7 days ago' +%Y%m%dT%H%M%S)
    for dir in "$cache/$prefix"*; do
        if [ -d "$dir" ] && [[ $dir != *.part && ${dir##*/} > $week_ago ]]; then echo "${dir##*/}"; fi
    done | sort | tail -n 1
}

exec {making}>>"$cache/making.lock"
flock "$making"
name=$(current)
if [ -z "$name" ]; then
    name=$prefix$(date -u +%Y%m%dT%H%M%S)
    part=$cache/$name.part
    log=$cache/$name.log
    rm -rf --one-file-system "$part"
    rm -f "$cache"/debian-*.log  # of makings that failed before
    trap 'rm -rf --one-file-system "$part"' EXIT
    echo "Making a Debian $release root with mmdebstrap in $cache/$name" >&2
    started=$SECONDS
    # Documentation, manual pages and translations are left out while it is made (the dpkg
    # settings go at the end, so that the package under test installs whole); man-db builds no
    # index. Recommendations are left out, but for the package's own.
    if ! DEPENDS=$depends RECOMMENDS=$recommends mmdebstrap --mode=root --format=directory --variant=apt \
        --include="$(IFS=,; echo "${TOOLS[*]}")" \
        --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-include=/usr/share/doc/*/copyright' \
        --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
        --essential-hook='echo "man-db man-db/auto-update boolean false" | chroot "$1" debconf-set-selections' \
        --customize-hook='chroot "$1" apt-get satisfy -y -q --no-install-recommends "$DEPENDS" ${RECOMMENDS:+"$RECOMMENDS"}' \
        --customize-hook='rm -f "$1/etc/dpkg/dpkg.cfg.d/99mmdebstrap"' \
        "$suite" "$part" </dev/null >"$log" 2>&1; then
        echo "release_root.sh: mmdebstrap could not make a Debian $release root for the package (log: $log):" >&2
        grep -E '^(E|W): |unmet|not installable|Depends:' "$log" | head -n 20 >&2
        exit 1
    fi
    mv "$part" "$cache/$name"
    trap - EXIT
    rm -f "$log"
    echo "Made $cache/$name in $((SECONDS - started)) s" >&2
fi
# The roots no longer current, but for those in use; and what a run that was killed left.
for old in "$cache"/debian-*; do
    [ -d "$old" ] && [ "${old##*/}" != "$name" ] || continue
    exec {lock}>>"$old.lock"
    if flock -n -x "$lock"; then
        rm -rf --one-file-system "$old"
        rm -f "$old.lock"
    fi
    exec {lock}>&-
done
echo "$cache/$name"
