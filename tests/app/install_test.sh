#!/usr/bin/env bash
# cmake --install lays out the program, its desktop entry and icon, and the disk utility where they
# belong.
# usage: install_test.sh BUILD_DIR
set -euo pipefail
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$1" --prefix /opt/dd >/dev/null
status=0
for file in opt/dd/bin/deconnexion-disque usr/sbin/diskutil; do
    [ -x "$stage/$file" ] || { echo "missing or not executable: /$file"; status=1; }
done
entry=$stage/opt/dd/share/applications/deconnexion-disque.desktop
grep -qx 'Name=Déconnexion de disque' "$entry" || { echo "desktop entry without its French name"; status=1; }
grep -qx 'Exec=deconnexion-disque' "$entry" || { echo "desktop entry without its command"; status=1; }
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$stage/opt/dd/share/icons/hicolor/scalable/apps/$icon.svg" ] || { echo "no icon '$icon' in the hicolor theme"; status=1; }
exit $status
