#include "base/contract.hpp"
#include "base/descriptor.hpp"
#include "diskutil/command.hpp"
#include "diskutil/texts.hpp"
#include "diskutil/verbs.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace diskutil {

namespace {

// Why the volume at `path` is busy: who holds it, when a holder can be found on it or on a mount
// inside it, or else that a volume is mounted inside it.
std::string busyLine(const MountTable& table, const std::string& path) {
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
std::optional<std::string> keptElsewhereLine(const MountTables& tables, const Volume& volume) {
    const KeptElsewhere kept = keptElsewhere(tables.own, tables.others, volume.entry, volume.device.number);
    if (kept.process) return texts::busyElsewhere(kept.process->name, kept.process->pid);
    if (kept.target) return texts::busyMountedAt(*kept.target);
    return std::nullopt;
}

// Whether the file system outlived the unmount: mounted in a table this process reads, or alive
// as its device or the kernel tells.
bool stillAlive(const Volume& volume, const MountTables& tables) {
    for (const auto& entry : tables.own)
        if (blockDeviceOf(entry) == volume.device.number) return true;
    for (const auto& space : tables.others)
        for (const auto& entry : space.table)
            if (blockDeviceOf(entry) == volume.device.number) return true;
    return fileSystemAlive(volume.device);
}

// Why the file system is still alive after the unmount: who holds it (a process with a copy of the
// mount attached nowhere, or one of a namespace born meanwhile), or only that it is mounted elsewhere.
// `top` is the device number of the volume's top directory, which a btrfs subvolume has of its own.
std::string stillAliveLine(const Volume& volume, dev_t top) {
    const auto holders = findHolders(HeldMounts{{}, {volume.entry.device, volume.device.number, top}}, 1);
    if (!holders.empty()) return texts::busyElsewhere(holders.front().name, holders.front().pid);
    if (const auto tables = readMountTables())
        if (const auto line = keptElsewhereLine(*tables, volume)) return *line;
    return std::string(texts::kBusyElsewhere);
}

}  // namespace

int unmount(Engine& engine, std::string_view argument) {
    const auto shown = directVolumePath(argument);
    if (!shown) return fail(texts::notUnderVolumes(argument));
    const auto root = volumesRoot();
    if (!root) return fail(root.failure().error == ENOENT ? texts::volumeNotFound(*shown) : volumesRootLine(root.failure()));
    const std::string name = shown->substr(macos::kVolumesRoot.size() + 1);
    const std::string path = root->pathOf(name);

    struct stat st {};
    if (lstatNoWait(path, st) != 0)
        return fail(errno == ENOENT ? texts::volumeNotFound(*shown) : texts::cannotRead(*shown, errno));
    if (S_ISLNK(st.st_mode)) return fail(texts::symbolicLink(*shown));
    if (!S_ISDIR(st.st_mode)) return fail(texts::notAMountPoint(*shown));
    const dev_t top = st.st_dev;

    // No mount of the disk utility's decides while this unmount runs, nor claims the directory that
    // it is about to remove.
    const auto volumesLock = lockVolumes(*root);
    if (!volumesLock) return fail(volumesLockLine(volumesLock.failure()));

    // The device is locked as mount(8)'s helpers and udev lock it, where the engine takes that lock
    // (engine.hpp), so that no mount of it by another program slips in between the look at the
    // tables and the unmount: what the path shows is read again once the lock is held.
    std::optional<MountTables> tables;
    std::optional<Volume> volume;
    Descriptor lock;
    dev_t locked = 0;
    for (int attempt = 0;; ++attempt) {
        auto read = readMountTables();
        if (!read) return fail(texts::kNoMountTable);
        tables = std::move(*read);
        std::string why;
        volume = diskVolumeAt(tables->own, path, *shown, why);
        if (!volume) return fail(why);
        if (!engine.locksDevices() || (lock.get() >= 0 && volume->device.number == locked)) break;
        // Another volume took its place while this one waited, again and again.
        if (attempt == 3) return fail(texts::kBusyUnknown);
        locked = volume->device.number;
        if (const std::string why = lockDevice(volume->device, lock); !why.empty()) return fail(why);
    }
    const std::string& source = volume->device.node;

    // Mounted elsewhere too, where this unmount does not reach: the file system would live on,
    // written to, its device claimed, while the window says the drive may go.
    if (const auto line = keptElsewhereLine(*tables, *volume)) return fail(*line);
    // The per-mount flags, to mount it again as it was; those of our own mounts when unknown.
    struct statvfs options {};
    if (::statvfs(path.c_str(), &options) != 0) options.f_flag = ST_NOSUID | ST_NODEV;

    // A loop device set to clear itself would go with the mount; the drive must stay attached.
    auto attached = engine.keepAttached(*volume);
    if (!attached) {
        const Failure& why = attached.failure();
        return fail(why.name.empty() ? texts::cannotKeepAttached(source, why.error)
                                     : serviceLine(why));
    }
    if (const auto done = engine.unmount(*volume); !done) {
        const Failure& why = done.failure();
        if (why.error == EBUSY) return fail(busyLine(tables->own, path));
        return fail(why.name.empty() ? texts::unmountFailed(why.error) : serviceLine(why));
    }
    // What no table showed still holds the file system (a namespace made since the look, a copy of
    // the mount attached nowhere): it is mounted here again, as it was, and the unmount fails.
    auto after = readMountTables();
    if (after) {
        // Said done, and yet still there: nothing is reported as success that did not happen.
        const MountEntry* still = mountAt(after->own, path);
        if (still && blockDeviceOf(*still) == volume->device.number) return fail(texts::unmountFailed(EBUSY));
    }
    if (!after || stillAlive(*volume, *after)) {
        if (const auto again = engine.mountAgain(*volume, options.f_flag); !again)
            return fail(texts::mountAgainFailed(again.failure().error));
        return fail(stillAliveLine(*volume, top));
    }
    (*attached)->keep();
    // Only the now-empty directory goes; anything else left there stays.
    ::rmdir(path.c_str());
    say(texts::unmounted(name, source));
    return 0;
}

}  // namespace diskutil
