#!/usr/bin/env bash
# The macOS application bundle, laid out by the build's own script around a built program: where
# each piece goes, what its Info.plist says and what its icon holds (tests/app/bundle_check.py),
# and that the signing comes after the last change (a stand-in codesign seals the bundle, and any
# later change shows). Runs with macOS's bash 3.2 too.
# usage: bundle_test.sh BUNDLE_SCRIPT PROGRAM INFO_PLIST ICON VERSION MINIMUM_MACOS
set -euo pipefail
script=$1 program=$2 plist=$3 icon=$4 version=$5 minimum=$6
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

status=0
fail() {
    echo "FAIL: $*"
    status=1
}

# lay_out BUNDLE CODESIGN: over what an earlier build left; CODESIGN empty for none, as on Linux.
lay_out() {
    mkdir -p "$1/Contents/MacOS" && echo stale >"$1/Contents/MacOS/ancien"
    cmake -DEXECUTABLE="$program" -DBUNDLE="$1" -DINFO_PLIST="$plist" -DICON="$icon" -DCODESIGN="$2" -P "$script"
}

# Signed, as on macOS.
bundle="$stage/signed/Déconnexion de disque.app"
lay_out "$bundle" "$here/codesign.py"
cmp -s "$program" "$bundle/Contents/MacOS/deconnexion-disque" || fail "the program in the bundle is not the one built"
cmp -s "$icon" "$bundle/Contents/Resources/$(basename "$icon")" || fail "the icon in the bundle is not the one made"
[ ! -e "$bundle/Contents/MacOS/ancien" ] || fail "a file of an earlier bundle stayed"
python3 "$here/bundle_check.py" "$bundle" "$version" "$minimum" || status=1
python3 "$here/codesign.py" --verify "$bundle" || fail "the bundle changed after it was signed"
# The seal has teeth: a change after the signing shows.
echo extra >"$bundle/Contents/Resources/extra"
if python3 "$here/codesign.py" --verify "$bundle" >/dev/null; then
    fail "a file added after the signing went unseen"
fi

# Without codesign, as on Linux: laid out the same, and no seal.
bundle="$stage/unsigned/Déconnexion de disque.app"
lay_out "$bundle" ""
python3 "$here/bundle_check.py" "$bundle" "$version" "$minimum" || status=1
[ ! -e "$bundle/Contents/_CodeSignature" ] || fail "a bundle was sealed without codesign"

# A signing that fails leaves no bundle that a later build could take as done.
bundle="$stage/refused/Déconnexion de disque.app"
if lay_out "$bundle" "$(type -P false)" >/dev/null 2>&1; then
    fail "the layout succeeded although codesign failed"
fi
[ ! -e "$bundle" ] || fail "an unsigned bundle was left after codesign failed"

[ "$status" -ne 0 ] || echo "ok: the bundle is laid out whole, says what macOS needs, and is signed last"
exit $status
