// How the verbs' decisions are carried out: by the kernel itself (libmount, mount(2); root only),
// or by udisksd over D-Bus, for any user that polkit lets. The verbs decide, once, for both: what
// a path names, where a volume goes, whether a file system may be mounted, whether an unmount
// holds, what is said; an engine is a table of operations that act and report facts, and failures
// as a Failure, with no wording of their own.
#pragma once

#include "base/descriptor.hpp"
#include "diskutil/devices.hpp"
#include "diskutil/failure.hpp"
#include "diskutil/mounts.hpp"
#include "diskutil/probe.hpp"
#include "diskutil/volumes_root.hpp"

#include <map>
#include <memory>
#include <optional>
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

// A device's own lock, as mount(8)'s helpers and udev take it, held until this goes; or one that
// holds nothing, where the engine takes no such lock.
class DeviceLock {
public:
    DeviceLock() = default;
    explicit DeviceLock(Descriptor held) : held_(std::move(held)) {}

    // Whether a lock is held: what it keeps still can be looked at once it is.
    bool holds() const { return held_.get() >= 0; }

private:
    Descriptor held_;
};

// What the file systems on block devices say of themselves, as far as it can be told, read once.
// The kernel engine asks the devices in a child (bounded.hpp) that starts when this is made, so that
// a verb can make it before it reads the mount tables and find it ready once it has them.
class SignatureReading {
public:
    virtual ~SignatureReading() = default;
    virtual std::map<dev_t, Signature> read(const std::vector<BlockDevice>& devices) = 0;
};

class Engine {
public:
    virtual ~Engine() = default;

    // What `device` holds. The kernel engine reads the device; udisks says what it read, and
    // mounts only what it publishes a file system for (Contents::mountable).
    virtual Probe probe(const BlockDevice& device) = 0;
    // A reading of what the file systems on devices say of themselves, started now.
    virtual std::unique_ptr<SignatureReading> signatureReading() = 0;

    // The device's own lock, waited for kLockWait at most, so that no mount of it by another
    // program slips in while a verb decides and acts. The kernel engine takes it; through udisks
    // none is taken (a lock that holds nothing): udisksd waits for udev to see the device, which
    // that lock holds back.
    virtual Result<DeviceLock> lockDevice(const BlockDevice& device) = 0;

    // Whether a service acts for the engine (udisksd): what it says it did is its word, which the
    // verbs check against the tables, and a word that does not hold is the service's fault.
    virtual bool throughService() const = 0;

    // The directory that the engine mounts volumes in by itself, when there is no /Volumes to say
    // where: /media for udisksd; nothing for the kernel engine, which mounts where it is told.
    virtual std::optional<std::string> ownVolumesDirectory() const = 0;

    // Clears a loop device's auto-clear for the unmount; nothing to do for another device.
    virtual Result<std::unique_ptr<AttachGuard>> keepAttached(const Volume& volume) = 0;
    // Unmounts the volume; EBUSY when something holds it. A call that does not come back within
    // its bound (Failure::stillAtWork) may yet unmount it: the verbs read the tables to know.
    virtual Result<void> unmount(const Volume& volume) = 0;
    // Mounts the file system on `device`, which holds `contents`: the path of the mount. The kernel
    // engine mounts it in `root`, in a directory named after its label, with the type found; udisksd
    // reads the device itself and chooses the place (in the volumes' real root where /Volumes leads
    // to /media), and the verbs check where it went.
    virtual Result<std::string> mount(const BlockDevice& device, const Contents& contents,
                                      const VolumesRoot& root) = 0;
    // Mounts `volume` again after an unmount that left its file system alive elsewhere, at the same
    // place: the kernel engine the same part of the file system, with the same per-mount flags
    // (statvfs's f_flag); udisksd mounts a device one way only, the whole of its file system.
    virtual Result<void> mountAgain(const Volume& volume, unsigned long flags) = 0;
};

// The kernel engine, for root.
std::unique_ptr<Engine> kernelEngine();
// The udisks2 engine, when udisksd answers on the system bus; otherwise why not: serviceAbsent
// where no udisksd is there to answer, the kernel engine's case, or what stops udisksd's answer.
Result<std::unique_ptr<Engine>> udisksEngine();

}  // namespace diskutil
