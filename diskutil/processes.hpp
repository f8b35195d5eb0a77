// The processes of the machine, as /proc shows them to the caller: walking them, their mount
// namespaces, and those that hold a file system.
#pragma once

#include "diskutil/objects.hpp"

#include <sys/types.h>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace diskutil {

// Calls `visit(pid, directory)` for each process listed in /proc other than this one, until it
// answers false.
void forEachProcess(const std::function<bool(pid_t, const std::string&)>& visit);

// The mount namespace of process `pid` ("self" too), as its link names it: "mnt:[4026531841]";
// empty when /proc does not let the caller read it.
std::string mountNamespaceOf(std::string_view pid);

// The command name of the process whose /proc directory is `proc`, whole, as the kernel keeps it
// (at most 15 bytes, any of them but NUL, a line feed included).
std::string commandName(const std::string& proc);

// What the files that hold a volume are on: any of the mounts at or under its mount point, by mount
// id (a nested mount or a btrfs subvolume has a device number of its own), or the volume's own
// device number, which a holder in another mount namespace sees through a mount of its own.
struct HeldMounts {
    std::set<int> ids;
    std::set<dev_t> devices;
};

// Processes other than this one with a working directory, root, executable, open file or mapped
// file on `held`, up to `limit` of them. Their files may lie on a file system that never answers:
// the search is given `within`, and what it found by then is the answer.
std::vector<Holder> findHolders(const HeldMounts& held, std::size_t limit,
                                std::chrono::milliseconds within = std::chrono::seconds(5));

// The device (major, minor) and inode of one line of /proc/<pid>/maps; nothing for an anonymous
// mapping or a line that does not parse.
struct MappedFile {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
};
std::optional<MappedFile> mappedFile(std::string_view mapsLine);

}  // namespace diskutil
