// Loop devices: the bytes a device shows, followed down through loop devices over loop devices,
// and keeping a loop device attached through an unmount.
#pragma once

#include "base/descriptor.hpp"
#include "diskutil/devices.hpp"

#include <sys/types.h>
#include <map>
#include <optional>
#include <vector>

namespace diskutil {

bool isLoop(dev_t number);

// Every loop device bound to a backing file, by its kernel node.
std::vector<BlockDevice> boundLoops();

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
