// A loop device over an image file, for the suites that mount real volumes as root.
#pragma once

#include "tests/support/private_mounts.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/blkpg.h>
#include <linux/fs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

// Why no volume on a loop device can be made on this machine (no loop driver, no mkfs.ext4), or
// empty when one can. Root is the caller's to check.
inline std::string loopVolumesMissing() {
    if (::access("/dev/loop-control", W_OK) != 0) return "no /dev/loop-control on this machine";
    if (::access("/sbin/mkfs.ext4", X_OK) != 0) return "mkfs.ext4 is missing (e2fsprogs)";
    return {};
}

// Why the suites over real volumes cannot run here (not root, no loop device or mkfs.ext4, no
// private mount namespace), or empty when they can.
inline std::string realVolumesUnavailable() {
    if (::geteuid() != 0) return "needs root: loop devices and a private mount namespace";
    if (std::string missing = loopVolumesMissing(); !missing.empty()) return missing;
    if (const std::string& failure = privateNamespaceFailure(); !failure.empty())
        return "no private mount namespace: " + failure;
    return {};
}

// How a loop device shows its backing file: from `offset`, `sizeLimit` bytes of it (all that
// follows when 0), and with partitions, as `losetup -P` and udisks attach an image.
struct LoopOptions {
    std::uint64_t offset = 0;
    std::uint64_t sizeLimit = 0;
    bool partitions = false;
};

// Detaches the loop device `node` if it serves the file at `image`: the same device and inode as the
// kernel reports them, which no other file has while that one is there. A device that another
// attached meanwhile is left alone; it is held open from the look to the detach, so that it cannot
// change hands in between (the kernel detaches it as the last holder lets go).
inline void detachIfServing(const std::string& node, const std::string& image) {
    struct stat st {};
    if (::stat(image.c_str(), &st) != 0) return;
    const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    loop_info64 info{};
    if (::ioctl(fd, LOOP_GET_STATUS64, &info) == 0 && info.lo_device == st.st_dev &&
        info.lo_inode == st.st_ino)
        ::ioctl(fd, LOOP_CLR_FD);
    ::close(fd);
}

// A loop device over an image file, detached when this goes. It is set to clear itself and held
// open, and a janitor process detaches it should the test die without doing so (a time-out kills
// it; the disk utility turns the device's auto-clear off when it unmounts).
//
// What it detaches later is this attachment of the device and no other: its number may serve
// another test by then, and even the image's device and inode may be another's (a tmpfs mounted
// again gets the device number of the one that went, and its files the same inodes; a removed
// file's inode is given again). The kernel's sequence number of the disk tells them apart: every
// attach renews it, and no number comes back while the machine runs.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& image, const LoopOptions& options = {}) {
        const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        struct stat st {};
        if (file < 0 || ::fstat(file, &st) != 0) {
            error_ = "cannot open " + image;
            if (file >= 0) ::close(file);
            return;
        }
        imageDevice_ = st.st_dev;
        imageInode_ = st.st_ino;
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        // Another suite may take the same free device between the two calls: try again.
        for (int attempt = 0; control >= 0 && attempt < 20 && fd_ < 0; ++attempt) {
            const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) break;
            const std::string path = "/dev/loop" + std::to_string(number);
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) continue;
            loop_config config{};
            config.fd = static_cast<unsigned>(file);
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (options.partitions ? LO_FLAGS_PARTSCAN : 0);
            config.info.lo_offset = options.offset;
            config.info.lo_sizelimit = options.sizeLimit;
            std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), image.c_str(), LO_NAME_SIZE - 1);
            if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
                fd_ = fd;
                path_ = path;
                sequence_ = sequenceOf(fd);
            } else {
                error_ = std::string("LOOP_CONFIGURE: ") + std::strerror(errno);
                ::close(fd);
            }
        }
        if (control >= 0) ::close(control);
        if (fd_ < 0 && error_.empty()) error_ = "no free loop device";
        ::close(file);
        if (fd_ >= 0) startJanitor();
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    ~LoopDevice() {
        if (path_.empty()) return;
        int fd = fd_;
        if (fd < 0) fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        // After release() the number may have been reused by someone else: detach only our attachment.
        if (fd >= 0 && (fd == fd_ || isOurs(fd))) ::ioctl(fd, LOOP_CLR_FD);
        if (fd >= 0) ::close(fd);
        if (janitor_ >= 0) ::close(janitor_);  // it finds the device detached, and ends
    }

    // Lets the kernel's auto-clear act as soon as nothing else holds the device.
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Whether the device is still attached as this object attached it.
    bool attached() const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ours = isOurs(fd);
        ::close(fd);
        return ours;
    }

    // Whether the device is set to detach itself once nothing holds it.
    bool clearsItself() const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        loop_info64 info{};
        const bool clears =
            ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0 && (info.lo_flags & LO_FLAGS_AUTOCLEAR) != 0;
        ::close(fd);
        return clears;
    }

    // The node of partition `number`, `length` bytes from `start` of the device, as the image's
    // table says: the kernel's own when it read the table, else added as partx(8) adds one, for a
    // kernel that reads no table of this kind. It goes with the device. Empty when it cannot be made.
    // Whether the kernel made it is asked of sysfs: a look at a node that is not there yet would
    // keep it missing in an overlay of /dev (the udisks stack's).
    std::string partition(int number, std::uint64_t start, std::uint64_t length) const {
        const std::string name = path_.substr(path_.rfind('/') + 1) + "p" + std::to_string(number);
        if (::access(("/sys/class/block/" + name).c_str(), F_OK) != 0) {
            blkpg_partition part{};
            part.start = static_cast<long long>(start);
            part.length = static_cast<long long>(length);
            part.pno = number;
            blkpg_ioctl_arg arg{};
            arg.op = BLKPG_ADD_PARTITION;
            arg.datalen = sizeof part;
            arg.data = &part;
            const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            const bool added = fd >= 0 && ::ioctl(fd, BLKPG, &arg) == 0;
            if (fd >= 0) ::close(fd);
            if (!added) return {};
        }
        const std::string node = "/dev/" + name;
        struct stat st {};
        return ::stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode) ? node : std::string();
    }

    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    // The janitor's process, -1 when none could be started: a test may wait for its end.
    pid_t janitor() const { return janitorPid_; }

