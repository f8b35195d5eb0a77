// The pure parts of the disk utility: reading its command line and the texts it gets from the
// kernel. Nothing here touches the system, so all of it is tested without root.
#pragma once

#include <sys/types.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace diskutil {

enum class Verb { info, unmount, mount, help };

struct Command {
    Verb verb = Verb::help;
    std::string operand;  // the mount path or the device; empty for help
};

// `arguments` excludes the program name. Accepts "info", "unmount" or "mount" with exactly one
// non-empty operand, or "help", "-h", "--help" alone; anything else gives nothing.
std::optional<Command> parseCommand(std::span<const std::string_view> arguments);

// `path` with its trailing slashes dropped ("/" stays "/").
std::string_view withoutTrailingSlashes(std::string_view path);

// "/Volumes/<name>" when `path` (trailing slashes aside) names an entry directly under the volumes'
// root (macos::kVolumesRoot) by its plain spelling: no "." or ".." component, no doubled slash,
// nothing deeper. Symbolic links are the caller's to refuse, on the real file system.
std::optional<std::string> directVolumePath(std::string_view path);

// Whether the kernel's list of file systems (the text of /proc/filesystems) holds `type`.
bool kernelListsFilesystem(std::string_view procFilesystems, std::string_view type);

// The device (major, minor) and inode of one line of /proc/<pid>/maps; nothing for an anonymous
// mapping or a line that does not parse.
struct MappedFile {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
};
std::optional<MappedFile> mappedFile(std::string_view mapsLine);

// The group number of `tag` ("shared:", "master:") among the optional fields of a line of
// mountinfo ("shared:12 master:3"); 0 when the tag is absent or its number does not parse.
int propagationGroup(std::string_view optionalFields, std::string_view tag);

// Whether the mount point `target` is `mountPoint` itself or lies inside it, path components
// compared whole ("/Volumes/a 1" is not inside "/Volumes/a").
bool isAtOrUnder(std::string_view target, std::string_view mountPoint);

// Whether an empty directory that stands where a volume goes may take it: only one that root owns
// and nobody else may write to, so that nobody else can have laid it out.
bool isReusableDirectory(uid_t owner, mode_t mode);

// The kernel's name for a block device, the DEVNAME of its uevent text in sysfs ("loop0",
// "sdb1"); nothing when there is none or it could lead out of /dev (an empty, "." or ".."
// component).
std::optional<std::string> ueventDevName(std::string_view uevent);

}  // namespace diskutil
