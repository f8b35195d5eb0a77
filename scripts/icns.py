#!/usr/bin/env python3
"""Apple's icon container (.icns), written by scripts/make-icon and read back by the bundle checks.

  icns.py write OUT DIR   OUT made of DIR/<pixels>.png, one PNG for each size below

An .icns is "icns" and the file's length (big-endian, 4 bytes), then chunks: a type of four
characters, the chunk's length header included, and the image, here a PNG for every type.
"""
import struct
import sys

# Each type's image is a PNG of this many pixels a side (the @2x types serve Retina screens).
SIZES = {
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


def png_size(data):
    """The width and height of a PNG, or None when data is not one."""
    if not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def pack(pngs):
    """The .icns holding pngs, a mapping from each size to a PNG of that size."""
    chunks = b"".join(
        kind.encode("ascii") + struct.pack(">I", 8 + len(pngs[size])) + pngs[size] for kind, size in SIZES.items()
    )
    return b"icns" + struct.pack(">I", 8 + len(chunks)) + chunks


def faults(path):
    """What is wrong with the .icns at path: its container, and each image's format and size."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"icns" or len(data) < 8 or struct.unpack(">I", data[4:8])[0] != len(data):
        return [f"{path} is not an .icns file (header or length)"]
    found, seen, at = [], {}, 8
    while at < len(data):
        if at + 8 > len(data):
            return found + [f"{path}: a chunk's header is cut at byte {at}"]
        kind = data[at : at + 4].decode("latin-1")
        length = struct.unpack(">I", data[at + 4 : at + 8])[0]
        if length < 8 or at + length > len(data):
            return found + [f"{path}: chunk {kind!r} runs past the end of the file"]
        image = data[at + 8 : at + length]
        at += length
        if kind not in SIZES:
            found.append(f"{path}: unexpected chunk {kind!r}")
        elif kind in seen:
            found.append(f"{path}: {kind} twice")
        elif png_size(image) is None:
            found.append(f"{path}: {kind} is not a PNG")
        else:
            seen[kind] = png_size(image)
    for kind, size in SIZES.items():
        if kind not in seen:
            found.append(f"{path}: no {kind} ({size}x{size}) image")
        elif seen[kind] != (size, size):
            found.append(f"{path}: {kind} is {seen[kind][0]}x{seen[kind][1]}, not {size}x{size}")
    return found


def main(args):
    if len(args) != 3 or args[0] != "write":
        print("usage: icns.py write OUT DIR", file=sys.stderr)
        return 2
    out, directory = args[1], args[2]
    pngs = {}
    for size in sorted(set(SIZES.values())):
        with open(f"{directory}/{size}.png", "rb") as f:
            pngs[size] = f.read()
        if png_size(pngs[size]) != (size, size):
            print(f"icns.py: {directory}/{size}.png is not a {size}x{size} PNG", file=sys.stderr)
            return 1
    with open(out, "wb") as f:
        f.write(pack(pngs))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
