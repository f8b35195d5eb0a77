// What Linux says when a volume comes or goes, for the backends that stand in there for the system's
// mount and unmount notifications: a folder named after the volume comes into the volumes' root, or
// leaves it (our disk utility makes and removes one there; on a desktop set up by our package the root
// is a link to /media, where udisks does the same). Read through the kernel's file system notices
// (inotify), which cost nothing at rest: no timer, no thread, no child process. Elsewhere it watches
// nothing: macOS has its own notifications.
#pragma once

#include <string>

namespace toolkit {

class VolumesWatch {
public:
    // Watches the directory that `root` (an absolute path) leads to, a link followed, and the root's
    // own name in its parent, so that a root made, removed, or pointed elsewhere is watched again.
    explicit VolumesWatch(std::string root);
    ~VolumesWatch();
    VolumesWatch(const VolumesWatch&) = delete;
    VolumesWatch& operator=(const VolumesWatch&) = delete;

    // Readable while changes wait to be taken; -1 when nothing can be watched. Close-on-exec.
    int descriptor() const { return fd_; }

    struct Changes {
        bool came = false;  // a name came into the root
        bool went = false;  // a name left it
    };
    // Every change waiting, read at once without blocking. Both are said when the root itself was
    // made, removed or pointed elsewhere, or when the kernel dropped changes. Names that begin with
    // a dot are passed over: the volumes' listing leaves them out.
    Changes take();

private:
    void watchRoot();

    std::string root_;
    std::string parent_;
    std::string name_;
    int fd_ = -1;
    int rootWatch_ = -1;
    int parentWatch_ = -1;
};

}  // namespace toolkit
