// Loop devices: the bytes a device shows, followed down through loop devices over loop devices,
// and keeping a loop device attached through an unmount.
#pragma once

#include "base/descriptor.hpp"
#include "diskutil/devices.hpp"

#include <sys/types.h>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace diskutil {

bool isLoop(dev_t number);

// Every loop device bound to a backing file, by its kernel node.
std::vector<BlockDevice> boundLoops();

// Where the bytes that a block device shows begin: in a regular file (by its device and inode),
// or on a whole disk (by its number), at a byte offset. Two devices whose extents are equal show
// one file system from its first byte: mounted through both, it would be two instances, each
// blind to the other's writes. A loop device over a block device is followed down to what that
// device shows; a partition is its disk from the partition's start.
struct Extent {
    enum class Kind { file, disk, named } kind = Kind::disk;
    dev_t device = 0;    // the file's file system, or the disk's number
    ino_t inode = 0;     // the file's inode
    std::string name;    // Kind::named: a backing file known only by the name sysfs gives it
    std::uint64_t start = 0;
    bool operator==(const Extent&) const = default;
};

// The extents of `devices`, by number, those that cannot be told left out. A loop device is read
// through its own status when the caller may open it (root), otherwise through sysfs and a look at
// its backing file that is given a time limit, since that file may lie on a file system that never
// answers: the backing files that need a look are looked at together, in one child. Nothing for a
// loop device with no backing file, or one that cannot be read. The devices that the first of them
// was followed down through are added to `belowFirst`, when given.
std::map<dev_t, Extent> extentsOf(const std::vector<BlockDevice>& devices,
                                  std::vector<BlockDevice>* belowFirst = nullptr);

// Keeps a loop device attached through an unmount: clears its auto-clear flag, which would
// otherwise detach it with the mount, and sets the flag back when this goes unless keep() was
// called, so that every way out of a failed unmount leaves the device as it was. It works from
// the device's number, through its verified node, never from a mount's source text.
class LoopAutoclear {
public:
    explicit LoopAutoclear(const BlockDevice& device);
    LoopAutoclear(const LoopAutoclear&) = delete;
    LoopAutoclear& operator=(const LoopAutoclear&) = delete;
    ~LoopAutoclear();

    // 0, or the errno that kept the flag from being read or cleared: the unmount must not go on.
    int error() const { return error_; }
    // After a successful unmount: the flag stays cleared, so that the drive stays attached.
    void keep() { cleared_ = false; }

private:
    Descriptor fd_;
    bool cleared_ = false;
    int error_ = 0;
};

}  // namespace diskutil
