/*
 * Works on the running system's mounts, block devices and processes. It parses mount tables with
 * libmount, maps a device number to its kernel node through sysfs or libblkid, opens, locks and
 * probes device nodes, and walks /proc for processes that hold a file system or see it from
 * another mount namespace. A device node is used only after lstat or fstat shows a block device
 * with the expected number; otherwise the call fails with ENODEV. keptElsewhere combines this
 * table, the other namespaces' tables and the propagation groups, and LoopAutoclear holds a loop
 * device's autoclear flag off while the object lives.
 */
#include "diskutil/system.hpp"

#include "base/contract.hpp"
#include "diskutil/command.hpp"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <libmount/libmount.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

namespace diskutil {

namespace {

// Deleters that let unique_ptr release libmount tables and iterators, libblkid probes, directory
// streams and malloc'd strings on every return path.
struct TableFree {
    void operator()(libmnt_table* table) const { mnt_unref_table(table); }
};
struct IterFree {
    void operator()(libmnt_iter* iter) const { mnt_free_iter(iter); }
};
struct ProbeFree {
    void operator()(blkid_struct_probe* probe) const { blkid_free_probe(probe); }
};
struct DirClose {
    void operator()(DIR* dir) const { closedir(dir); }
};
struct Free {
    void operator()(char* text) const { std::free(text); }
};

// Turns the null that the C libraries return for an absent value into an empty string.
std::string text(const char* value) {
    return value ? std::string(value) : std::string();
}

std::string probeValue(blkid_probe probe, const char* name) {
    const char* data = nullptr;
    if (blkid_probe_lookup_value(probe, name, &data, nullptr) != 0) return {};
    return text(data);
}

// The mount id is returned only when statx succeeds and sets STATX_MNT_ID in its mask, so an
// unfilled zero field is never taken for an id.
std::optional<int> mountIdAt(int dir, const char* path, int flags) {
    struct statx st {};
    // Nothing to wait for on a network file system, and no automount to set off: only the id.
    flags |= AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;
    if (::statx(dir, path, flags, STATX_MNT_ID, &st) != 0 || (st.stx_mask & STATX_MNT_ID) == 0)
        return std::nullopt;
    return static_cast<int>(st.stx_mnt_id);
}

// Whether what a /proc link leads to lies on `held`; the link is followed, never opened.
bool leadsTo(const std::string& link, const HeldMounts& held) {
    struct statx st {};
    if (::statx(AT_FDCWD, link.c_str(), AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, STATX_MNT_ID, &st) != 0)
        return false;
    // The mount id catches nested mounts and subvolumes with device numbers of their own; the
    // device number catches a mount of the same volume whose id differs.
    if ((st.stx_mask & STATX_MNT_ID) != 0 && held.ids.contains(static_cast<int>(st.stx_mnt_id))) return true;
    return held.devices.contains(makedev(st.stx_dev_major, st.stx_dev_minor));
}

bool anyEntryLeadsTo(const std::string& dir, const HeldMounts& held) {
    std::unique_ptr<DIR, DirClose> listing{::opendir(dir.c_str())};
    if (!listing) return false;
    while (const dirent* entry = ::readdir(listing.get())) {
        // Skips "." and "..", which name the listing itself and its parent rather than a file of
        // the process.
        if (entry->d_name[0] == '.') continue;
        if (leadsTo(dir + "/" + entry->d_name, held)) return true;
    }
    return false;
}

// Cheapest checks first: three links, then every open descriptor and mapped-file link, and only
// then the whole maps file, line by line.
bool holdsByFiles(const std::string& proc, const HeldMounts& held) {
    for (const char* link : {"/cwd", "/root", "/exe"})
        if (leadsTo(proc + link, held)) return true;
    // Mapped files by their links (root may read them), then by the device numbers in maps.
    if (anyEntryLeadsTo(proc + "/fd", held) || anyEntryLeadsTo(proc + "/map_files", held)) return true;

    // When maps cannot be opened, getline fails at once and the process counts as not holding.
    std::ifstream maps(proc + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto file = mappedFile(line);
        if (file && held.devices.contains(makedev(file->major, file->minor))) return true;
    }
    return false;
}

// getline stops at the first line feed, dropping the kernel's trailing one; an unreadable comm
// gives an empty name.
std::string commandName(const std::string& proc) {
    std::ifstream comm(proc + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The block device that a mount's source names, when it names one.
std::optional<dev_t> sourceDevice(const MountEntry& entry) {
    struct stat st {};
    // Only an absolute source is looked at; stat follows a link under /dev to its node, and
    // anything but a block device, such as "tmpfs", gives nothing.
    if (!entry.source.starts_with('/') || ::stat(entry.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return std::nullopt;
    return st.st_rdev;
}

// Of the mounts that `matches`, the first under the volumes' root, else the first of all.
template <typename Match>
const MountEntry* preferredMount(const std::vector<MountEntry>& table, Match matches) {
    // A match strictly under the volumes' root is returned at once; the root itself does not
    // count. Otherwise the first match in table order is kept, so matches at "/mnt/x" and then
    // under the root give the latter.
    const MountEntry* found = nullptr;
    for (const auto& entry : table) {
        if (!matches(entry)) continue;
        if (isAtOrUnder(entry.target, contract::kVolumesRoot) && entry.target != contract::kVolumesRoot)
            return &entry;
        if (!found) found = &entry;
    }
    return found;
}

// What a loop device serves: its file, by device and inode, from an offset.
struct LoopBacking {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t offset = 0;
    bool operator==(const LoopBacking&) const = default;
};

std::optional<LoopBacking> loopBacking(int fd, dev_t number) {
    loop_info64 info{};
    // Only a device with the loop major is asked, so no other driver receives LOOP_GET_STATUS64.
    if (major(number) != LOOP_MAJOR || ::ioctl(fd, LOOP_GET_STATUS64, &info) != 0) return std::nullopt;
    return LoopBacking{static_cast<dev_t>(info.lo_device), static_cast<ino_t>(info.lo_inode), info.lo_offset};
}

// The mount namespace of process `pid` ("self" too), as its link names it: "mnt:[4026531841]".
std::string mountNamespaceOf(std::string_view pid) {
    char target[64];
    const std::string link = "/proc/" + std::string(pid) + "/ns/mnt";
    // readlink ends the text with no NUL, so its returned length bounds the string; a failure
    // returns -1 and gives an empty name.
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
    return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : std::string();
}

// Calls `visit(pid, directory)` for each process listed in /proc other than this one, until it
// answers false.
template <typename Visit>
void forEachProcess(Visit visit) {
    // When /proc cannot be opened no process is visited.
    std::unique_ptr<DIR, DirClose> proc{::opendir("/proc")};
    if (!proc) return;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc.get())) {
        pid_t pid = 0;
        const std::string_view name = entry->d_name;
        const auto [stop, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name must parse: "self" fails, and "12abc" stops short of its end, so both are
        // skipped.
        if (error != std::errc() || stop != name.data() + name.size() || pid == self) continue;
        if (!visit(pid, "/proc/" + std::string(name))) return;
    }
}

}  // namespace

// libmount parses the file and a forward iterator keeps mount order; a table that fails to parse
// gives nothing rather than part of a table.
std::optional<std::vector<MountEntry>> readMountTable(const std::string& mountinfo) {
    std::unique_ptr<libmnt_table, TableFree> table{mnt_new_table()};
    if (!table || mnt_table_parse_file(table.get(), mountinfo.c_str()) != 0) return std::nullopt;
    std::unique_ptr<libmnt_iter, IterFree> iter{mnt_new_iter(MNT_ITER_FORWARD)};
    if (!iter) return std::nullopt;

    std::vector<MountEntry> entries;
    libmnt_fs* fs = nullptr;
    while (mnt_table_next_fs(table.get(), iter.get(), &fs) == 0) {
        const std::string optional = text(mnt_fs_get_optional_fields(fs));
        entries.push_back(MountEntry{mnt_fs_get_id(fs), text(mnt_fs_get_source(fs)),
                                     text(mnt_fs_get_target(fs)), text(mnt_fs_get_fstype(fs)),
                                     mnt_fs_get_devno(fs), propagationGroup(optional, "shared:"),
                                     propagationGroup(optional, "master:")});
    }
    return entries;
}

std::optional<int> mountIdOf(const std::string& path) {
    // AT_SYMLINK_NOFOLLOW makes a link report the mount it lies on, not that of its target.
    return mountIdAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
}

std::optional<int> mountIdOf(int fd) {
    // AT_EMPTY_PATH with an empty path asks about the open file itself.
    return mountIdAt(fd, "", AT_EMPTY_PATH);
}

// The id statx gives for `path` is the topmost mount's there; requiring the target too rejects a
// path that only lies inside a mount, and a hidden mount with the same target has another id.
const MountEntry* mountAt(const std::vector<MountEntry>& table, const std::string& path) {
    const auto id = mountIdOf(path);
    if (!id) return nullptr;
    for (const auto& entry : table)
        if (entry.id == *id && entry.target == path) return &entry;
    return nullptr;
}

std::optional<std::string> mountOfDevice(const std::vector<MountEntry>& table, dev_t rdev) {
    const MountEntry* found = preferredMount(table, [rdev](const MountEntry& entry) {
        // File systems such as btrfs report a device number of their own: ask the source.
        return entry.device == rdev || sourceDevice(entry) == rdev;
    });
    if (!found) return std::nullopt;
    return found->target;
}

// Example: number 7:0 reads /sys/dev/block/7:0/uevent; its DEVNAME gives the node under /dev, and
// libblkid is asked only when none is listed.
std::optional<BlockDevice> kernelNode(dev_t number) {
    if (major(number) == 0) return std::nullopt;  // an anonymous number: no device below
    const std::string numbers = std::to_string(major(number)) + ":" + std::to_string(minor(number));
    std::ifstream uevent("/sys/dev/block/" + numbers + "/uevent");
    const std::string listed{std::istreambuf_iterator<char>(uevent), std::istreambuf_iterator<char>()};
    std::string node;
    if (const auto name = ueventDevName(listed)) {
        node = "/dev/" + *name;
    } else if (const std::unique_ptr<char, Free> found{blkid_devno_to_devname(number)}) {
        node = found.get();  // without sysfs, libblkid looks through /dev
    }
    struct stat st {};
    // lstat, so a link standing at the node's name is refused, and the number must match, so a
    // node that now names another device is refused.
    if (node.empty() || ::lstat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != number)
        return std::nullopt;
    return BlockDevice{number, node};
}

// Returns -1 with errno set: the open's own error, or ENODEV when the opened file is not the
// expected block device.
int openNode(const BlockDevice& device, int flags) {
    // O_NONBLOCK, as libblkid opens: a drive without its medium still opens and says so.
    const int fd = ::open(device.node.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | flags);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != device.number) {
        ::close(fd);
        errno = ENODEV;
        return -1;
    }
    return fd;
}

namespace {

// Set only by the SIGALRM handler; volatile sig_atomic_t lets the wait loop see its write.
volatile sig_atomic_t lockWaitOver = 0;

void endLockWait(int) {
    lockWaitOver = 1;
}

}  // namespace

// Returns 0 or an errno value, EWOULDBLOCK when `limit` passed; the non-blocking try first costs
// no timer when the lock is free.
int lockDevice(int fd, std::chrono::milliseconds limit) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return errno;
    // The wait is flock's own, so that it shows as one in /proc/locks and is served in turn; a
    // timer without SA_RESTART ends it. The timer goes on ticking after the limit, so that an
    // expiry that falls just before flock blocks is followed by another that interrupts it.
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = endLockWait;
    sigemptyset(&action.sa_mask);
    // The previous action is saved and put back at the end, whatever the outcome.
    if (::sigaction(SIGALRM, &action, &previous) != 0) return errno;
    // Reset before the timer is armed, so an earlier wait's expiry cannot end this one at once.
    lockWaitOver = 0;
    const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    itimerval timer{};
    // Example: a limit of 2500 ms is 2500000 µs, giving a first expiry of 2 s and 500000 µs.
    timer.it_value = {static_cast<time_t>(micro / 1000000), static_cast<suseconds_t>(micro % 1000000)};
    timer.it_interval = {0, 100000};
    int result = 0;
    if (::setitimer(ITIMER_REAL, &timer, nullptr) != 0) {
        result = errno;
    } else {
        // An EINTR before the limit, from another signal, only restarts the wait; once the handler
        // has run, the wait ends as EWOULDBLOCK.
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                result = errno;
                break;
            }
            if (lockWaitOver) {
                result = EWOULDBLOCK;
                break;
            }
        }
        // Stopped before the old action returns: a further tick under SIGALRM's default action
        // would end the process.
        const itimerval stop{};
        ::setitimer(ITIMER_REAL, &stop, nullptr);
    }
    ::sigaction(SIGALRM, &previous, nullptr);
    return result;
}

