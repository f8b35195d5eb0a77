#include "base/contract.hpp"
#include "diskutil/command.hpp"
#include "diskutil/processes.hpp"
#include "diskutil/texts.hpp"
#include "diskutil/verbs.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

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

// The volume that the user names, "/Volumes/<name>", as it stands in the volumes' real root.
struct Target {
    std::string shown;  // as the user gave it
    std::string name;
    VolumesRoot root;
    std::string path;  // its directory, in the volumes' real root
    dev_t top = 0;     // the device number of its top directory, which a btrfs subvolume has of its own
};

Step<Target> targetOf(std::string_view argument) {
    auto shown = directVolumePath(argument);
    if (!shown) return Refusal{texts::notUnderVolumes(argument)};
    auto root = volumesRoot();
    if (!root)
        return Refusal{root.failure().error == ENOENT ? texts::volumeNotFound(*shown)
                                                      : volumesRootLine(root.failure())};
    Target target{*shown, shown->substr(macos::kVolumesRoot.size() + 1), std::move(*root), {}, 0};
    target.path = target.root.pathOf(target.name);

    const auto st = lstatNoWait(target.path);
    if (!st) {
        const int error = st.failure().error;
        return Refusal{error == ENOENT ? texts::volumeNotFound(target.shown)
                                       : texts::cannotRead(target.shown, error)};
    }
    if (S_ISLNK(st->st_mode)) return Refusal{texts::symbolicLink(target.shown)};
    if (!S_ISDIR(st->st_mode)) return Refusal{texts::notAMountPoint(target.shown)};
    target.top = st->st_dev;
    return target;
}

// What this namespace's table shows at the target, and the lock of the device found there.
struct Look {
    MountTable own;
    Volume volume;
    DeviceLock lock;
};

// The device is locked as mount(8)'s helpers and udev lock it, where the engine takes that lock,
// so that no mount of it by another program slips in between the look at the tables and the
// unmount: what the path shows is read again once the lock is held, and the other namespaces'
// tables after this.
Step<Look> lookLocked(Engine& engine, const Target& target) {
    std::optional<DeviceLock> lock;
    dev_t locked = 0;
    for (int attempt = 0;; ++attempt) {
        auto own = readMountTable();
        if (!own) return Refusal{std::string(texts::kNoMountTable)};
        auto volume = diskVolumeAt(*own, target.path, target.shown);
        if (!volume) return volume.failure();
        if (lock && volume->device.number == locked)
            return Look{std::move(*own), std::move(*volume), std::move(*lock)};
        // Another volume took its place while this one waited, again and again.
        if (attempt == 3) return Refusal{std::string(texts::kBusyUnknown)};
        locked = volume->device.number;
        auto taken = engine.lockDevice(volume->device);
        if (!taken) return Refusal{deviceLockLine(volume->device, taken.failure())};
        // A lock that holds nothing keeps nothing still: what was read stands.
        if (!taken->holds()) return Look{std::move(*own), std::move(*volume), std::move(*taken)};
        lock = std::move(*taken);
    }
}

// Why the engine's unmount failed, the volume's directory being `path`.
std::string unmountFailureLine(const Failure& why, const MountTable& table, const std::string& path) {
    if (why.error == EBUSY) return busyLine(table, path);
    return why.ofService() ? serviceLine(why) : texts::unmountFailed(why.error);
}

// How an unmount that took the volume out of the tables ended: the file system is gone, or it is
// still ending (its server has not answered, or it still writes), the unmount going on without us.
enum class Ended { gone, unfinished };

// What the unmount did, read from the tables whatever the engine said: a call that failed or broke
// may have done its work (udisksd ended after it unmounted, before it answered), and one that said
// done may not have. What no table showed may still hold the file system after the unmount (a
// namespace made since the look, a copy of the mount attached nowhere): then it is mounted here
// again, as it was, with the per-mount `flags` it had, and the unmount fails.
Step<Ended> settled(Engine& engine, const Volume& volume, const Result<void>& done, unsigned long flags,
                    const Target& target, const MountTable& before) {
    const auto after = readMountTables();
    if (after) {
        const MountEntry* still = mountAt(after->own, volume.path);
        if (still && blockDeviceOf(*still) == volume.device.number) {
            if (!done) return Refusal{unmountFailureLine(done.failure(), before, target.path)};
            // Said done, and yet still there: nothing is reported as success that did not happen.
            return Refusal{engine.throughService() ? std::string(texts::kServiceDidNotUnmount)
                                                   : texts::unmountFailed(EBUSY)};
        }
        // Gone from the tables. A call that has not come back may still be ending the file system:
        // over only once its device is free.
        if (!done && done.failure().stillAtWork() && claimOf(volume.device) != Claim::free)
            return Ended::unfinished;
        if (!stillAlive(volume, *after)) return Ended::gone;
    } else if (!done) {
        return Refusal{unmountFailureLine(done.failure(), before, target.path)};
    }
    if (const auto again = engine.mountAgain(volume, flags); !again) {
        const Failure& why = again.failure();
        return Refusal{why.ofService() ? texts::mountAgainFailed(serviceLine(why))
                                       : texts::mountAgainFailed(why.error)};
    }
    return Refusal{stillAliveLine(volume, target.top)};
}

}  // namespace

int unmount(Engine& engine, std::string_view argument) {
    const auto target = targetOf(argument);
    if (!target) return fail(target.failure().line);
    // No mount of the disk utility's decides while this unmount runs, nor claims the directory that
    // it is about to remove.
    const auto volumesLock = lockVolumes(target->root);
    if (!volumesLock) return fail(volumesLockLine(volumesLock.failure()));
    const auto look = lookLocked(engine, *target);
    if (!look) return fail(look.failure().line);
    const Volume& volume = look->volume;
    // The child that asks the volume's file system (below) starts while the tables are read.
    SpaceQuestion question;
    const MountTables tables{look->own, otherNamespaces(look->own)};

    // Mounted elsewhere too, where this unmount does not reach: the file system would live on,
    // written to, its device claimed, while the window says the drive may go.
    if (const auto line = keptElsewhereLine(tables, volume)) return fail(*line);
    // The one question asked of the volume's own file system, within kAnswerWait. One that does not
    // answer would keep umount(2) waiting for it without end (fuseblk sends its server DESTROY and
    // waits for the answer, uninterruptibly), and an unmount forced through (MNT_FORCE, which cuts
    // the server off) would lose what the server has not written: nothing is done to it then.
    const auto space = question.ask(target->path);
    if (!space && space.failure().cause == Failure::Cause::unanswered)
        return fail(texts::notAnswering(target->shown));
    // The per-mount flags, to mount it again as it was; those of our own mounts when unknown.
    const unsigned long flags = space ? space->f_flag : ST_NOSUID | ST_NODEV;

    // A loop device set to clear itself would go with the mount; the drive must stay attached.
    auto attached = engine.keepAttached(volume);
    if (!attached) {
        const Failure& why = attached.failure();
        return fail(why.ofService() ? serviceLine(why)
                                    : texts::cannotKeepAttached(volume.device.node, why.error));
    }
    const auto ended = settled(engine, volume, engine.unmount(volume), flags, *target, tables.own);
    if (!ended) return fail(ended.failure().line);
    // Over, or ending on its own: either way the drive stays attached. Only the now-empty directory
    // goes; anything else left there stays.
    (*attached)->keep();
    ::rmdir(target->path.c_str());
    if (*ended == Ended::unfinished) return fail(texts::unmountUnfinished(target->shown));
    say(texts::unmounted(target->name, volume.device.node));
    return 0;
}

}  // namespace diskutil
