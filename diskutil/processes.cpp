#include "diskutil/processes.hpp"

#include "diskutil/bounded.hpp"
#include "diskutil/fields.hpp"
#include "diskutil/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace diskutil {

namespace {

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
    bool leads = false;
    forEachEntry(dir, [&](std::string_view name) {
        leads = !name.starts_with('.') && leadsTo(dir + "/" + std::string(name), held);
        return !leads;
    });
    return leads;
}

bool holdsByFiles(const std::string& proc, const HeldMounts& held) {
    for (const char* link : {"/cwd", "/root", "/exe"})
        if (leadsTo(proc + link, held)) return true;
    // Mapped files by their links (root may read them), then by the device numbers in maps.
    if (anyEntryLeadsTo(proc + "/fd", held) || anyEntryLeadsTo(proc + "/map_files", held)) return true;

    const auto maps = readFile(proc + "/maps");
    if (!maps) return false;
    for (std::string_view rest = *maps; !rest.empty();) {
        const auto end = rest.find('\n');
        const auto file = mappedFile(rest.substr(0, end));
        if (file && held.devices.contains(makedev(file->major, file->minor))) return true;
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return false;
}

}  // namespace

void forEachProcess(const std::function<bool(pid_t, const std::string&)>& visit) {
    const pid_t self = ::getpid();
    forEachEntry("/proc", [&](std::string_view name) {
        const auto pid = wholeNumber<pid_t>(name);
        return !pid || *pid == self || visit(*pid, "/proc/" + std::string(name));
    });
}

std::string mountNamespaceOf(std::string_view pid) {
    char target[64];
    const std::string link = "/proc/" + std::string(pid) + "/ns/mnt";
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
    return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : std::string();
}

std::string commandName(const std::string& proc) {
    auto name = readFile(proc + "/comm");
    if (!name) return {};
    // The kernel ends the name with a line feed of its own; one inside it belongs to the name.
    if (name->ends_with('\n')) name->pop_back();
    return std::move(*name);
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
        if (const auto pid = wholeNumber<pid_t>(fields[at])) holders.push_back(Holder{*pid, fields[at + 1]});
    }
    return holders;
}

std::optional<MappedFile> mappedFile(std::string_view line) {
    // address perms offset major:minor inode [path]
    nextField(line);
    nextField(line);
    nextField(line);
    const std::string_view device = nextField(line);
    const std::string_view inodeField = nextField(line);
    const auto colon = device.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto major = wholeNumber<unsigned>(device.substr(0, colon), 16);
    const auto minor = wholeNumber<unsigned>(device.substr(colon + 1), 16);
    const auto inode = wholeNumber<unsigned long long>(inodeField);
    if (!major || !minor || !inode || *inode == 0) return std::nullopt;
    return MappedFile{*major, *minor, *inode};
}

}  // namespace diskutil
