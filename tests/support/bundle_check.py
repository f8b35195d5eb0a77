#!/usr/bin/env python3
"""What macOS reads of Déconnexion de disque.app, checked wherever it was laid out.

  bundle_check.py BUNDLE VERSION MINIMUM_MACOS

Its Info.plist read as a property list (not as text), with the keys and values the utility needs;
the program it names; PkgInfo; and the application icon it names: an .icns whose every image is a
PNG of the size its type stands for. Prints one line for each fault and exits 1 when there is one.
"""
import os
import plistlib
import struct
import sys

# The types of the icon's images, each a PNG of this many pixels a side (the @2x ones for Retina).
ICON_SIZES = {
    "icp4": 16,
    "icp5": 32,
    "ic11": 32,  # 16@2x
    "ic12": 64,  # 32@2x
    "ic07": 128,
    "ic13": 256,  # 128@2x
    "ic08": 256,
    "ic14": 512,  # 256@2x
    "ic09": 512,
    "ic10": 1024,  # 512@2x
}
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# What Finder and the menus show may not exceed this many characters of CFBundleName.
BUNDLE_NAME_LIMIT = 15


def icon_faults(path):
    """The faults of the .icns at path: its container, and each image's format and size."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"icns" or len(data) < 8 or struct.unpack(">I", data[4:8])[0] != len(data):
        return [f"{path} is not an .icns file (header or length)"]
    faults, seen, at = [], {}, 8
    while at < len(data):
        if at + 8 > len(data):
            return faults + [f"{path}: a chunk's header is cut at byte {at}"]
        kind = data[at : at + 4].decode("latin-1")
        length = struct.unpack(">I", data[at + 4 : at + 8])[0]
        if length < 8 or at + length > len(data):
            return faults + [f"{path}: chunk {kind!r} runs past the end of the file"]
        image = data[at + 8 : at + length]
        at += length
        if kind not in ICON_SIZES:
            faults.append(f"{path}: unexpected chunk {kind!r}")
            continue
        if not image.startswith(PNG_SIGNATURE) or image[12:16] != b"IHDR":
            faults.append(f"{path}: {kind} is not a PNG")
            continue
        seen[kind] = struct.unpack(">II", image[16:24])
    for kind, size in ICON_SIZES.items():
        if seen.get(kind, (size, size)) != (size, size):
            faults.append(f"{path}: {kind} is {seen[kind][0]}x{seen[kind][1]}, not {size}x{size}")
        elif kind not in seen:
            faults.append(f"{path}: no {kind} ({size}x{size}) image")
    return faults


def bundle_faults(bundle, version, minimum):
    contents = os.path.join(bundle, "Contents")
    try:
        with open(os.path.join(contents, "Info.plist"), "rb") as f:
            info = plistlib.load(f)
    except (OSError, plistlib.InvalidFileException) as error:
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
        faults += icon_faults(icon)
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
