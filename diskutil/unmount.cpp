#include "base/contract.hpp"
#include "diskutil/command.hpp"
#include "diskutil/texts.hpp"
#include "diskutil/verbs.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

    const auto table = mountTableOrSay();
    if (!table) return 1;
    if (!S_ISDIR(st.st_mode)) return fail(texts::notAMountPoint(*path));
    std::string why;
    const auto volume = diskVolumeAt(*table, *path, why);
    if (!volume) return fail(why);
    const std::string& source = volume->device.node;

    // A loop device set to clear itself would go with the mount; the drive must stay attached.
    LoopAutoclear autoclear(volume->device);
    if (autoclear.error() != 0) return fail(texts::cannotKeepAttached(source, autoclear.error()));
    if (::umount2(path->c_str(), UMOUNT_NOFOLLOW) != 0) {
        const int error = errno;
        if (error == EBUSY) return fail(busyLine(*table, *path));
        return fail(texts::unmountFailed(error));
    }
    autoclear.keep();
    // Only the now-empty directory goes; anything else left there stays.
    ::rmdir(path->c_str());
    const std::string name = path->substr(contract::kVolumesRoot.size() + 1);
    say(texts::unmounted(name, source));
    return 0;
}

}  // namespace diskutil
