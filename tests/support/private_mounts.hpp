// For the suites that run as root in a mount namespace of their own: entering it, mounts that go
// away with the test, and the two things every such test checks before and after (descriptors and
// children).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The mount namespace that the process left for its own, held open for the rest of its life (-1
// before it left, or when that could not be opened): what outlives a test goes back there, so that
// the test's namespace, and every mount in it, can go.
inline int& outsideMountNamespace() {
    static int fd = -1;
    return fd;
}

// Moves the process into a private mount namespace, so that nothing it mounts is seen outside and
// every mount goes with it. Namespaces belong to threads: call it before any thread exists (from a
// static initialiser), so that Qt's threads and every child share it. Empty on success, otherwise
// why not.
inline std::string enterPrivateMountNamespace() {
    if (::geteuid() != 0) return "needs root for a private mount namespace";
    outsideMountNamespace() = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + std::strerror(errno);
    return {};
}

// Puts this test process in a mount namespace of its own, once, whoever asks first: nothing it
// mounts is seen outside, and every mount goes when the process ends. Ask before any thread exists.
inline const std::string& privateNamespaceFailure() {
    static const std::string failure = enterPrivateMountNamespace();
    return failure;
}

// Mounts made by one test, undone in reverse order when it goes, also after a failed assertion.
// Each call answers an error text, empty on success.
class Mounts {
public:
    Mounts() = default;
    Mounts(const Mounts&) = delete;
    Mounts& operator=(const Mounts&) = delete;
    ~Mounts() { unmountAll(); }

    std::string tmpfs(const std::string& target, const std::string& options, unsigned long flags = 0) {
        return mount("tmpfs", target, "tmpfs", flags, options);
    }

    // The file system of the block device `node`, as a mount(8) of it by hand would put it there.
    std::string device(const std::string& node, const std::string& target, const std::string& type) {
        return mount(node.c_str(), target, type.c_str(), 0, "");
    }

    // What is mounted at `source`, seen at `target` too.
    std::string bind(const std::string& source, const std::string& target) {
        return mount(source.c_str(), target, "none", MS_BIND, "");
    }

    std::string readOnly(const std::string& target) {
        if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return "remounting " + target + " read-only: " + std::strerror(errno);
        return {};
    }

    // An overlay on `directory` whose upper layer, `layer`/upper, may be filled beforehand: what
    // stands there hides the file of the same name below; a whiteout makes it absent.
    std::string overlay(const std::string& directory, const std::string& layer) {
        const std::string options =
            "lowerdir=" + directory + ",upperdir=" + layer + "/upper,workdir=" + layer + "/work";
        return mount("overlay", directory, "overlay", 0, options);
    }

    void unmountAll() {
        for (auto target = targets_.rbegin(); target != targets_.rend(); ++target)
            ::umount2(target->c_str(), MNT_DETACH);
        targets_.clear();
    }

private:
    std::string mount(const char* source, const std::string& target, const char* type, unsigned long flags,
                      const std::string& options) {
        if (::mount(source, target.c_str(), type, flags, options.c_str()) != 0)
            return std::string("mounting ") + type + " on " + target + ": " + std::strerror(errno);
        targets_.push_back(target);
        return {};
    }

    std::vector<std::string> targets_;
};

// Makes `layer`/upper and `layer`/work for Mounts::overlay.
inline std::string makeLayer(const std::string& layer) {
    for (const std::string& dir : {layer, layer + "/upper", layer + "/work"}) {
        if (::mkdir(dir.c_str(), 0755) != 0) return "mkdir " + dir + ": " + std::strerror(errno);
    }
    return {};
}

// Puts a file with `content` and `mode` at `path`, or a whiteout (which an overlay reads as "no
// such file") when there is no content.
inline std::string placeFile(const std::string& path, const std::optional<std::string>& content,
                             mode_t mode) {
    if (!content) {
        if (::mknod(path.c_str(), S_IFCHR, ::makedev(0, 0)) != 0)
            return "mknod " + path + ": " + std::strerror(errno);
        return {};
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << *content;
        if (!out.flush()) return "cannot write " + path;
    }
    if (::chmod(path.c_str(), mode) != 0) return "chmod " + path + ": " + std::strerror(errno);
    return {};
}

inline std::set<int> openDescriptors() {
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') fds.insert(std::atoi(entry->d_name));
    }
    fds.erase(::dirfd(dir));
    ::closedir(dir);
    return fds;
}

// True when this process has a child, ended or not, that nobody has waited for.
inline bool childLeft() {
    errno = 0;
    return !(::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD);
}