private:
    // A process apart that waits for the end of a pipe whose write end only this object holds:
    // when this goes, or the test dies, it goes back to the namespace the test came from (so that
    // the test's own, with its mounts, can go) and has the kernel detach the device, if it still
    // serves our image, as soon as nothing holds it. Forked twice, so that it belongs to no tree of
    // the test's that a time-out would kill. Only system calls after the fork.
    void startJanitor() {
        int ends[2];
        int told[2];  // the janitor's pid, from the child that forks it
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        if (::pipe2(told, O_CLOEXEC) != 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            return;
        }
        const char* path = path_.c_str();
        const int outside = outsideMountNamespace();
        const pid_t child = ::fork();
        if (child == 0) {
            if (const pid_t janitor = ::fork(); janitor != 0) {
                const ssize_t written = ::write(told[1], &janitor, sizeof janitor);
                ::_exit(written == sizeof janitor ? 0 : 1);
            }
            ::setsid();
            // Nothing of the test's stays open here (another janitor's pipe least of all).
            const int pipeEnd = ::fcntl(ends[0], F_DUPFD, 10);
            const int namespaceFd = outside >= 0 ? ::fcntl(outside, F_DUPFD, 10) : -1;
            ::dup2(pipeEnd, STDIN_FILENO);
            if (namespaceFd >= 0) ::dup2(namespaceFd, STDOUT_FILENO);
            ::close_range(namespaceFd >= 0 ? STDERR_FILENO : STDOUT_FILENO, ~0U, 0);
            char byte;
            while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
            }
            if (namespaceFd >= 0) ::setns(STDOUT_FILENO, CLONE_NEWNS);
            // Held open from the look to the detach: the device cannot change hands in between.
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            loop_info64 info{};
            if (fd >= 0 && isOurs(fd) && ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
                info.lo_flags |= LO_FLAGS_AUTOCLEAR;
                ::ioctl(fd, LOOP_SET_STATUS64, &info);
                ::ioctl(fd, LOOP_CLR_FD);  // while a mount still holds it: as soon as that goes
            }
            ::_exit(0);
        }
        ::close(ends[0]);
        ::close(told[1]);
        if (child < 0) {
            ::close(ends[1]);
            ::close(told[0]);
            return;
        }
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_t janitor = -1;
        if (::read(told[0], &janitor, sizeof janitor) == sizeof janitor) janitorPid_ = janitor;
        ::close(told[0]);
        janitor_ = ends[1];
    }

    // The kernel's sequence number of the disk open as `fd`, 0 where it keeps none (before Linux
    // 5.15): then the image's device and inode alone tell.
    static std::uint64_t sequenceOf([[maybe_unused]] int fd) {
        std::uint64_t sequence = 0;
#ifdef BLKGETDISKSEQ
        if (::ioctl(fd, BLKGETDISKSEQ, &sequence) != 0) sequence = 0;
#endif
        return sequence;
    }

    // Whether the device open as `fd` is still attached as this object attached it. System calls
    // only: the janitor asks it too.
    bool isOurs(int fd) const {
        loop_info64 info{};
        return ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0 && info.lo_device == imageDevice_ &&
               info.lo_inode == imageInode_ && sequenceOf(fd) == sequence_;
    }

    int fd_ = -1;
    int janitor_ = -1;  // the write end of the janitor's pipe
    pid_t janitorPid_ = -1;
    std::string path_;
    std::string error_;
    dev_t imageDevice_ = 0;
    ino_t imageInode_ = 0;
    std::uint64_t sequence_ = 0;  // the disk's sequence number once attached
};
