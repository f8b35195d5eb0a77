#!/usr/bin/env bash
# The folders use each other one way only: each may include the headers of the folders listed for
# it and nothing else of ours, and the toolkit's interface names no type of any toolkit.
# Runs with macOS's bash 3.2 and BSD tools too: no associative array, only extended regular
# expressions (sed -E, grep -E) with no GNU extension.
# usage: layers_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"

folders="text base process toolkit toolkit/qt toolkit/appkit actions app diskutil"
allowed() {
    case $1 in
        text | base) echo "" ;;
        toolkit) echo "text" ;;
        process) echo "text base" ;;
        toolkit/qt | toolkit/appkit) echo "toolkit text" ;;
        actions) echo "process text base toolkit" ;;
        app) echo "actions process text base toolkit" ;;
        diskutil) echo "text base" ;;
    esac
}

status=0
includes=0
for folder in $folders; do
    [ -d "$folder" ] || continue
    uses=$(allowed "$folder")
    # The folder's own files only: a backend's subfolder is a folder of its own.
    while IFS= read -r file; do
        while IFS= read -r included; do
            includes=$((includes + 1))
            used=${included%/*}
            [ "$used" = "$folder" ] && continue
            case " $uses " in
                *" $used "*) [ "$used" != toolkit ] || [ "$included" = toolkit/toolkit.hpp ] ||
                    { [ "$included" = toolkit/contract.hpp ] && [ "${folder%/*}" = toolkit ]; } || {
                    echo "FAIL: $file includes $included, inside a toolkit backend"
                    status=1
                } ;;
                *) echo "FAIL: $file includes $included: $folder may not use $used"; status=1 ;;
            esac
        done < <(sed -n -E 's/^[[:space:]]*#[[:space:]]*(include|import)[[:space:]]*"([^"]*)".*/\2/p' "$file")
    done < <(find "$folder" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.mm' -o -name '*.h' \))
done
# A reading that found nothing would pass everything.
[ "$includes" -gt 0 ] || { echo "FAIL: no include of ours found under $1"; status=1; }

# The interface: no toolkit header, no toolkit type (its comments may name AppKit's classes).
if sed 's://.*$::' toolkit/toolkit.hpp |
    grep -nE '#[[:space:]]*(include|import)[[:space:]]*<(Q|Cocoa/|AppKit/|Foundation/)|(^|[^A-Za-z0-9_])(Q[A-Z][A-Za-z]+|NS[A-Z][A-Za-z]+)([^A-Za-z0-9_]|$)'; then
    echo "FAIL: toolkit/toolkit.hpp names a toolkit's header or type"
    status=1
fi
[ "$status" -eq 0 ] && echo "ok: every folder uses only those below it ($includes includes read)"
exit $status
