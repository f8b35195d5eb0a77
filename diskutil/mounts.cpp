#include "diskutil/mounts.hpp"

#include "base/descriptor.hpp"
#include "diskutil/bounded.hpp"
#include "diskutil/command.hpp"
#include "diskutil/devices.hpp"
#include "diskutil/fields.hpp"
#include "diskutil/files.hpp"
#include "diskutil/processes.hpp"
#include "text/text.hpp"

#include <fcntl.h>
#include <libmount/libmount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

namespace diskutil {

namespace {

struct TableFree {
    void operator()(libmnt_table* table) const { mnt_unref_table(table); }
};
struct IterFree {
    void operator()(libmnt_iter* iter) const { mnt_free_iter(iter); }
};

std::string text(const char* value) {
    return value ? std::string(value) : std::string();
}

std::optional<int> mountIdAt(int dir, const char* path, int flags) {
    struct statx st {};
    // Nothing to wait for on a network file system, and no automount to set off: only the id.
    flags |= AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;
    if (::statx(dir, path, flags, STATX_MNT_ID, &st) != 0 || (st.stx_mask & STATX_MNT_ID) == 0)
        return std::nullopt;
    return static_cast<int>(st.stx_mnt_id);
}

// The mount id that begins a mountinfo text: its first mount, the root of what it shows.
std::optional<int> firstMountId(const std::string& mountinfo) {
    const Descriptor fd(::open(mountinfo.c_str(), O_RDONLY | O_CLOEXEC));
    char head[32];
    const ssize_t got = fd.get() < 0 ? -1 : ::read(fd.get(), head, sizeof head);
    if (got <= 0) return std::nullopt;
    const std::string_view read(head, static_cast<std::size_t>(got));
    const auto blank = read.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    return wholeNumber<int>(read.substr(0, blank));
}

}  // namespace

Result<MountTable> readMountTable(const std::string& mountinfo) {
    std::unique_ptr<libmnt_table, TableFree> table{mnt_new_table()};
    if (!table) return systemFailure(ENOMEM);
    if (const int error = mnt_table_parse_file(table.get(), mountinfo.c_str()); error != 0)
        return systemFailure(error < 0 ? -error : EIO);
    std::unique_ptr<libmnt_iter, IterFree> iter{mnt_new_iter(MNT_ITER_FORWARD)};
    if (!iter) return systemFailure(ENOMEM);

    MountTable entries;
    libmnt_fs* fs = nullptr;
    while (mnt_table_next_fs(table.get(), iter.get(), &fs) == 0) {
        const std::string optional = text(mnt_fs_get_optional_fields(fs));
        entries.push_back(MountEntry{mnt_fs_get_id(fs), mnt_fs_get_parent_id(fs), text(mnt_fs_get_root(fs)),
                                     text(mnt_fs_get_source(fs)), text(mnt_fs_get_target(fs)),
                                     text(mnt_fs_get_fstype(fs)), mnt_fs_get_devno(fs),
                                     propagationGroup(optional, "shared:"),
                                     propagationGroup(optional, "master:")});
    }
    return entries;
}

int propagationGroup(std::string_view optionalFields, std::string_view tag) {
    for (std::string_view field = nextField(optionalFields); !field.empty();
         field = nextField(optionalFields)) {
        if (!field.starts_with(tag)) continue;
        return wholeNumber<int>(field.substr(tag.size())).value_or(0);
    }
    return 0;
}

bool isAtOrUnder(std::string_view target, std::string_view mountPoint) {
    mountPoint = withoutTrailingSlashes(mountPoint);
    if (!target.starts_with(mountPoint)) return false;
    return target.size() == mountPoint.size() || mountPoint == "/" || target[mountPoint.size()] == '/';
}

std::vector<Namespace> otherNamespaces(const MountTable& own) {
    std::vector<Namespace> found;
    // A namespace is known by its link when /proc lets the caller read it (root, or its own
    // processes), otherwise by its root mount's id, which no other namespace shares. Root reads
    // every link, which costs less than a table's first line. Anyone else may read only its own
    // processes' links, and a link refused costs as much as one read: it reads each first line
    // first, and a link only where that line tells of a root not seen yet.
    std::set<std::string> seen{mountNamespaceOf("self")};
    std::set<int> roots;
    if (!own.empty()) roots.insert(own.front().id);
    const bool linksFirst = ::geteuid() == 0;
    forEachProcess([&](pid_t pid, const std::string& dir) {
        std::optional<int> root;
        if (!linksFirst) {
            root = firstMountId(dir + "/mountinfo");
            if (root && roots.contains(*root)) return true;
        }
        const std::string name = mountNamespaceOf(std::to_string(pid));
        if (!name.empty() && !seen.insert(name).second) return true;
        // Where the link says nothing, the first line's mount id tells a namespace already read,
        // before the whole table is.
        if (name.empty()) {
            if (linksFirst) root = firstMountId(dir + "/mountinfo");
            if (!root || roots.contains(*root)) return true;
        }
        auto table = readMountTable(dir + "/mountinfo");
        if (!table || table->empty() || !roots.insert(table->front().id).second) return true;
        found.push_back(Namespace{pid, commandName(dir), std::move(*table)});
        return true;
    });
    return found;
}

Result<MountTables> readMountTables() {
    auto own = readMountTable();
    if (!own) return own.failure();
    auto others = otherNamespaces(*own);
    return MountTables{std::move(*own), std::move(others)};
}

Result<struct stat> lstatNoWait(const std::string& path) {
    struct statx found {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO, &found) != 0)
        return systemFailure(errno);
    struct stat st {};
    st.st_mode = found.stx_mode;
    st.st_uid = found.stx_uid;
    st.st_ino = found.stx_ino;
    st.st_dev = makedev(found.stx_dev_major, found.stx_dev_minor);
    st.st_rdev = makedev(found.stx_rdev_major, found.stx_rdev_minor);
    return st;
}

