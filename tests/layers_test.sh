#!/usr/bin/env bash
# The folders use each other one way only: each may include the headers of the folders listed for
# it and nothing else of ours, and the toolkit's interface names no type of any toolkit. Inside the
# disk utility, its layers do the same.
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
        toolkit/qt | toolkit/appkit) echo "toolkit text base" ;;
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
                    { [ "${folder%/*}" = toolkit ] &&
                        { [ "$included" = toolkit/contract.hpp ] || [ "$included" = toolkit/volumes_watch.hpp ]; }; } || {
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

# Inside the disk utility, four layers, each using only those below it: the verbs decide, the
# engines act, the resources read the running system, the pure rules touch nothing. No file uses
# another that uses it back (a file and its header are one), and D-Bus names stay in the udisks files.
diskutil_layer() {
    case $1 in
        main | verbs | info | mount | unmount) echo 4 ;;
        engine | kernel_engine | udisks_engine) echo 3 ;;
        mounts | devices | probe | loops | blocks | processes | bounded | files | volumes_root | identity_facts | udisks) echo 2 ;;
        label | printable | command | texts | identity | failure | fields | objects) echo 1 ;;
        *) echo 0 ;;
    esac
}
layer_name() {
    case $1 in
        4) echo "a verb" ;;
        3) echo "an engine" ;;
        2) echo "a resource" ;;
        1) echo "a pure rule" ;;
    esac
}
uses=
inner=0
if [ -d diskutil ]; then
    for file in diskutil/*.cpp diskutil/*.hpp; do
        [ -f "$file" ] || continue
        unit=${file##*/}
        unit=${unit%.*}
        layer=$(diskutil_layer "$unit")
        if [ "$layer" -eq 0 ]; then
            echo "FAIL: $file is in no layer of the disk utility (tests/layers_test.sh lists them)"
            status=1
            continue
        fi
        while IFS= read -r used; do
            inner=$((inner + 1))
            [ "$used" = "$unit" ] && continue
            below=$(diskutil_layer "$used")
            if [ "$below" -gt "$layer" ]; then
                echo "FAIL: $file includes diskutil/$used.hpp: $(layer_name "$layer") may not use $(layer_name "$below")"
                status=1
            fi
            uses="$uses$unit $used
"
        done < <(sed -n -E 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"diskutil/([^"/]*)\.hpp".*|\1|p' "$file")
    done
    [ "$inner" -gt 0 ] || { echo "FAIL: no include of diskutil's own found"; status=1; }
    # tsort names the files of a loop on its standard error.
    loop=$(printf '%s' "$uses" | tsort 2>&1 >/dev/null || true)
    if [ -n "$loop" ]; then
        echo "FAIL: diskutil's files use each other both ways:"
        echo "$loop"
        status=1
    fi
    if grep -l 'org\.freedesktop\.' diskutil/*.cpp diskutil/*.hpp | grep -v -E '^diskutil/udisks(_engine)?\.(cpp|hpp)$'; then
        echo "FAIL: a D-Bus name outside the udisks files (above)"
        status=1
    fi
fi

# The interface: no toolkit header, no toolkit type (its comments may name AppKit's classes).
if sed 's://.*$::' toolkit/toolkit.hpp |
    grep -nE '#[[:space:]]*(include|import)[[:space:]]*<(Q|Cocoa/|AppKit/|Foundation/)|(^|[^A-Za-z0-9_])(Q[A-Z][A-Za-z]+|NS[A-Z][A-Za-z]+)([^A-Za-z0-9_]|$)'; then
    echo "FAIL: toolkit/toolkit.hpp names a toolkit's header or type"
    status=1
fi
[ "$status" -eq 0 ] && echo "ok: every folder uses only those below it ($includes includes read), and so does each layer of the disk utility ($inner includes read)"
exit $status