// On success `fd` holds the kernel's node open and the device is returned; otherwise `error` holds
// the errno value, ENOTBLK for something other than a block device and ENODEV when no kernel node
// matches its number.
std::optional<BlockDevice> openBlockDevice(const std::string& path, Descriptor& fd, int& error) {
    // O_PATH opens no device, so naming a tape or a terminal here has no effect on it.
    const Descriptor named(::open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat st {};
    if (named.get() < 0 || ::fstat(named.get(), &st) != 0) {
        error = errno;
        return std::nullopt;
    }
    if (!S_ISBLK(st.st_mode)) {
        error = ENOTBLK;
        return std::nullopt;
    }
    auto device = kernelNode(st.st_rdev);
    if (!device) {
        error = ENODEV;
        return std::nullopt;
    }
    // The kernel's node is opened, not `path`, and openNode checks the number again against the
    // one fstat gave.
    fd.reset(openNode(*device));
    if (fd.get() < 0) {
        error = errno;
        return std::nullopt;
    }
    return device;
}

std::optional<BlockDevice> deviceOfMount(const MountEntry& entry) {
    // A number of the mount's own, major 0 for btrfs, gives no node, and the source is asked
    // instead.
    if (auto device = kernelNode(entry.device)) return device;
    if (const auto number = sourceDevice(entry)) return kernelNode(*number);
    return std::nullopt;
}

ProbeResult probeDevice(int fd) {
    ProbeResult result;
    std::unique_ptr<blkid_struct_probe, ProbeFree> probe{blkid_new_probe()};
    if (!probe) {
        result.error = ENOMEM;
        return result;
    }
    errno = 0;
    if (blkid_probe_set_device(probe.get(), fd, 0, 0) != 0) {
        result.error = errno != 0 ? errno : EIO;
        return result;
    }
    const blkid_loff_t size = blkid_probe_get_size(probe.get());
    // A size libblkid cannot read stays 0.
    if (size > 0) result.size = static_cast<std::uint64_t>(size);

    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(
        probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_UUID | BLKID_SUBLKS_USAGE);
    switch (blkid_do_safeprobe(probe.get())) {
        case 0:
            result.outcome = ProbeResult::Outcome::found;
            break;
        case 1:
            result.outcome = ProbeResult::Outcome::nothing;
            return result;
        case -2:
            result.outcome = ProbeResult::Outcome::ambivalent;
            return result;
        default:
            result.error = errno;
            return result;
    }
    // The values are read only when exactly one signature was found.
    result.probe.type = probeValue(probe.get(), "TYPE");
    result.probe.label = probeValue(probe.get(), "LABEL");
    result.probe.uuid = probeValue(probe.get(), "UUID");
    result.probe.usage = probeValue(probe.get(), "USAGE");
    return result;
}

// Finds a mount of the same file system reached through another block device: a loop device over
// the same file at the same offset, or a device whose probe shows the same UUID.
std::optional<OtherNode> mountThroughAnotherNode(const std::vector<MountEntry>& table,
                                                 const BlockDevice& device, int fd, const Probe& probe) {
    const auto backing = loopBacking(fd, device.number);
    // Each other device is looked at once, however many mounts it has.
    std::map<dev_t, bool> alike;
    const auto sameFileSystem = [&](const BlockDevice& other) {
        // The entry is added as false before the device is opened, so a device that fails to open
        // is not tried again.
        const auto [known, added] = alike.try_emplace(other.number, false);
        if (!added) return known->second;
        const Descriptor otherFd(openNode(other));
        if (otherFd.get() < 0) return false;
        // Compared only when this device is a loop device; device, inode and offset must all be
        // equal, so the same file at another offset does not match.
        bool same = backing && loopBacking(otherFd.get(), other.number) == backing;
        // Only a known UUID is compared, since an empty one would match every device without one.
        if (!same && !probe.uuid.empty()) {
            const ProbeResult probed = probeDevice(otherFd.get());
            same = probed.outcome == ProbeResult::Outcome::found && probed.probe.uuid == probe.uuid;
        }
        return known->second = same;
    };
    const MountEntry* found = preferredMount(table, [&](const MountEntry& entry) {
        const auto below = deviceOfMount(entry);
        // Mounts through this very node are excluded: only another node counts.
        return below && below->number != device.number && sameFileSystem(*below);
    });
    if (!found) return std::nullopt;
    const auto below = deviceOfMount(*found);
    // When the mount's device can no longer be found, its source text stands in as the node.
    return OtherNode{below ? below->node : found->source, found->target};
}

std::vector<Holder> findHolders(const HeldMounts& held, std::size_t limit) {
    std::vector<Holder> holders;
    forEachProcess([&](pid_t pid, const std::string& dir) {
        if (holdsByFiles(dir, held)) holders.push_back(Holder{pid, commandName(dir)});
        // The walk stops as soon as `limit` holders are found.
        return holders.size() < limit;
    });
    return holders;
}

KeptElsewhere keptElsewhere(const std::vector<MountEntry>& table, const MountEntry& mount,
                            const BlockDevice& device) {
    const auto sameFileSystem = [&](const MountEntry& entry) {
        // A copy is the same file system by the mount's own number, or by a source that names the
        // device.
        return entry.device == mount.device || sourceDevice(entry) == device.number;
    };
    // The copies of the file system: in this namespace outside `mount`, then in each other one.
    struct Copy {
        MountEntry entry;
        std::optional<Holder> process;  // none in this namespace
    };
    std::vector<Copy> copies;
    for (const auto& entry : table)
        if (entry.id != mount.id && !isAtOrUnder(entry.target, mount.target) && sameFileSystem(entry))
            copies.push_back({entry, std::nullopt});
    // Seeded with this process's namespace so it is skipped; each other namespace is read once,
    // through the first process found in it, and an unreadable one is skipped.
    std::set<std::string> namespaces{mountNamespaceOf("self")};
    forEachProcess([&](pid_t pid, const std::string& dir) {
        const std::string name = mountNamespaceOf(std::to_string(pid));
        if (name.empty() || !namespaces.insert(name).second) return true;
        // A namespace whose table cannot be read adds no copies.
        if (const auto theirs = readMountTable(dir + "/mountinfo"))
            for (const auto& entry : *theirs)
                if (sameFileSystem(entry)) copies.push_back({entry, Holder{pid, commandName(dir)}});
        return true;
    });

    // The peer groups that the unmount reaches: the mount's own, then, again and again, those of
    // the copies that receive events from a group already reached.
    std::set<int> reached;
    // Group 0 means not shared and is never added, so a copy with no master group is never taken
    // as reached.
    if (mount.peerGroup != 0) reached.insert(mount.peerGroup);
    // Repeated until no group is added. Example: the mount is shared:5; a copy shared:7 master:5
    // adds 7, and a copy master:7 is then reached too.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& copy : copies)
            if (copy.entry.peerGroup != 0 && reached.contains(copy.entry.masterGroup))
                grew = reached.insert(copy.entry.peerGroup).second || grew;
    }
    KeptElsewhere kept;
    for (const auto& copy : copies) {
        // Copies in a reached peer group, or receiving from one, go with the unmount and do not
        // count.
        if (reached.contains(copy.entry.peerGroup) || reached.contains(copy.entry.masterGroup)) continue;
        // Only the first copy of each kind is reported: a process from another namespace, a target
        // from this one.
        if (copy.process && !kept.process) kept.process = copy.process;
        if (!copy.process && !kept.target) kept.target = copy.entry.target;
    }
    return kept;
}

