/*
 * Finds, checks and locks the root where volumes are mounted. volumesRoot takes /Volumes as it is
 * when it is a directory; when it is a root-owned link, it reads the absolute target, reopens that
 * target with links forbidden and checks its owner and mode. makeVolumesRoot creates /Volumes,
 * then runs the same checks. VolumesRoot maps names to paths directly under its real directory and
 * back, and lockVolumes takes the lock on that directory that serialises mounts.
 */
#include "diskutil/volumes_root.hpp"

#include "base/contract.hpp"
#include "diskutil/command.hpp"
#include "diskutil/devices.hpp"
#include "diskutil/mounts.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace diskutil {

std::string VolumesRoot::pathOf(std::string_view name) const {
    std::string path = real;
    path += '/';
    path += name;
    return path;
}

std::optional<std::string> VolumesRoot::nameOf(std::string_view target) const {
    // A name exists only for a target strictly inside real and one level down. With real "/media",
    // "/media/usb" gives "usb", while "/media", "/media/" and "/media/a/b" give none.
    if (!isAtOrUnder(target, real) || target.size() <= real.size() + 1) return std::nullopt;
    const std::string_view name = target.substr(real.size() + 1);
    if (name.find('/') != std::string_view::npos) return std::nullopt;
    return std::string(name);
}

bool isReusableDirectory(uid_t owner, mode_t mode) {
    // The owner must be uid 0 and the group and other write bits must be clear: 0755 passes, while
    // 0775 or a non-root owner fails.
    return owner == 0 && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

Result<VolumesRoot> volumesRoot() {
    const std::string volumes(macos::kVolumesRoot);
    // lstat, so that a link is judged as itself and is not followed.
    const auto found = lstatNoWait(volumes);
    if (!found) return found.failure();
    if (S_ISDIR(found->st_mode)) return VolumesRoot{volumes};
    if (!S_ISLNK(found->st_mode)) return systemFailure(ENOTDIR);
    // A link that root does not own is refused before its target is ever read.
    if (found->st_uid != 0) return systemFailure(EPERM);

    char target[4096];
    const ssize_t size = ::readlink(volumes.c_str(), target, sizeof target - 1);
    // An empty link or a readlink error ends here, so `named` is never empty when front() is read
    // below.
    if (size <= 0) return systemFailure(errno);
    const std::string named(target, static_cast<std::size_t>(size));
    if (named.front() != '/') return systemFailure(EPERM);
    // Opened with no link on the way, so that the path that was checked is the one used.
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const Descriptor dir(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, named.c_str(), &how, sizeof how)));
    // Anything but a directory reached with no link on the way is refused, a missing one too.
    if (dir.get() < 0) return systemFailure(EPERM);
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return systemFailure(errno);
    if (!isReusableDirectory(st.st_uid, st.st_mode)) return systemFailure(EPERM);
    // Trailing slashes are dropped so that pathOf and nameOf join and cut at exactly one slash.
    return VolumesRoot{std::string(withoutTrailingSlashes(named))};
}

Result<VolumesRoot> makeVolumesRoot() {
    const std::string volumes(macos::kVolumesRoot);
    // An existing /Volumes is not an error here. volumesRoot then decides whether what stands
    // there is accepted.
    if (::mkdir(volumes.c_str(), 0755) != 0 && errno != EEXIST) return systemFailure(errno);
    return volumesRoot();
}

Result<Descriptor> lockVolumes(const VolumesRoot& root) {
    // O_NOFOLLOW refuses a final link, so the lock is taken on the directory itself. The lock
    // lasts as long as the returned descriptor.
    Descriptor dir(::open(root.real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return systemFailure(errno);
    if (auto locked = lockWithin(dir.get(), kLockWait); !locked) return locked.failure();
    return dir;
}

}  // namespace diskutil
