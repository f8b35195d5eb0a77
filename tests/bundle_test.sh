#!/usr/bin/env bash
# The macOS application bundle, laid out by the build's own script around a built program: where
# each piece goes, and what its Info.plist says (read as a property list, not as text).
# usage: bundle_test.sh BUNDLE_SCRIPT PROGRAM INFO_PLIST VERSION
set -euo pipefail
script=$1 program=$2 plist=$3 version=$4
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
bundle="$stage/Déconnexion de disque.app"
mkdir -p "$bundle/Contents/MacOS" && echo stale >"$bundle/Contents/MacOS/ancien"  # an earlier build's
cmake -DEXECUTABLE="$program" -DBUNDLE="$bundle" -DINFO_PLIST="$plist" -P "$script"

status=0
fail() { echo "FAIL: $*"; status=1; }
[ -x "$bundle/Contents/MacOS/deconnexion-disque" ] || fail "the program is not at Contents/MacOS/deconnexion-disque"
cmp -s "$program" "$bundle/Contents/MacOS/deconnexion-disque" || fail "the program in the bundle is not the one built"
[ ! -e "$bundle/Contents/MacOS/ancien" ] || fail "a file of an earlier bundle stayed"
[ "$(cat "$bundle/Contents/PkgInfo")" = "APPL????" ] || fail "PkgInfo"
python3 - "$bundle/Contents/Info.plist" "$version" <<'PY' || status=1
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    info = plistlib.load(f)
expected = {
    "CFBundleExecutable": "deconnexion-disque",
    "CFBundleName": "Déconnexion de disque",
    "CFBundleDisplayName": "Déconnexion de disque",
    "CFBundleIdentifier": "fr.deconnexion-disque",
    "CFBundlePackageType": "APPL",
    "CFBundleShortVersionString": sys.argv[2],
    "CFBundleVersion": sys.argv[2],
    "LSMinimumSystemVersion": "11.0",
    "LSUIElement": True,
}
for key, value in expected.items():
    if info.get(key) != value:
        print(f"FAIL: {key} is {info.get(key)!r}, not {value!r}")
        sys.exit(1)
PY
exit $status
