#!/usr/bin/env bash
# The folders use each other one way only: each may include the headers of the folders listed for
# it and nothing else of ours, and the toolkit's interface names no type of any toolkit.
# usage: layers_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"

declare -A allowed=(
    [text]=""
    [base]=""
    [process]="text base"
    [toolkit]=""
    [toolkit/qt]="toolkit text"
    [toolkit/appkit]="toolkit text"
    [actions]="process text base toolkit"
    [app]="actions process text base toolkit"
    [diskutil]="text base"
)

status=0
for folder in "${!allowed[@]}"; do
    [ -d "$folder" ] || continue
    # The folder's own files only: a backend's subfolder is a folder of its own.
    while IFS= read -r file; do
        while IFS= read -r included; do
            used=${included%/*}
            [ "$used" = "$folder" ] && continue
            case " ${allowed[$folder]} " in
                *" $used "*) [ "$used" != toolkit ] || [ "$included" = toolkit/toolkit.hpp ] ||
                    { [ "$included" = toolkit/contract.hpp ] && [ "${folder%/*}" = toolkit ]; } || {
                    echo "FAIL: $file includes $included, inside a toolkit backend"
                    status=1
                } ;;
                *) echo "FAIL: $file includes $included: $folder may not use $used"; status=1 ;;
            esac
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*\(include\|import\)[[:space:]]*"\([^"]*\)".*/\2/p' "$file")
    done < <(find "$folder" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.mm' -o -name '*.h' \))
done

# The interface: no toolkit header, no toolkit type (its comments may name AppKit's classes).
if sed 's://.*$::' toolkit/toolkit.hpp |
    grep -nE '#[[:space:]]*(include|import)[[:space:]]*<(Q|Cocoa/|AppKit/|Foundation/)|\b(Q[A-Z][A-Za-z]+|NS[A-Z][A-Za-z]+)\b'; then
    echo "FAIL: toolkit/toolkit.hpp names a toolkit's header or type"
    status=1
fi
[ "$status" -eq 0 ] && echo "ok: every folder uses only those below it"
exit $status
