// The kernel's mount tables: this process's, and each other mount namespace's, read as the kernel
// writes them; and the file systems it mounts. Nothing here touches a mounted file system: a table's device
// numbers are the kernel's own, and a source is looked at only where it names a node under /dev.
#pragma once

#include "diskutil/bounded.hpp"
#include "diskutil/failure.hpp"
#include "diskutil/objects.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diskutil {

struct MountEntry {
    int id = 0;          // the kernel's mount id, which statx also gives for a file on the mount
    int parent = 0;      // the id of the mount it is mounted on
    std::string root;    // what of the file system is mounted: "/", or a directory or subvolume in it
    std::string source;  // "/dev/loop0", or "tmpfs" and the like for a mount without a device
    std::string target;  // unescaped by libmount: blanks, tabs and line feeds are themselves
    std::string fstype;
    dev_t device = 0;     // the file system's st_dev
    int peerGroup = 0;    // "shared:N": the mounts that share mount events with this one; 0 if none
    int masterGroup = 0;  // "master:N": the peer group whose mount events this one receives; 0 if none
};

using MountTable = std::vector<MountEntry>;

// The mounts of the calling process (or of the mount namespace whose mountinfo is at `mountinfo`)
// in mount order.
Result<MountTable> readMountTable(const std::string& mountinfo = "/proc/self/mountinfo");

// Another mount namespace: its table, and one process in it, which names it to the user.
struct Namespace {
    pid_t pid = 0;
    std::string command;  // that process's command name, as the kernel keeps it
    MountTable table;
};

// Every mount namespace but this process's, whose table is `own`, each once, as /proc shows them to
// the caller: all of them for root, and for anyone else each one a process of theirs or of anyone
// lies in (the tables themselves are readable by all).
std::vector<Namespace> otherNamespaces(const MountTable& own);

// Every mount table this process can read: its own and each other namespace's.
struct MountTables {
    MountTable own;
    std::vector<Namespace> others;
};
Result<MountTables> readMountTables();

// The group number of `tag` ("shared:", "master:") among the optional fields of a line of
// mountinfo ("shared:12 master:3"); 0 when the tag is absent or its number does not parse.
int propagationGroup(std::string_view optionalFields, std::string_view tag);

// Whether the mount point `target` is `mountPoint` itself or lies inside it, path components
// compared whole ("/Volumes/a 1" is not inside "/Volumes/a").
bool isAtOrUnder(std::string_view target, std::string_view mountPoint);

// lstat(2) that asks no file system for fresh attributes, since one that never answers (a FUSE
// server that reads nothing, a network server gone) would keep it waiting: the type, mode, owner,
// inode and device that the kernel already knows.
Result<struct stat> lstatNoWait(const std::string& path);

// How long a mounted file system is given to say its size and flags (statfs) before it is taken for
// one that does not answer: a FUSE server that stopped (ntfs-3g or exfat-fuse on a USB disk), a
// loop device over a file that lies on one. A healthy one answers from memory in milliseconds.
// Shorter than kLockWait, so that a run waiting for the volumes' lock behind one that asks such a
// volume still gets the lock.
inline constexpr std::chrono::seconds kAnswerWait{3};

// statvfs(3) of the file system mounted at `path`, asked in a child given `limit` (bounded.hpp):
// Cause::unanswered when it did not answer by then.
Result<struct statvfs> spaceOf(const std::string& path, std::chrono::milliseconds limit = kAnswerWait);

// The same question through a child started when this is made, for a verb that asks it after
// reading the mount tables: made before them, the child's start costs it nothing (bounded.hpp).
// Once.
class SpaceQuestion {
public:
    SpaceQuestion();
    Result<struct statvfs> ask(const std::string& path, std::chrono::milliseconds limit = kAnswerWait);

private:
    BoundedChild child_;
};

// The id of the mount that `path` (not followed when a link), or the file open at `fd`, is on.
std::optional<int> mountIdOf(const std::string& path);
std::optional<int> mountIdOf(int fd);

// The mount whose root `path` is, as the path shows it now: the topmost there. A mount hidden
// under another keeps its target in the table, so the target text alone does not tell.
const MountEntry* mountAt(const MountTable& table, const std::string& path);

// The block device a mount's file system lies on: its own device number when that is a block
// device's, otherwise (btrfs gives its mounts numbers of their own) the one its source names when
// that is a node under /dev. Read from the table and /dev alone, never from another file system.
std::optional<dev_t> blockDeviceOf(const MountEntry& entry);

// The block device under a mount, by its kernel node.
std::optional<BlockDevice> deviceOfMount(const MountEntry& entry);

// A mount of `table` that lies on the block device `number`: the first under the directory
// `preferred` (the volumes' root), else the first of all; nothing when there is none.
const MountEntry* mountOfDevice(const MountTable& table, dev_t number, std::string_view preferred);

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

// Whether the kernel's list of the file systems it mounts (/proc/filesystems) holds `type`; and the
// same of that list's text.
bool kernelHasFilesystem(std::string_view type);
bool kernelListsFilesystem(std::string_view procFilesystems, std::string_view type);

}  // namespace diskutil
