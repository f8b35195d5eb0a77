// The processes of the machine, as /proc shows them to the caller: walking them, their mount
// namespaces, and those that hold a file system.
#pragma once

#include "diskutil/mounts.hpp"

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

struct Holder {
    pid_t pid = 0;
    std::string name;  // the process's command name, as the kernel keeps it
};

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

// Where the file system of `mount` (on the block device `device`) would stay mounted once `mount`
// is unmounted here: in another mount namespace, or at another place of this process's `table`
// (not inside `mount`). Only the copies that the unmount does not reach count: it reaches those
// that receive mount events from `mount`, its peers and their slaves, as the propagation groups tell.
struct KeptElsewhere {
    std::optional<Holder> process;      // a process of another namespace that keeps it: its first
    std::optional<std::string> target;  // a mount of this namespace that keeps it
};
KeptElsewhere keptElsewhere(const MountTable& table, const std::vector<Namespace>& others,
                            const MountEntry& mount, dev_t device);

}  // namespace diskutil
