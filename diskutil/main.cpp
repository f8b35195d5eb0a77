// The disk utility's Linux stand-in: "info", "unmount" and "mount" over the kernel's mounts, with
// volumes under /Volumes/<label> as macOS has them. Success goes to stdout, failure to stderr;
// the last line of a failure is what the window shows, so it says why, briefly, in French.
#include "base/descriptor.hpp"
#include "diskutil/command.hpp"
#include "diskutil/label.hpp"
#include "diskutil/system.hpp"
#include "diskutil/texts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace diskutil;
namespace fact = texts::fact;

constexpr std::string_view kVolumesDir = "/Volumes";
constexpr unsigned kMaxAttempts = 1000;

void say(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int fail(std::string_view line) {
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    return 1;
}

std::string decimalSize(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
    const std::string exact = std::to_string(bytes) + " " + std::string(fact::kBytes);
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
        value /= 1000.0;
        ++unit;
    }
    if (unit == 0) return exact;
    char rounded[64];
    std::snprintf(rounded, sizeof rounded, "%.1f %s", value, kUnits[unit]);
    return std::string(rounded) + " (" + exact + ")";
}

// One fact of "info", in the layout of the macOS tool: field name and value in two columns.
void sayFact(std::string_view name, std::string_view value) {
    std::string line = "   ";
    line += name;
    line += ':';
    line.append(name.size() + 1 < 27 ? 27 - name.size() - 1 : 1, ' ');
    line += value;
    say(line);
}

std::optional<std::vector<MountEntry>> mountTableOrSay() {
    auto table = readMountTable();
    if (!table) fail(texts::kNoMountTable);
    return table;
}

// A disk's volume: the mount and the device below it.
struct DiskVolume {
    const MountEntry* entry = nullptr;
    BlockDevice device;
};

// The disk's volume mounted at `path`, or nothing and why not. Info describes only such a mount
// and unmount takes down only such a mount, so that what info refuses, unmount refuses too.
std::optional<DiskVolume> diskVolumeAt(const std::vector<MountEntry>& table, const std::string& path,
                                       std::string& why) {
    const MountEntry* entry = mountAt(table, path);
    if (!entry) {
        why = texts::notAMountPoint(path);
        return std::nullopt;
    }
    // Only a mount of a block device can be mounted again from its device node.
    auto device = deviceOfMount(*entry);
    if (!device) {
        why = texts::notADiskVolume(path);
        return std::nullopt;
    }
    if (device->node.find_first_of(" \t\n") != std::string::npos || printable(device->node) != device->node) {
        why = texts::unusableDeviceName(device->node);
        return std::nullopt;
    }
    return DiskVolume{entry, std::move(*device)};
}

int info(std::string_view argument) {
    const std::string path(withoutTrailingSlashes(argument));
    const auto table = mountTableOrSay();
    if (!table) return 1;
    std::string why;
    const auto volume = diskVolumeAt(*table, path, why);
    if (!volume) return fail(why);
    const MountEntry* entry = volume->entry;
    const std::string& node = volume->device.node;

    // Without root the device does not open: nothing is probed, and info says less.
    const Descriptor device(openNode(volume->device));
    const ProbeResult probed = device.get() >= 0 ? probeDevice(device.get()) : ProbeResult{};
    const bool found = probed.outcome == ProbeResult::Outcome::found;

    // The device node comes before any line that carries text from the disk or the mount table.
    sayFact(fact::kDeviceIdentifier, node.substr(node.rfind('/') + 1));
    sayFact(fact::kDeviceNode, node);
    if (found)
        sayFact(fact::kVolumeName,
                probed.probe.label.empty() ? std::string(texts::kUntitled) : printable(probed.probe.label));
    sayFact(fact::kMounted, fact::kYes);
    sayFact(fact::kMountPoint, printable(entry->target));
    sayFact(fact::kFileSystem, printable(entry->fstype));
    if (found && !probed.probe.uuid.empty()) sayFact(fact::kVolumeUuid, printable(probed.probe.uuid));
    if (probed.size > 0) sayFact(fact::kDiskSize, decimalSize(probed.size));
    struct statvfs space {};
    if (::statvfs(path.c_str(), &space) == 0) {
        sayFact(fact::kTotalSpace, decimalSize(std::uint64_t{space.f_blocks} * space.f_frsize));
        sayFact(fact::kFreeSpace, decimalSize(std::uint64_t{space.f_bavail} * space.f_frsize));
        sayFact(fact::kReadOnly, (space.f_flag & ST_RDONLY) != 0 ? fact::kYes : fact::kNo);
    }
    return 0;
}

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

int unmount(std::string_view argument) {
    const auto path = directVolumePath(argument);
    if (!path) return fail(texts::notUnderVolumes(argument));

    struct stat st {};
    if (::lstat(std::string(kVolumesDir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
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
    const std::string name = path->substr(kVolumesDir.size() + 1);
    say(texts::unmounted(name, source));
    return 0;
}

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
        const std::string path = std::string(kVolumesDir) + "/" + name;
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
    // once would both find the volume unmounted and mount it twice. The lock is util-linux's and
    // udev's (flock on the device node) and goes with the descriptor.
    int locked = 0;
    while ((locked = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) return fail(texts::cannotLock(node, errno));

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

    std::string volumesPath(kVolumesDir);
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

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto command = parseCommand(arguments);
    if (!command) return fail(texts::kUsage);
    switch (command->verb) {
        case Verb::help:
            say(texts::kUsage);
            return 0;
        case Verb::info:
            return info(command->operand);
        case Verb::unmount:
        case Verb::mount:
            break;
    }
    if (::geteuid() != 0) return fail(texts::kNeedsRoot);
    return command->verb == Verb::unmount ? unmount(command->operand) : mount(command->operand);
}
