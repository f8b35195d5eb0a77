#include "toolkit/volumes_watch.hpp"

#include <string_view>
#include <utility>

#ifdef __linux__

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace toolkit {

namespace {
// What the listing of the root can see change: a name made, removed, or moved in or out, and the
// root's own directory going (removed, moved, its file system unmounted: IN_IGNORED follows).
constexpr std::uint32_t kRootChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kParentChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
}  // namespace

VolumesWatch::VolumesWatch(std::string root) : root_(std::move(root)) {
    const std::size_t slash = root_.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == root_.size()) return;
    parent_ = slash == 0 ? std::string("/") : root_.substr(0, slash);
    name_ = root_.substr(slash + 1);
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    parentWatch_ = ::inotify_add_watch(fd_, parent_.c_str(), kParentChanges);
    watchRoot();
}

VolumesWatch::~VolumesWatch() {
    if (fd_ >= 0) ::close(fd_);
}

void VolumesWatch::watchRoot() {
    // Follows a link: what the root leads to now. Missing, it is watched again when its name comes.
    const int fresh = ::inotify_add_watch(fd_, root_.c_str(), kRootChanges);
    if (rootWatch_ >= 0 && rootWatch_ != fresh) ::inotify_rm_watch(fd_, rootWatch_);
    rootWatch_ = fresh;
}

VolumesWatch::Changes VolumesWatch::take() {
    Changes changes;
    if (fd_ < 0) return changes;
    bool rootChanged = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // EAGAIN: all taken
        for (const char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            // The name is padded with NULs to its length.
            const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                rootChanged = true;
            } else if (event->wd == parentWatch_) {
                if (name == name_) rootChanged = true;
            } else if (event->wd == rootWatch_) {
                if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) != 0) {
                    rootChanged = true;
                } else if (!name.starts_with('.')) {
                    changes.came = changes.came || (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
                    changes.went = changes.went || (event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
                }
            }
            // Anything else comes from a watch already given up.
        }
    }
    if (rootChanged) {
        watchRoot();
        changes.came = true;
        changes.went = true;
    }
    return changes;
}

}  // namespace toolkit

#else

namespace toolkit {

// Nothing of it is watched here: the system has its own notifications.
VolumesWatch::VolumesWatch(std::string root) : root_(std::move(root)) {
    watchRoot();
}

VolumesWatch::~VolumesWatch() = default;

void VolumesWatch::watchRoot() {
    rootWatch_ = parentWatch_ = -1;
}

VolumesWatch::Changes VolumesWatch::take() {
    return {};
}

}  // namespace toolkit

#endif
