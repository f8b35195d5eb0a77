# What the installation made is written down, so that a purge removes it only while it is still that
# link: the same inode, owned by root, to the same target.
made=/var/lib/deconnexion-disque/volumes-link
link_identity() {
    printf '%s %s\n' "$(stat -c '%i:%u' /Volumes)" "$(readlink /Volumes)"
}
ours() {
    [ -L /Volumes ] && [ -f "$made" ] && [ "$(link_identity)" = "$(cat "$made")" ]
}

# Volumes already attached get the udev rule's property (or lose it) now rather than when next
# plugged in; only where udevd runs.
retrigger_udev() {
    [ -S /run/udev/control ] || return 0
    udevadm control --reload-rules || true
    udevadm trigger --action=change --subsystem-match=block --property-match=ID_FS_USAGE=filesystem || true
}