bool isClaimed(const BlockDevice& device) {
    const Descriptor fd(openNode(device, O_EXCL));
    // O_EXCL on a block device fails with EBUSY while it is mounted or held exclusively; any other
    // failure counts as not claimed.
    return fd.get() < 0 && errno == EBUSY;
}

int mountAgain(const BlockDevice& device, const std::string& type, unsigned long options,
               const std::string& path) {
    // Maps each statvfs ST_* bit to the matching mount MS_* flag; bits without a pair are dropped.
    static constexpr std::pair<unsigned long, unsigned long> kFlags[] = {
        {ST_RDONLY, MS_RDONLY},   {ST_NOSUID, MS_NOSUID},           {ST_NODEV, MS_NODEV},
        {ST_NOEXEC, MS_NOEXEC},   {ST_SYNCHRONOUS, MS_SYNCHRONOUS}, {ST_MANDLOCK, MS_MANDLOCK},
        {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME},   {ST_RELATIME, MS_RELATIME},
    };
    unsigned long flags = 0;
    for (const auto& [said, meant] : kFlags)
        if ((options & said) != 0) flags |= meant;
    // Through a descriptor of the directory itself, never through a link put in its place.
    const Descriptor directory(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (directory.get() < 0) return errno;
    // Mounting on /proc/self/fd/N reaches the directory just opened, not whatever now stands at
    // `path`; 0 or the errno value is returned.
    const std::string at = "/proc/self/fd/" + std::to_string(directory.get());
    return ::mount(device.node.c_str(), at.c_str(), type.c_str(), flags, nullptr) == 0 ? 0 : errno;
}

// Does something only for a loop device; clears its autoclear flag so that the device is not
// detached when its last user closes it, keeping the descriptor open. cleared_ is set only when
// the flag was set and clearing succeeded; error_ holds the errno of a failed step.
LoopAutoclear::LoopAutoclear(const BlockDevice& device) {
    if (major(device.number) != LOOP_MAJOR) return;
    fd_.reset(openNode(device));
    loop_info64 info{};
    if (fd_.get() < 0 || ::ioctl(fd_.get(), LOOP_GET_STATUS64, &info) != 0) {
        error_ = errno;
        return;
    }
    if ((info.lo_flags & LO_FLAGS_AUTOCLEAR) == 0) return;
    info.lo_flags &= ~LO_FLAGS_AUTOCLEAR;
    if (::ioctl(fd_.get(), LOOP_SET_STATUS64, &info) != 0) {
        error_ = errno;
        return;
    }
    cleared_ = true;
}

// Sets the flag again only when the constructor cleared it; the status is read again so other
// flags stay as they are now, and a failure is ignored.
LoopAutoclear::~LoopAutoclear() {
    if (!cleared_) return;
    loop_info64 info{};
    if (::ioctl(fd_.get(), LOOP_GET_STATUS64, &info) != 0) return;
    info.lo_flags |= LO_FLAGS_AUTOCLEAR;
    ::ioctl(fd_.get(), LOOP_SET_STATUS64, &info);
}

}  // namespace diskutil
