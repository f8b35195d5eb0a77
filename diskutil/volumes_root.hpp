// /Volumes, where every mounted volume has an entry named after it: a directory of its own, or on
// a desktop a link to the directory where udisks mounts shared volumes (/media).
#pragma once

#include "base/descriptor.hpp"
#include "diskutil/failure.hpp"

#include <sys/types.h>
#include <optional>
#include <string>
#include <string_view>

namespace diskutil {

struct VolumesRoot {
    std::string real;  // the directory itself: "/Volumes", or what the link names ("/media")

    // The directory where the volume named `name` is mounted.
    std::string pathOf(std::string_view name) const;
    // The name of the volume mounted at `target`, when it lies directly in the root.
    std::optional<std::string> nameOf(std::string_view target) const;
};

// What /Volumes is, accepted only as a directory, or as a symbolic link that root owns to an
// absolute path, with no link on the way, of a directory that root owns and nobody else may write
// to: nobody else can then lead a mount or an unmount elsewhere. ENOENT when it is absent, ENOTDIR
// or EPERM when it is refused.
Result<VolumesRoot> volumesRoot();
// /Volumes made where it is missing, a directory of root's (as root only), then as volumesRoot()
// accepts it.
Result<VolumesRoot> makeVolumesRoot();

// Whether an empty directory that stands where a volume goes may take it, or a directory that
// /Volumes leads to may be the root: only one that root owns and nobody else may write to, so that
// nobody else can have laid it out.
bool isReusableDirectory(uid_t owner, mode_t mode);

// The lock that every mount of the disk utility holds, from its checks through the mount and the
// claim of its directory, so that no two mounts decide at once: an exclusive flock on the root's
// directory, which any user may open and nobody else takes. Waits `kLockWait` at most.
Result<Descriptor> lockVolumes(const VolumesRoot& root);

}  // namespace diskutil
