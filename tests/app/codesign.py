#!/usr/bin/env python3
"""A stand-in for macOS's codesign, for laying out and checking the application bundle off a Mac.

  codesign.py --force --sign - BUNDLE   signs ad hoc: seals what each file of BUNDLE holds, where
                                        codesign keeps its seal (Contents/_CodeSignature)
  codesign.py --verify BUNDLE           fails unless BUNDLE is sealed and unchanged since

Only the form of signing that the build uses is accepted, so that a call of another form fails the
build. A seal that still matches the finished bundle shows that the signing came after its last
change, as it must on a Mac, where any later change breaks the signature.
"""
import hashlib
import json
import os
import sys

SEAL = os.path.join("Contents", "_CodeSignature", "CodeResources")


def contents(bundle):
    """Every file of the bundle but the seal, with its bytes' hash and its mode bits."""
    found = {}
    for directory, _, files in os.walk(bundle):
        for name in files:
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, bundle)
            if relative == SEAL:
                continue
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            found[relative] = [digest, oct(os.stat(path).st_mode & 0o7777)]
    return found


def sign(bundle):
    seal = os.path.join(bundle, SEAL)
    os.makedirs(os.path.dirname(seal), exist_ok=True)
    with open(seal, "w", encoding="utf-8") as f:
        json.dump({"stand-in": "ad hoc", "files": contents(bundle)}, f, indent=1, sort_keys=True)
    return 0


def verify(bundle):
    try:
        with open(os.path.join(bundle, SEAL), encoding="utf-8") as f:
            sealed = json.load(f)["files"]
    except (OSError, ValueError, KeyError):
        print(f"codesign: {bundle}: not signed")
        return 1
    now = contents(bundle)
    changed = sorted(p for p in set(sealed) | set(now) if sealed.get(p) != now.get(p))
    for path in changed:
        print(f"codesign: {bundle}: {path} changed after the signing")
    return 1 if changed else 0


def main(args):
    if len(args) == 4 and args[:3] == ["--force", "--sign", "-"] and os.path.isdir(args[3]):
        return sign(args[3])
    if len(args) == 2 and args[0] == "--verify":
        return verify(args[1])
    print("usage: codesign.py --force --sign - BUNDLE | --verify BUNDLE", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
