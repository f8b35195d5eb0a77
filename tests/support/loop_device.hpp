// A loop device over an image file, for the suites that mount real volumes as root.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// Why no volume on a loop device can be made on this machine (no loop driver, no mkfs.ext4), or
// empty when one can. Root is the caller's to check.
inline std::string loopVolumesMissing() {
    if (::access("/dev/loop-control", W_OK) != 0) return "no /dev/loop-control on this machine";
    if (::access("/sbin/mkfs.ext4", X_OK) != 0) return "mkfs.ext4 is missing (e2fsprogs)";
    return {};
}

// A loop device over an image file, detached when this goes. It is set to clear itself and held
// open, so that even a crashed test leaves no device behind once its namespace is gone.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& image) {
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
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), image.c_str(), LO_NAME_SIZE - 1);
            if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
                fd_ = fd;
                path_ = path;
            } else {
                error_ = std::string("LOOP_CONFIGURE: ") + std::strerror(errno);
                ::close(fd);
            }
        }
        if (control >= 0) ::close(control);
        if (fd_ < 0 && error_.empty()) error_ = "no free loop device";
        ::close(file);
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    ~LoopDevice() {
        if (path_.empty()) return;
        int fd = fd_;
        if (fd < 0) fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        // After release() the number may have been reused by someone else: detach only our image.
        if (fd >= 0 && (fd == fd_ || isOurs(fd))) ::ioctl(fd, LOOP_CLR_FD);
        if (fd >= 0) ::close(fd);
    }

    // Lets the kernel's auto-clear act as soon as nothing else holds the device.
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Whether the device still serves our image.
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

    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    bool isOurs(int fd) const {
        loop_info64 info{};
        return ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0 && info.lo_device == imageDevice_ &&
               info.lo_inode == imageInode_;
    }

    int fd_ = -1;
    std::string path_;
    std::string error_;
    dev_t imageDevice_ = 0;
    ino_t imageInode_ = 0;
};