SpaceQuestion::SpaceQuestion()
    : child_([](std::string_view path, int out) {
          // The answer as the errno (0 on success) and the structure's bytes.
          struct statvfs space {};
          const int error = ::statvfs(std::string(path).c_str(), &space) == 0 ? 0 : errno;
          std::string said(reinterpret_cast<const char*>(&error), sizeof error);
          said.append(reinterpret_cast<const char*>(&space), sizeof space);
          writeAll(out, said);
      }) {}

Result<struct statvfs> spaceOf(const std::string& path, std::chrono::milliseconds limit) {
    return SpaceQuestion().ask(path, limit);
}

Result<struct statvfs> SpaceQuestion::ask(const std::string& path, std::chrono::milliseconds limit) {
    const Bounded asked = child_.run(path, limit);
    if (!asked.ended) return Failure{Failure::Cause::unanswered, ETIMEDOUT, {}, {}};
    int error = 0;
    struct statvfs space {};
    if (asked.said.size() != sizeof error + sizeof space) return systemFailure(EIO);
    std::memcpy(&error, asked.said.data(), sizeof error);
    if (error != 0) return systemFailure(error);
    std::memcpy(&space, asked.said.data() + sizeof error, sizeof space);
    return space;
}

std::optional<int> mountIdOf(const std::string& path) {
    return mountIdAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
}

std::optional<int> mountIdOf(int fd) {
    return mountIdAt(fd, "", AT_EMPTY_PATH);
}

const MountEntry* mountAt(const MountTable& table, const std::string& path) {
    const auto id = mountIdOf(path);
    if (!id) return nullptr;
    for (const auto& entry : table)
        if (entry.id == *id && entry.target == path) return &entry;
    return nullptr;
}

std::optional<dev_t> blockDeviceOf(const MountEntry& entry) {
    struct stat st {};
    if (major(entry.device) != 0 && ::access(sysfsBlock(entry.device).c_str(), F_OK) == 0)
        return entry.device;
    if (!namesNodeUnderDev(entry.source) || ::stat(entry.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return std::nullopt;
    return st.st_rdev;
}

std::optional<BlockDevice> deviceOfMount(const MountEntry& entry) {
    if (const auto number = blockDeviceOf(entry)) return kernelNode(*number);
    return std::nullopt;
}

const MountEntry* mountOfDevice(const MountTable& table, dev_t number, std::string_view preferred) {
    const MountEntry* found = nullptr;
    for (const auto& entry : table) {
        if (blockDeviceOf(entry) != number) continue;
        if (isAtOrUnder(entry.target, preferred) && entry.target != preferred) return &entry;
        if (!found) found = &entry;
    }
    return found;
}

KeptElsewhere keptElsewhere(const MountTable& table, const std::vector<Namespace>& others,
                            const MountEntry& mount, dev_t device) {
    const auto sameFileSystem = [&](const MountEntry& entry) {
        return entry.device == mount.device || blockDeviceOf(entry) == device;
    };
    // The copies of the file system: in this namespace outside `mount`, then in each other one.
    struct Copy {
        const MountEntry* entry;
        const Namespace* space;  // none in this namespace
    };
    std::vector<Copy> copies;
    for (const auto& entry : table)
        if (entry.id != mount.id && !isAtOrUnder(entry.target, mount.target) && sameFileSystem(entry))
            copies.push_back({&entry, nullptr});
    for (const auto& space : others)
        for (const auto& entry : space.table)
            if (sameFileSystem(entry)) copies.push_back({&entry, &space});

    // The peer groups that the unmount reaches: the mount's own, then, again and again, those of
    // the copies that receive events from a group already reached.
    std::set<int> reached;
    if (mount.peerGroup != 0) reached.insert(mount.peerGroup);
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& copy : copies)
            if (copy.entry->peerGroup != 0 && reached.contains(copy.entry->masterGroup))
                grew = reached.insert(copy.entry->peerGroup).second || grew;
    }
    KeptElsewhere kept;
    for (const auto& copy : copies) {
        if (reached.contains(copy.entry->peerGroup) || reached.contains(copy.entry->masterGroup)) continue;
        if (copy.space && !kept.process) kept.process = Holder{copy.space->pid, copy.space->command};
        if (!copy.space && !kept.target) kept.target = copy.entry->target;
    }
    return kept;
}

bool kernelListsFilesystem(std::string_view procFilesystems, std::string_view type) {
    if (type.empty()) return false;
    for (const std::string_view line : text::split(procFilesystems, '\n')) {
        // "nodev\ttmpfs" or "\text4": the name is the last tab-separated field.
        const auto tab = line.rfind('\t');
        if (line.substr(tab == std::string_view::npos ? 0 : tab + 1) == type) return true;
    }
    return false;
}

bool kernelHasFilesystem(std::string_view type) {
    const auto listed = readFile("/proc/filesystems");
    return listed && kernelListsFilesystem(*listed, type);
}

}  // namespace diskutil
