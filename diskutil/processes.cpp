#include "diskutil/processes.hpp"

#include "diskutil/bounded.hpp"
#include "diskutil/command.hpp"
#include "diskutil/devices.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <memory>

namespace diskutil {

namespace {

struct DirClose {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Whether what a /proc link leads to lies on `held`. The link is followed, never opened, and no
// file system is asked for fresh attributes.
bool leadsTo(const std::string& link, const HeldMounts& held) {
    struct statx st {};
    if (::statx(AT_FDCWD, link.c_str(), AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, STATX_MNT_ID, &st) != 0)
        return false;
    if ((st.stx_mask & STATX_MNT_ID) != 0 && held.ids.contains(static_cast<int>(st.stx_mnt_id))) return true;
    return held.devices.contains(makedev(st.stx_dev_major, st.stx_dev_minor));
}

bool anyEntryLeadsTo(const std::string& dir, const HeldMounts& held) {
    std::unique_ptr<DIR, DirClose> listing{::opendir(dir.c_str())};
    if (!listing) return false;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (entry->d_name[0] == '.') continue;
        if (leadsTo(dir + "/" + entry->d_name, held)) return true;
    }
    return false;
}

bool holdsByFiles(const std::string& proc, const HeldMounts& held) {
    for (const char* link : {"/cwd", "/root", "/exe"})
        if (leadsTo(proc + link, held)) return true;
    // Mapped files by their links (root may read them), then by the device numbers in maps.
    if (anyEntryLeadsTo(proc + "/fd", held) || anyEntryLeadsTo(proc + "/map_files", held)) return true;

    std::ifstream maps(proc + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto file = mappedFile(line);
        if (file && held.devices.contains(makedev(file->major, file->minor))) return true;
    }
    return false;
}

}  // namespace

void forEachProcess(const std::function<bool(pid_t, const std::string&)>& visit) {
    std::unique_ptr<DIR, DirClose> proc{::opendir("/proc")};
    if (!proc) return;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc.get())) {
        pid_t pid = 0;
        const std::string_view name = entry->d_name;
        const auto [stop, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || stop != name.data() + name.size() || pid == self) continue;
        if (!visit(pid, "/proc/" + std::string(name))) return;
    }
}

std::string mountNamespaceOf(std::string_view pid) {
    char target[64];
    const std::string link = "/proc/" + std::string(pid) + "/ns/mnt";
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
    return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : std::string();
}

std::string commandName(const std::string& proc) {
    // The kernel ends the name with a line feed of its own; one inside it belongs to the name.
    return readAttribute(proc + "/comm");
}

std::vector<Holder> findHolders(const HeldMounts& held, std::size_t limit, std::chrono::milliseconds within) {
    // Each holder as its pid and its name, each ended by a NUL, which a command name never holds.
    const std::string found = boundedRun(
        [&](int out) {
            std::size_t count = 0;
            forEachProcess([&](pid_t pid, const std::string& dir) {
                if (!holdsByFiles(dir, held)) return true;
                const std::string record = std::to_string(pid) + '\0' + commandName(dir) + '\0';
                return writeAll(out, record) && ++count < limit;
            });
        },
        within);
    std::vector<Holder> holders;
    const auto fields = nulFields(found);
    for (std::size_t at = 0; at + 1 < fields.size(); at += 2) {
        Holder holder;
        const std::string& pid = fields[at];
        const auto [stop, error] = std::from_chars(pid.data(), pid.data() + pid.size(), holder.pid);
        if (error != std::errc() || stop != pid.data() + pid.size()) continue;
        holder.name = fields[at + 1];
        holders.push_back(std::move(holder));
    }
    return holders;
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

}  // namespace diskutil
