#include "base/contract.hpp"
#include "base/descriptor.hpp"
#include "diskutil/command.hpp"
#include "diskutil/texts.hpp"
#include "diskutil/verbs.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace diskutil {

namespace {

// Why the volume at `path` is busy: who holds it, when a holder can be found on it or on a mount
// inside it, or else that a volume is mounted inside it.
std::string busyLine(const std::vector<MountEntry>& table, const std::string& path) {
    HeldMounts held;
    bool nested = false;
    for (const auto& entry : table) {
        if (!isAtOrUnder(entry.target, path)) continue;
        held.ids.insert(entry.id);
        if (entry.target == path)
            held.devices.insert(entry.device);
        else
            nested = true;
    }
    const auto holders = findHolders(held, 4);
    if (!holders.empty()) return texts::busy(holders.front().name, holders.front().pid, holders.size() > 1);
    return std::string(nested ? texts::kBusyNested : texts::kBusyUnknown);
}

// Why the volume would stay mounted once unmounted here, when the mount tables show it: kept by
// a process of another mount namespace, or mounted at another place of this one.
std::optional<std::string> keptElsewhereLine(const std::vector<MountEntry>& table, const DiskVolume& volume) {
    const KeptElsewhere kept = keptElsewhere(table, *volume.entry, volume.device);
    if (kept.process) return texts::busyElsewhere(kept.process->name, kept.process->pid);
    if (kept.target) return texts::busyMountedAt(*kept.target);
    return std::nullopt;
}

// Why the device is still claimed after the unmount: who holds its file system (a process with a
// copy of the mount attached nowhere, or one of a namespace born meanwhile), or only that it is
// mounted elsewhere.
std::string stillClaimedLine(const DiskVolume& volume) {
    const auto holders = findHolders(HeldMounts{{}, {volume.entry->device, volume.device.number}}, 1);
    if (!holders.empty()) return texts::busyElsewhere(holders.front().name, holders.front().pid);
    if (const auto table = readMountTable())
        if (const auto line = keptElsewhereLine(*table, volume)) return *line;
    return std::string(texts::kBusyElsewhere);
}

}  // namespace

int unmount(std::string_view argument) {
    const auto path = directVolumePath(argument);
    if (!path) return fail(texts::notUnderVolumes(argument));

    struct stat st {};
    if (::lstat(std::string(contract::kVolumesRoot).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(texts::kVolumesNotADirectory);
    if (::lstat(path->c_str(), &st) != 0)
        return fail(errno == ENOENT ? texts::volumeNotFound(*path) : texts::cannotRead(*path, errno));
    if (S_ISLNK(st.st_mode)) return fail(texts::symbolicLink(*path));
    if (!S_ISDIR(st.st_mode)) return fail(texts::notAMountPoint(*path));

    // The device is locked as mount locks it, so that no mount of it slips in between the look at
    // the mount tables and the unmount: what the path shows is read again once the lock is held.
    std::optional<std::vector<MountEntry>> table;
    std::optional<DiskVolume> volume;
    Descriptor lock;
    dev_t locked = 0;
    for (int attempt = 0;; ++attempt) {
        table = mountTableOrSay();
        if (!table) return 1;
        std::string why;
        volume = diskVolumeAt(*table, *path, why);
        if (!volume) return fail(why);
        if (lock.get() >= 0 && volume->device.number == locked) break;
        // Another volume took its place while this one waited, again and again.
        if (attempt == 3) return fail(texts::kBusyUnknown);
        lock.reset(openNode(volume->device));
        if (lock.get() < 0) return fail(texts::cannotRead(volume->device.node, errno));
        locked = volume->device.number;
        if (const int error = lockDevice(lock.get(), kLockWait); error != 0)
            return fail(error == EWOULDBLOCK ? texts::deviceLocked(volume->device.node)
                                             : texts::cannotLock(volume->device.node, error));
    }
    const std::string& source = volume->device.node;

    // Mounted elsewhere too, where this unmount does not reach: the file system would live on,
    // written to, its device claimed, while the window says the drive may go.
    if (const auto line = keptElsewhereLine(*table, *volume)) return fail(*line);
    // The per-mount flags, to mount it again as it was; those of our own mounts when unknown.
    struct statvfs options {};
    if (::statvfs(path->c_str(), &options) != 0) options.f_flag = ST_NOSUID | ST_NODEV;

    // A loop device set to clear itself would go with the mount; the drive must stay attached.
    LoopAutoclear autoclear(volume->device);
    if (autoclear.error() != 0) return fail(texts::cannotKeepAttached(source, autoclear.error()));
    if (::umount2(path->c_str(), UMOUNT_NOFOLLOW) != 0) {
        const int error = errno;
        if (error == EBUSY) return fail(busyLine(*table, *path));
        return fail(texts::unmountFailed(error));
    }
    // What no table showed still holds the file system (a namespace made since the look, a copy of
    // the mount attached nowhere): it is mounted here again, as it was, and the unmount fails.
    if (isClaimed(volume->device)) {
        mountAgain(volume->device, volume->entry->fstype, options.f_flag, *path);
        return fail(stillClaimedLine(*volume));
    }
    autoclear.keep();
    // Only the now-empty directory goes; anything else left there stays.
    ::rmdir(path->c_str());
    const std::string name = path->substr(contract::kVolumesRoot.size() + 1);
    say(texts::unmounted(name, source));
    return 0;
}

}  // namespace diskutil
