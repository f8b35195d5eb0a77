// What the disk utility reads from the running system: the mount table (libmount), a device's
// file system (libblkid), the processes that hold a file system, and the loop driver.
#pragma once

#include "base/descriptor.hpp"

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace diskutil {

struct MountEntry {
    int id = 0;          // the kernel's mount id, which statx also gives for a file on the mount
    std::string source;  // "/dev/loop0", or "tmpfs" and the like for a mount without a device
    std::string target;  // unescaped by libmount: blanks, tabs and line feeds are themselves
    std::string fstype;
    dev_t device = 0;     // the file system's st_dev
    int peerGroup = 0;    // "shared:N": the mounts that share mount events with this one; 0 if none
    int masterGroup = 0;  // "master:N": the peer group whose mount events this one receives; 0 if none
};

// The mounts of the calling process (or of the mount namespace whose mountinfo is at `mountinfo`)
// in mount order, or nothing when the table cannot be read.
std::optional<std::vector<MountEntry>> readMountTable(const std::string& mountinfo = "/proc/self/mountinfo");

// The id of the mount that `path` (not followed when a link), or the file open at `fd`, is on.
std::optional<int> mountIdOf(const std::string& path);
std::optional<int> mountIdOf(int fd);

// The mount whose root `path` is, as the path shows it now: the topmost there. A mount hidden
// under another keeps its target in the table, so the target text alone does not tell.
const MountEntry* mountAt(const std::vector<MountEntry>& table, const std::string& path);

// The mount of the block device `rdev`: its target; the first one under /Volumes when there are several.
std::optional<std::string> mountOfDevice(const std::vector<MountEntry>& table, dev_t rdev);

// A block device: its number, and the kernel's own node for it ("/dev/loop0", "/dev/sdb1").
struct BlockDevice {
    dev_t number = 0;
    std::string node;
};

// The kernel's own node for the block device `number`: /dev/ and the name sysfs gives it, checked
// to be that device's node itself (not a link). Nothing for what is no block device.
std::optional<BlockDevice> kernelNode(dev_t number);

// The block device that `path` names, symbolic links followed once, here: opened read-only through
// the kernel's own node, which is checked to be the same device. Every later step works from
// `fd` and the node, never from `path` again. Nothing on failure, with `error` set (ENOTBLK for
// what is no block device).
std::optional<BlockDevice> openBlockDevice(const std::string& path, Descriptor& fd, int& error);

// `device` opened read-only through its node, with `flags` besides, when the node is still that
// device; -1 otherwise.
int openNode(const BlockDevice& device, int flags = 0);

// Takes the lock that util-linux's tools and udev take on a device (flock on its node, open at
// `fd`), waiting at most `limit` for whoever holds it: 0, EWOULDBLOCK when it stayed held all that
// time, or the errno of a failure. The lock goes with the descriptor.
int lockDevice(int fd, std::chrono::milliseconds limit);

// The block device under a mount: the mount's own device number when that is a block device's,
// otherwise (btrfs gives its mounts numbers of their own) its source when that is a block device.
std::optional<BlockDevice> deviceOfMount(const MountEntry& entry);

struct Probe {
    std::string type;
    std::string label;  // the raw bytes on the disk; empty when there is none
    std::string uuid;
    std::string usage;  // "filesystem", "raid", "crypto", "other"
};

struct ProbeResult {
    enum class Outcome { found, nothing, ambivalent, failed } outcome = Outcome::failed;
    Probe probe;
    std::uint64_t size = 0;  // the device's size in bytes, when it could be read
    int error = 0;           // errno of a failed open
};

// What the device open at `fd` holds; the descriptor stays the caller's.
ProbeResult probeDevice(int fd);

// A mount of the same file system through another device node: that node, and where it is mounted.
struct OtherNode {
    std::string node;
    std::string target;
};

// Where the file system on `device` (open at `fd`, as `probe` found it) is already mounted through
// another node: another loop device over the same file at the same offset, or a device whose file
// system has the same UUID. Two nodes mounted at once would make two independent instances of one
// file system, each unaware of what the other writes. Nothing when there is no such mount.
std::optional<OtherNode> mountThroughAnotherNode(const std::vector<MountEntry>& table,
                                                 const BlockDevice& device, int fd, const Probe& probe);

// What the files that hold a volume are on: any of the mounts at or under its mount point, by mount
// id (a nested mount or a btrfs subvolume has a device number of its own), or the volume's own
// device number, which a holder in another mount namespace sees through a mount of its own.
struct HeldMounts {
    std::set<int> ids;
    std::set<dev_t> devices;
};

struct Holder {
    pid_t pid = 0;
    std::string name;  // the process's command name, as the kernel keeps it
};

// Where the file system of `mount` (on `device`) would stay mounted once `mount` is unmounted
// here: in another mount namespace, or at another place of this process's `table` (not inside
// `mount`). Only the copies that the unmount does not reach count: it reaches those that receive
// mount events from `mount`, its peers and their slaves, as the propagation groups tell.
struct KeptElsewhere {
    std::optional<Holder> process;      // a process of another namespace that keeps it: its first
    std::optional<std::string> target;  // a mount of this namespace that keeps it
};
KeptElsewhere keptElsewhere(const std::vector<MountEntry>& table, const MountEntry& mount,
                            const BlockDevice& device);

// Whether anything holds `device` for itself: a mounted file system does, wherever it is mounted
// (an exclusive open of the device then fails with EBUSY).
bool isClaimed(const BlockDevice& device);

// Mounts the file system on `device`, of `type`, at the directory `path` again, with the per-mount
// flags of `options` (statvfs's f_flag): for a file system that the kernel still has mounted
// elsewhere, the same instance. 0, or the errno of the failure.
int mountAgain(const BlockDevice& device, const std::string& type, unsigned long options,
               const std::string& path);

// Processes other than this one with a working directory, root, executable, open file or mapped
// file on `held`. Stops after `limit` of them.
std::vector<Holder> findHolders(const HeldMounts& held, std::size_t limit);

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
