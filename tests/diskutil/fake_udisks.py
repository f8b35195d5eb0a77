#!/usr/bin/python3
# A stand-in for udisksd that owns org.freedesktop.UDisks2 on a bus of the test's own and behaves
# as the test says: it lists the test's block devices and mounts, unmounts and sets a loop device's
# auto-clear as udisksd does (mount(8) and umount(8), as root), or stalls (never answers), ends
# mid-call (after doing the work, before the answer), lies (answers done and does nothing), or
# answers with a type udisksd never gives. Every call is written to the log, one line each.
#
# usage: fake_udisks.py BUS_ADDRESS CONFIG.json
# CONFIG: {"log": PATH,
#          "devices": [{"node": "/dev/loop5", "number": N, "label": "L", "uuid": "U", "type": "ext4",
#                       "mount_at": "/Volumes/L", "properties": {"HintSystem": "oui"}}],
#          "list"|"mount"|"unmount"|"autoclear": "ok" | "stall" | "exit" | "lie" | "wrong-type"}
# Prints "ready" once it owns the name.
import json
import os
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.UDisks2"
ROOT = "/org/freedesktop/UDisks2"
BLOCK = "org.freedesktop.UDisks2.Block"
FILESYSTEM = "org.freedesktop.UDisks2.Filesystem"
LOOP = "org.freedesktop.UDisks2.Loop"

address, config_path = sys.argv[1], sys.argv[2]
with open(config_path) as f:
    config = json.load(f)
stalled = []  # the answers never given, kept so that nothing answers them


def log(line):
    with open(config["log"], "a") as f:
        f.write(line + "\n")


def behaviour(call):
    return config.get(call, "ok")


def object_path(device):
    return ROOT + "/block_devices/" + os.path.basename(device["node"])


def typed(value):
    # A property as the test gave it: JSON's own type, which may not be udisksd's.
    if isinstance(value, bool):
        return dbus.Boolean(value)
    if isinstance(value, int):
        return dbus.Int32(value)
    return dbus.String(value)


def properties(device):
    block = {
        "Device": dbus.ByteArray(device["node"].encode() + b"\0"),
        "PreferredDevice": dbus.ByteArray(device["node"].encode() + b"\0"),
        "DeviceNumber": dbus.UInt64(device["number"]),
        "Size": dbus.UInt64(4 << 20),
        "IdUsage": dbus.String("filesystem"),
        "IdType": dbus.String(device.get("type", "ext4")),
        "IdLabel": dbus.String(device.get("label", "")),
        "IdUUID": dbus.String(device.get("uuid", "")),
        "HintSystem": dbus.Boolean(True),
        "Drive": dbus.ObjectPath("/"),
    }
    for name, value in device.get("properties", {}).items():
        block[name] = typed(value)
    return {
        BLOCK: dbus.Dictionary(block, signature="sv"),
        FILESYSTEM: dbus.Dictionary({"MountPoints": dbus.Array([], signature="ay")}, signature="sv"),
        LOOP: dbus.Dictionary(
            {"Autoclear": dbus.Boolean(True), "SetupByUID": dbus.UInt32(0),
             "BackingFile": dbus.ByteArray(b"/image\0")}, signature="sv"),
    }


def act(call, reply, work, answer):
    """Does `work` (unless lying or stalling) and answers as the test said."""
    how = behaviour(call)
    if how == "stall":
        stalled.append(reply)
        return
    if how not in ("lie", "wrong-type"):
        work()
    if how == "exit":
        os._exit(0)
    if how == "wrong-type":
        reply(dbus.Int32(71))
        return
    reply(*answer)


class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.DBus.ObjectManager", in_signature="",
                         async_callbacks=("reply", "error"))
    def GetManagedObjects(self, reply, error):
        log("GetManagedObjects")
        how = behaviour("list")
        if how == "stall":
            stalled.append(reply)
            return
        if how == "wrong-type":
            reply(dbus.Int32(71))
            return
        objects = {dbus.ObjectPath(object_path(d)): dbus.Dictionary(properties(d), signature="sa{sv}")
                   for d in config["devices"]}
        reply(dbus.Dictionary(objects, signature="oa{sa{sv}}"))


class Block(dbus.service.Object):
    def __init__(self, bus, device):
        super().__init__(bus, object_path(device))
        self.device = device

    @dbus.service.method(FILESYSTEM, in_signature="a{sv}", async_callbacks=("reply", "error"))
    def Mount(self, options, reply, error):
        log("Mount " + self.device["node"])
        at = self.device["mount_at"]

        def work():
            os.makedirs(at, exist_ok=True)
            subprocess.run(["mount", "-o", "nosuid,nodev", self.device["node"], at], check=True)

        act("mount", reply, work, (dbus.String(at),))

    @dbus.service.method(FILESYSTEM, in_signature="a{sv}", async_callbacks=("reply", "error"))
    def Unmount(self, options, reply, error):
        log("Unmount " + self.device["node"])
        act("unmount", reply, lambda: subprocess.run(["umount", self.device["mount_at"]], check=True), ())

    @dbus.service.method(LOOP, in_signature="ba{sv}", async_callbacks=("reply", "error"))
    def SetAutoclear(self, value, options, reply, error):
        log("SetAutoclear %s %s" % (self.device["node"], "true" if value else "false"))
        act("autoclear", reply, lambda: None, ())


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(address)
manager = Manager(bus, ROOT)
blocks = [Block(bus, d) for d in config["devices"]]
# The stand-in that served before may not have left the bus yet: the name is taken once it has.
deadline = time.monotonic() + 120
while True:
    try:
        name = dbus.service.BusName(SERVICE, bus, do_not_queue=True)
        break
    except dbus.exceptions.NameExistsException:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.02)
print("ready", flush=True)
GLib.MainLoop().run()
