#!/usr/bin/env python3
"""What macOS reads of Déconnexion de disque.app, checked wherever it was laid out.

  bundle_check.py BUNDLE VERSION MINIMUM_MACOS

Its Info.plist read as a property list (not as text), with the keys and values the utility needs;
the program it names; PkgInfo; and the application icon it names, an .icns with every image that
scripts/make-icon puts in it. Prints one line for each fault and exits 1 when there is one.
"""
import os
import plistlib
import sys
import xml.parsers.expat

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import icns  # noqa: E402  (the .icns format, as scripts/make-icon writes it)

# What Finder and the menus show may not exceed this many characters of CFBundleName.
BUNDLE_NAME_LIMIT = 15


def bundle_faults(bundle, version, minimum):
    contents = os.path.join(bundle, "Contents")
    try:
        with open(os.path.join(contents, "Info.plist"), "rb") as f:
            info = plistlib.load(f)
    except (OSError, ValueError, plistlib.InvalidFileException, xml.parsers.expat.ExpatError) as error:
        return [f"Info.plist cannot be read as a property list: {error}"]
    faults = []
    expected = {
        "CFBundleExecutable": "deconnexion-disque",
        "CFBundleName": "Déconnexion",
        "CFBundleDisplayName": "Déconnexion de disque",
        "CFBundleIdentifier": "fr.deconnexion-disque",
        "CFBundlePackageType": "APPL",
        "CFBundleShortVersionString": version,
        "CFBundleVersion": version,
        "CFBundleIconFile": "deconnexion-disque.icns",
        "LSMinimumSystemVersion": minimum,
        "LSUIElement": True,
    }
    for key, value in expected.items():
        if info.get(key) != value:
            faults.append(f"Info.plist: {key} is {info.get(key)!r}, not {value!r}")
    name = info.get("CFBundleName", "")
    if len(name) > BUNDLE_NAME_LIMIT:
        faults.append(f"Info.plist: CFBundleName {name!r} has {len(name)} characters, more than {BUNDLE_NAME_LIMIT}")

    program = os.path.join(contents, "MacOS", str(info.get("CFBundleExecutable")))
    if not (os.path.isfile(program) and os.access(program, os.X_OK)):
        faults.append(f"the program Contents/MacOS/{info.get('CFBundleExecutable')} is missing or not executable")
    try:
        with open(os.path.join(contents, "PkgInfo"), "rb") as f:
            if f.read() != b"APPL????":
                faults.append("PkgInfo is not APPL????")
    except OSError:
        faults.append("PkgInfo is missing")
    icon = os.path.join(contents, "Resources", str(info.get("CFBundleIconFile")))
    if os.path.isfile(icon):
        faults += icns.faults(icon)
    else:
        faults.append(f"the icon Contents/Resources/{info.get('CFBundleIconFile')} is missing")
    return faults


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print("usage: bundle_check.py BUNDLE VERSION MINIMUM_MACOS", file=sys.stderr)
        sys.exit(2)
    found = bundle_faults(*sys.argv[1:])
    for fault in found:
        print(f"FAIL: {fault}")
    sys.exit(1 if found else 0)
