#include "diskutil/devices.hpp"

#include "diskutil/command.hpp"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>

namespace diskutil {

namespace {

struct Free {
    void operator()(char* text) const { std::free(text); }
};

volatile sig_atomic_t lockWaitOver = 0;

void endLockWait(int) {
    lockWaitOver = 1;
}

}  // namespace

std::string sysfsBlock(dev_t number) {
    return "/sys/dev/block/" + std::to_string(major(number)) + ":" + std::to_string(minor(number));
}

std::string readAttribute(const std::string& path) {
    // read(2) itself: a read that fails after the open is an answer here (sysfs says ENODEV once
    // the device went, /proc ESRCH once the process ended), and a stream would throw it instead.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {};
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

std::optional<dev_t> deviceNumber(std::string_view text) {
    const auto colon = text.find(':');
    unsigned major = 0, minor = 0;
    if (colon == std::string_view::npos) return std::nullopt;
    const auto [a, e1] = std::from_chars(text.data(), text.data() + colon, major);
    const auto [b, e2] = std::from_chars(text.data() + colon + 1, text.data() + text.size(), minor);
    if (e1 != std::errc() || e2 != std::errc() || a != text.data() + colon || b != text.data() + text.size())
        return std::nullopt;
    return makedev(major, minor);
}

std::optional<BlockDevice> kernelNode(dev_t number) {
    if (major(number) == 0) return std::nullopt;  // an anonymous number: no device below
    const std::string listed = readAttribute(sysfsBlock(number) + "/uevent");
    std::string node;
    if (const auto name = ueventDevName(listed)) {
        node = "/dev/" + *name;
    } else if (const std::unique_ptr<char, Free> found{blkid_devno_to_devname(number)}) {
        node = found.get();  // without sysfs, libblkid looks through /dev
    }
    struct stat st {};
    if (node.empty() || ::lstat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != number)
        return std::nullopt;
    return BlockDevice{number, node};
}

Result<BlockDevice> resolveBlockDevice(const std::string& path) {
    // O_PATH opens no device, so naming a tape or a terminal here has no effect on it, and it
    // needs no right on the device itself.
    const Descriptor named(::open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat st {};
    if (named.get() < 0 || ::fstat(named.get(), &st) != 0) return systemFailure(errno);
    if (!S_ISBLK(st.st_mode)) return systemFailure(ENOTBLK);
    auto device = kernelNode(st.st_rdev);
    if (!device) return systemFailure(ENODEV);
    return std::move(*device);
}

Result<Descriptor> openDevice(const BlockDevice& device, int flags) {
    // O_NONBLOCK, as libblkid opens: a drive without its medium still opens and says so.
    Descriptor fd(::open(device.node.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | flags));
    if (fd.get() < 0) return systemFailure(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != device.number)
        return systemFailure(ENODEV);
    return fd;
}

std::optional<BlockDevice> deviceOfMount(const MountEntry& entry) {
    if (const auto number = blockDeviceOf(entry)) return kernelNode(*number);
    return std::nullopt;
}

Claim claimOf(const BlockDevice& device) {
    const auto fd = openDevice(device, O_EXCL);
    if (fd) return Claim::free;
    return fd.failure().error == EBUSY ? Claim::claimed : Claim::unknown;
}

bool fileSystemAlive(const BlockDevice& device) {
    switch (claimOf(device)) {
        case Claim::claimed:
            return true;
        case Claim::free:
            return false;
        case Claim::unknown:
            break;
    }
    const std::string name = device.node.substr(device.node.rfind('/') + 1);
    for (const char* type : {"ext4", "xfs", "f2fs"})
        if (::access(("/sys/fs/" + std::string(type) + "/" + name).c_str(), F_OK) == 0) return true;
    return false;
}

Result<void> lockWithin(int fd, std::chrono::milliseconds limit) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK && errno != EINTR) return systemFailure(errno);
    // The wait is flock's own, so that it shows as one in /proc/locks and is served in turn; a
    // timer without SA_RESTART ends it. The timer goes on ticking after the limit, so that an
    // expiry that falls just before flock blocks is followed by another that interrupts it.
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = endLockWait;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGALRM, &action, &previous) != 0) return systemFailure(errno);
    lockWaitOver = 0;
    const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    itimerval timer{};
    timer.it_value = {static_cast<time_t>(micro / 1000000), static_cast<suseconds_t>(micro % 1000000)};
    timer.it_interval = {0, 100000};
    int result = 0;
    if (::setitimer(ITIMER_REAL, &timer, nullptr) != 0) {
        result = errno;
    } else {
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                result = errno;
                break;
            }
            if (lockWaitOver) {
                result = EWOULDBLOCK;
                break;
            }
        }
        const itimerval stop{};
        ::setitimer(ITIMER_REAL, &stop, nullptr);
    }
    ::sigaction(SIGALRM, &previous, nullptr);
    if (result != 0) return systemFailure(result);
    return {};
}

Placement placementOf(dev_t number) {
    const std::string dir = sysfsBlock(number);
    const std::string start = readAttribute(dir + "/start");
    std::uint64_t sectors = 0;
    const auto [stop, error] = std::from_chars(start.data(), start.data() + start.size(), sectors);
    if (::access((dir + "/partition").c_str(), F_OK) != 0 || error != std::errc() || stop == start.data())
        return Placement{number, 0};
    // The disk's directory holds the partition's: its "dev" names the disk.
    const auto disk = deviceNumber(readAttribute(dir + "/../dev"));
    if (!disk) return Placement{number, 0};
    return Placement{*disk, sectors * 512};
}

}  // namespace diskutil
