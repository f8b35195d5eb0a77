// Block devices: naming them by the kernel's own node, opening them, whether anything claims one,
// and the locks that keep two runs from deciding at once.
#pragma once

#include "base/descriptor.hpp"
#include "diskutil/failure.hpp"
#include "diskutil/objects.hpp"

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace diskutil {

// The sysfs directory of the block device `number`: "/sys/dev/block/MAJOR:MINOR".
std::string sysfsBlock(dev_t number);
// A sysfs attribute's text, or a small /proc file's, without the line feed that ends it; empty
// when it cannot be read, also when its device or process goes between the open and the read.
std::string readAttribute(const std::string& path);
// "259:3", as sysfs's "dev" attributes give a device number.
std::optional<dev_t> deviceNumber(std::string_view text);
// The kernel's name for a block device, the DEVNAME of its uevent text in sysfs ("loop0",
// "sdb1"); nothing when there is none or it could lead out of /dev (an empty, "." or ".."
// component).
std::optional<std::string> ueventDevName(std::string_view uevent);
// Whether `path` names a node under /dev: "/dev/" and a name with no empty, "." or ".." component,
// so that looking it up walks /dev alone (devtmpfs, which only root mounts on).
bool namesNodeUnderDev(std::string_view path);

// The kernel's own node for the block device `number`: /dev/ and the name sysfs gives it, checked
// to be that device's node itself (not a link). Nothing for what is no block device.
std::optional<BlockDevice> kernelNode(dev_t number);

// The block device that `path` names, symbolic links followed once, here, without opening the
// device itself (which needs rights a user may not have): every later step works from the number
// and the kernel's own node, never from `path` again. ENOENT, ENOTBLK for what is no block device,
// ENODEV when the kernel has no node for it.
Result<BlockDevice> resolveBlockDevice(const std::string& path);

// `device` opened read-only through its node, with `flags` besides, when the node is still that
// device (ENODEV otherwise).
Result<Descriptor> openDevice(const BlockDevice& device, int flags = 0);

// Whether anything holds `device` for itself: a mounted file system does, wherever it is mounted,
// lazily detached included, and an exclusive open then fails. Unknown for a caller that may not
// open the device.
enum class Claim { free, claimed, unknown };
Claim claimOf(const BlockDevice& device);

// Whether a file system instance on `device` is alive, mounted or not (lazily detached, a copy of
// a mount attached nowhere): the device tells, where the caller may open it; otherwise the kernel's
// own directory of a live ext4, XFS or F2FS instance, which anyone may read. False when neither tells.
bool fileSystemAlive(const BlockDevice& device);

// How long the disk utility waits for a lock (the volumes', a device's) before it says that it is
// busy: whoever holds one for long keeps it waiting only that long.
inline constexpr std::chrono::seconds kLockWait{5};

// Takes an exclusive flock on the file open at `fd`, waiting at most `limit` for whoever holds it:
// a Failure that says it is not locked, EWOULDBLOCK when it stayed held all that time. The lock goes
// with the descriptor.
Result<void> lockWithin(int fd, std::chrono::milliseconds limit);

// Partition facts from sysfs: the whole disk a partition lies on and where it starts on it, in
// bytes; a device that is no partition is its own whole disk, from 0.
struct Placement {
    dev_t disk = 0;
    std::uint64_t start = 0;
};
Placement placementOf(dev_t number);

}  // namespace diskutil
