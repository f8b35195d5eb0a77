// Loop devices: what each shows, and keeping one attached through an unmount.
#pragma once

#include "base/descriptor.hpp"
#include "diskutil/bounded.hpp"
#include "diskutil/devices.hpp"

#include <sys/types.h>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace diskutil {

bool isLoop(dev_t number);

// What a loop device shows: from `offset`, the bytes of its backing file, or of the block device
// whose node that file is.
struct LoopBacking {
    Backing file;      // Kind::file, or, known only by its name, Kind::named or Kind::removed
    dev_t device = 0;  // the block device whose node the backing file is; 0 for any other file
    std::uint64_t offset = 0;
};

// What bound loop devices show, read through a child started when this is made, so that a verb
// can start it before it reads the mount tables and find it ready once it has them (bounded.hpp).
// Once.
class LoopReader {
public:
    LoopReader();

    // What each of the bound loop devices `loops` shows, by number; nothing for one that cannot be
    // read. Root reads each through the loop driver's own status, which gives the file's device and
    // inode, also once its name is gone; anyone else reads the file's name and the offset in sysfs,
    // and looks the name up unless it was removed. Either asks the backing file's file system, which
    // may never answer (a FUSE server that reads nothing): they are read together, in the child,
    // given a time limit, and one past it is known by its name alone.
    std::map<dev_t, LoopBacking> backings(const std::vector<BlockDevice>& loops);

private:
    BoundedChild child_;
};

// The name that sysfs gives a backing file, as it tells: a path, or one whose name was removed
// (" (deleted)" appended, as the kernel writes it, also for a name that merely ends so).
Backing backingNamed(std::string_view name);

// Keeps a loop device attached through an unmount: clears its auto-clear flag, which would
// otherwise detach it with the mount, and sets the flag back when this goes unless keep() was
// called, so that every way out of a failed unmount leaves the device as it was. It works from
// the device's number, through its verified node, never from a mount's source text.
class LoopAutoclear {
public:
    // The flag of `device` cleared (nothing to do for another device, or a flag already clear), or
    // why it could not be read or cleared: the unmount must not go on.
    static Result<LoopAutoclear> clear(const BlockDevice& device);
    LoopAutoclear(LoopAutoclear&& other) noexcept;
    LoopAutoclear& operator=(LoopAutoclear&&) = delete;
    ~LoopAutoclear();

    // After a successful unmount: the flag stays cleared, so that the drive stays attached.
    void keep() { cleared_ = false; }

private:
    LoopAutoclear() = default;

    Descriptor fd_;
    bool cleared_ = false;
};

}  // namespace diskutil
