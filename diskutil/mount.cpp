#include "base/contract.hpp"
#include "base/descriptor.hpp"
#include "diskutil/command.hpp"
#include "diskutil/label.hpp"
#include "diskutil/texts.hpp"
#include "diskutil/verbs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace diskutil {

namespace {

// How many numbered names a new volume's directory may try before giving up.
constexpr unsigned kMaxAttempts = 1000;

bool isEmptyDirectory(int directory) {
    // fdopendir takes the descriptor it is given: a fresh one, so `directory` stays open.
    const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName = entry->d_name;
        if (entryName != "." && entryName != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// The directory a new mount goes on, held open so that the mount lands on what was checked: made
// for it, or one that stands empty and unused and that nobody but root can have laid out.
struct MountDirectory {
    std::string name;
    bool made = false;
    Descriptor fd;
};

bool claimDirectory(int volumes, const struct stat& volumesStat, std::string_view base,
                    MountDirectory& claimed, std::string& why) {
    for (unsigned attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const std::string name = numberedName(base, attempt);
        const std::string path = contract::mountPath(name);
        const bool made = ::mkdirat(volumes, name.c_str(), 0755) == 0;
        if (!made && errno != EEXIST) {
            why = texts::cannotCreate(path, errno);
            return false;
        }
        Descriptor fd(::openat(volumes, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
            // A file, a symbolic link, or gone meanwhile: that name is taken.
            if (errno == ENOTDIR || errno == ELOOP || errno == ENOENT) continue;
            why = texts::cannotRead(path, errno);
            return false;
        }
        const bool mountPoint = st.st_dev != volumesStat.st_dev || mountIdOf(fd.get()) != mountIdOf(volumes);
        if (mountPoint || !isReusableDirectory(st.st_uid, st.st_mode) ||
            (!made && !isEmptyDirectory(fd.get())))
            continue;
        claimed.name = name;
        claimed.made = made;
        claimed.fd.reset(fd.release());
        return true;
    }
    why = texts::kTooManyNames;
    return false;
}

}  // namespace

int mount(const std::string& argument) {
    // The device is resolved once, here; probing, mounting and what is said use that device.
    Descriptor fd;
    int error = 0;
    const auto device = openBlockDevice(argument, fd, error);
    if (!device) {
        if (error == ENOENT) return fail(texts::deviceNotFound(argument));
        if (error == ENOTBLK) return fail(texts::notADisk(argument));
        return fail(texts::cannotRead(argument, error));
    }
    const std::string& node = device->node;
    // One run at a time per device, from the look at the mount table to the mount: two runs at
    // once would both find the volume unmounted and mount it twice. Whoever holds the lock for
    // long (root, or the group disk) keeps the window's reconnect waiting only that long.
    if (const int error = lockDevice(fd.get(), kLockWait); error != 0)
        return fail(error == EWOULDBLOCK ? texts::deviceLocked(node) : texts::cannotLock(node, error));

    const auto table = mountTableOrSay();
    if (!table) return 1;
    if (const auto where = mountOfDevice(*table, device->number)) {
        say(texts::alreadyMounted(*where));
        return 0;
    }

    const ProbeResult probed = probeDevice(fd.get());
    switch (probed.outcome) {
        case ProbeResult::Outcome::found:
            break;
        case ProbeResult::Outcome::nothing:
            if (probed.size == 0) return fail(texts::noMedium(node));
            return fail(texts::noFileSystem(node));
        case ProbeResult::Outcome::ambivalent:
            return fail(texts::ambivalent(node));
        case ProbeResult::Outcome::failed:
            return fail(texts::cannotRead(node, probed.error));
    }
    const std::string& type = probed.probe.type;
    if (probed.probe.usage != "filesystem") return fail(texts::notMountable(type));
    if (const auto other = mountThroughAnotherNode(*table, *device, fd.get(), probed.probe))
        return fail(texts::mountedThroughAnother(other->node, other->target));

    std::string volumesPath(contract::kVolumesRoot);
    if (::mkdir(volumesPath.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(texts::cannotCreate(volumesPath, errno));
    // Everything below goes through this descriptor, so a symbolic link put in place of /Volumes
    // or of the volume's directory can never lead the mount elsewhere.
    const Descriptor volumes(::open(volumesPath.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat volumesStat {};
    if (volumes.get() < 0 || ::fstat(volumes.get(), &volumesStat) != 0)
        return fail(texts::kVolumesNotADirectory);

    std::string why;
    MountDirectory directory;
    if (!claimDirectory(volumes.get(), volumesStat, volumeDirName(probed.probe.label), directory, why))
        return fail(why);
    const std::string at = "/proc/self/fd/" + std::to_string(directory.fd.get());

    int refused = 0;
    if (::mount(node.c_str(), at.c_str(), type.c_str(), MS_NOSUID | MS_NODEV, nullptr) != 0) {
        refused = errno;
        // A write-protected disk is still worth reading, as mount(8) does it.
        if ((refused == EROFS || refused == EACCES) &&
            ::mount(node.c_str(), at.c_str(), type.c_str(), MS_NOSUID | MS_NODEV | MS_RDONLY, nullptr) == 0)
            refused = 0;
    }
    if (refused != 0) {
        if (directory.made) ::unlinkat(volumes.get(), directory.name.c_str(), AT_REMOVEDIR);
        std::ifstream filesystems("/proc/filesystems");
        const std::string listed{std::istreambuf_iterator<char>(filesystems),
                                 std::istreambuf_iterator<char>()};
        if (refused == ENODEV || !kernelListsFilesystem(listed, type)) return fail(texts::unsupported(type));
        if (refused == EINVAL || refused == EUCLEAN || refused == EBADMSG) return fail(texts::damaged(type));
        return fail(texts::mountFailed(refused));
    }
    say(texts::mounted(directory.name));
    return 0;
}

}  // namespace diskutil
