// How the verbs' decisions are carried out: by the kernel itself (libmount, mount(2); root only),
// or by udisksd over D-Bus, for any user that polkit lets. The verbs decide, once, for both: what
// a path names, whether a file system may be mounted, whether an unmount holds; an engine acts, and
// tells what a disk holds.
#pragma once

#include "diskutil/devices.hpp"
#include "diskutil/failure.hpp"
#include "diskutil/mounts.hpp"
#include "diskutil/probe.hpp"
#include "diskutil/volumes_root.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace diskutil {

// A disk's volume: its mount, the device below it, and its directory.
struct Volume {
    MountEntry entry;
    BlockDevice device;
    std::string path;  // its directory, in the volumes' real root
};

// Keeps a loop device attached through an unmount, and puts it back as it was when it goes, unless
// keep() was called once the unmount held.
class AttachGuard {
public:
    virtual ~AttachGuard() = default;
    virtual void keep() = 0;
};

class Engine {
public:
    virtual ~Engine() = default;

    // What `device` holds. The kernel engine reads the device; udisks says what it read.
    virtual Probe probe(const BlockDevice& device) = 0;
    // The UUIDs of the file systems on `devices`, as far as they can be told.
    virtual std::map<dev_t, std::string> uuids(const std::vector<BlockDevice>& devices) = 0;
    // Whether a verb takes the device's own lock while it acts, as mount(8)'s helpers and udev do:
    // the kernel engine does. Through udisks it must not: udisksd waits for udev to see the device,
    // which that lock holds back.
    virtual bool locksDevices() const = 0;

    // The volumes' root that a mount goes into: /Volumes as volumesRoot() accepts it; the kernel
    // engine makes it where it is missing, udisks mounts in /media then.
    virtual Result<VolumesRoot> volumesRoot() = 0;

    // Clears a loop device's auto-clear for the unmount; nothing to do for another device.
    virtual Result<std::unique_ptr<AttachGuard>> keepAttached(const Volume& volume) = 0;
    // Unmounts the volume; EBUSY when something holds it.
    virtual Result<void> unmount(const Volume& volume) = 0;
    // Mounts the file system on `device`, as `probe` found it, in the volumes' root: the path of the
    // mount.
    virtual Result<std::string> mount(const BlockDevice& device, const Contents& contents,
                                      const VolumesRoot& root) = 0;
    // Mounts `volume` again after an unmount that left its file system alive elsewhere: the same
    // part of the file system, with the same per-mount flags (statvfs's f_flag), at the same place.
    virtual Result<void> mountAgain(const Volume& volume, unsigned long flags) = 0;
};

// The kernel engine, for root.
std::unique_ptr<Engine> kernelEngine();
// The udisks2 engine, when udisksd answers on the system bus; nothing otherwise.
std::unique_ptr<Engine> udisksEngine();

}  // namespace diskutil
