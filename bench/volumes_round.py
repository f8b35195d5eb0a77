#!/usr/bin/env python3
"""Times the disk utility's verbs on a real volume against what does the same job, side by side.

Run by bench/run, inside a private mount namespace (as root), never by hand on a machine's own
mounts. Prints one JSON object: for each measured name, the list of its times in nanoseconds, one
per round, the sides of a round taken in a random order.

  volumes_round.py kernel DISKUTIL ROUNDS [BASELINE]
      A tmpfs on /Volumes and an ext4 volume on a loop device. Per round: our mount and unmount
      (the kernel engine), mount(8) and umount(8) of the same device on a directory of its own, and
      BASELINE's mount and unmount when given (another build of the disk utility, say the previous one).

  volumes_round.py udisks DISKUTIL ROUNDS DEVICE [--baseline BASELINE] PREFIX...
      udisksd answers on the bus that DBUS_SYSTEM_BUS_ADDRESS names, and DEVICE is a volume it
      knows. Per round, each run through PREFIX (which runs a command as the user under test): our
      info, mount and unmount, udisksctl's info, mount and unmount of the same device, and BASELINE's
      when given.
"""

import json
import os
import random
import subprocess
import sys
import tempfile
import time


def timed(command):
    start = time.perf_counter_ns()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter_ns() - start
    if done.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(command), done.stderr.strip()))
    return elapsed


def kernel(diskutil, rounds, baseline):
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/system_bus_socket")
    os.environ.update(env)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/Volumes"], check=True)
    work = tempfile.mkdtemp(prefix="dd-bench-volumes-")
    image = os.path.join(work, "volume.img")
    subprocess.run(["mkfs.ext4", "-q", "-F", "-L", "Banc", image, "16M"], check=True, stdout=subprocess.DEVNULL)
    loop = subprocess.run(["losetup", "--find", "--show", image], check=True, capture_output=True,
                          text=True).stdout.strip()
    directory = os.path.join(work, "point")
    os.mkdir(directory)
    sides = {
        "ours": ([diskutil, "mount", loop], [diskutil, "unmount", "/Volumes/Banc"]),
        "util-linux": (["mount", "-o", "nosuid,nodev", loop, directory], ["umount", directory]),
    }
    if baseline:
        sides["baseline"] = ([baseline, "mount", loop], [baseline, "unmount", "/Volumes/Banc"])
    times = {}
    try:
        for side in sides.values():  # warm the page cache
            timed(side[0])
            timed(side[1])
        for _ in range(rounds):
            for name in random.sample(list(sides), len(sides)):
                times.setdefault("mount/" + name, []).append(timed(sides[name][0]))
                times.setdefault("unmount/" + name, []).append(timed(sides[name][1]))
    finally:
        subprocess.run(["umount", "-l", "/Volumes"], stderr=subprocess.DEVNULL)
        subprocess.run(["losetup", "-d", loop], stderr=subprocess.DEVNULL)
        subprocess.run(["rm", "-rf", work])
    return times


def udisks(diskutil, rounds, device, prefix, baseline):
    def through(command):
        return prefix + command

    def where():
        found = subprocess.run(through(["findmnt", "-n", "-o", "TARGET", "--source", device]), capture_output=True,
                               text=True).stdout.split("\n")[0].strip()
        if not found:
            raise RuntimeError("%s is not mounted" % device)
        return "/Volumes/" + os.path.basename(found)

    sides = {
        "ours": {"info": lambda: [diskutil, "info", where()], "mount": lambda: [diskutil, "mount", device],
                 "unmount": lambda: [diskutil, "unmount", where()]},
        "udisksctl": {"info": lambda: ["udisksctl", "info", "-b", device],
                      "mount": lambda: ["udisksctl", "mount", "--no-user-interaction", "-b", device],
                      "unmount": lambda: ["udisksctl", "unmount", "--no-user-interaction", "-b", device]},
    }
    if baseline:
        sides["baseline"] = {"info": lambda: [baseline, "info", where()], "mount": lambda: [baseline, "mount", device],
                             "unmount": lambda: [baseline, "unmount", where()]}
    times = {}
    for side in sides.values():  # warm the page cache
        timed(through(side["mount"]()))
        timed(through(side["unmount"]()))
    for _ in range(rounds):
        for name in random.sample(list(sides), len(sides)):
            verbs = sides[name]
            mount = timed(through(verbs["mount"]()))
            info = timed(through(verbs["info"]()))
            unmount = timed(through(verbs["unmount"]()))
            for verb, value in (("mount", mount), ("info", info), ("unmount", unmount)):
                times.setdefault("%s/%s" % (verb, name), []).append(value)
    return times


def main():
    mode, diskutil, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "kernel":
        result = kernel(diskutil, rounds, sys.argv[4] if len(sys.argv) > 4 else "")
    else:
        rest = sys.argv[5:]
        baseline = rest[1] if rest[:1] == ["--baseline"] else ""
        result = udisks(diskutil, rounds, sys.argv[4], rest[2:] if baseline else rest, baseline)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
