#!/usr/bin/env bash
# A view of this machine in which /Volumes is a symbolic link to /media, as the Debian package
# sets a desktop up, for the suites to chroot into: every other top-level entry of / is the
# machine's own (a directory bound with its mounts, a link copied), /media is this namespace's own,
# and mounts made under it on either side are seen on both. Only inside a private mount namespace,
# which takes every mount made here with it.
# usage: linked_root.sh ROOT [LINK_TARGET [LINK_OWNER]]
#   ROOT: an empty directory; LINK_TARGET: what /Volumes names ("/media" by default); LINK_OWNER:
#   the link's owner (root by default), for the suites that try links the disk utility refuses.
set -euo pipefail
root=$1
target=${2:-/media}
owner=${3:-0}

# Refuses to run in the machine's own mount namespace: the binds below would outlive the test.
if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink /proc/1/ns/mnt)" ]; then
    echo "linked_root.sh: not in a private mount namespace" >&2
    exit 1
fi

mount -t tmpfs -o mode=755 tmpfs "$root"
for entry in /* /.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=${entry#/}
    case $name in Volumes | media) continue ;; esac
    if [ -L "$entry" ]; then
        cp -P "$entry" "$root/$name"
    elif [ -d "$entry" ]; then
        mkdir "$root/$name"
        mount --rbind "$entry" "$root/$name"
    fi
done
# The directory holding ROOT was bound with ROOT in it, as it stood then: that copy goes.
if mountpoint -q "$root$root"; then umount -R -l "$root$root"; fi
# /media: a tmpfs of this namespace's, shared with its view in the root, so that what udisksd or
# the disk utility mounts on one side shows on the other.
mkdir -p /media
if ! mountpoint -q /media; then mount -t tmpfs -o mode=755 tmpfs /media; fi
mount --make-shared /media
mkdir "$root/media"
mount --bind /media "$root/media"
ln -s "$target" "$root/Volumes"
chown -h "$owner" "$root/Volumes"
