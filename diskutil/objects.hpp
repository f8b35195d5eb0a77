// The objects of the running system that the resources report and the rules decide from, as plain
// values: a block device, where the bytes it shows lie, what a file system says of itself, a
// process.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>

namespace diskutil {

// A block device: its number, and the kernel's own node for it ("/dev/loop0", "/dev/sdb1").
struct BlockDevice {
    dev_t number = 0;
    std::string node;
};

// What a block device's bytes lie on at the bottom of its stack: a regular file, by its device and
// inode; a disk, by its number (a device that shows the bytes of no other, or whose mapping cannot
// be followed: its own bytes); or a file known only by the name that sysfs gives it, to a caller
// that cannot look it up (in a folder it may not search, or on a file system that does not answer)
// or whose name was removed (sysfs then adds " (deleted)": the file lives on, under another name or
// none).
struct Backing {
    enum class Kind { file, disk, named, removed } kind = Kind::disk;
    dev_t device = 0;  // the file's file system, or the disk's number
    ino_t inode = 0;   // the file's inode
    std::string name;  // Kind::named and Kind::removed: the name sysfs gives
    bool operator==(const Backing&) const = default;
};

// `length` bytes from `start` of what `on` names.
struct Extent {
    Backing on;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool operator==(const Extent&) const = default;
};

// What a file system says of itself: its type, label and UUID (empty when it has none, or when
// they cannot be told).
struct Signature {
    std::string type;
    std::string label;
    std::string uuid;
    bool operator==(const Signature&) const = default;
};

// A process, as /proc shows it.
struct Holder {
    pid_t pid = 0;
    std::string name;  // the process's command name, as the kernel keeps it
};

}  // namespace diskutil
