// The objects of the running system that the resources report and the rules decide from, as plain
// values: a block device, where the bytes it shows begin, a process.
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

// Where the bytes that a block device shows begin: in a regular file (by its device and inode),
// or on a whole disk (by its number), at a byte offset. Two devices whose extents are equal show
// one file system from its first byte: mounted through both, it would be two instances, each
// blind to the other's writes. A loop device over a block device is followed down to what that
// device shows; a partition is its disk from the partition's start.
struct Extent {
    enum class Kind { file, disk, named } kind = Kind::disk;
    dev_t device = 0;  // the file's file system, or the disk's number
    ino_t inode = 0;   // the file's inode
    std::string name;  // Kind::named: a backing file known only by the name sysfs gives it
    std::uint64_t start = 0;
    bool operator==(const Extent&) const = default;
};

// A process, as /proc shows it.
struct Holder {
    pid_t pid = 0;
    std::string name;  // the process's command name, as the kernel keeps it
};

}  // namespace diskutil
