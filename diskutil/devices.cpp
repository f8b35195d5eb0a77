#include "diskutil/devices.hpp"

#include "diskutil/fields.hpp"
#include "diskutil/files.hpp"
#include "text/text.hpp"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace diskutil {

namespace {

struct Free {
    void operator()(char* text) const { std::free(text); }
};

// Whether `name`, a path relative to /dev, stays inside it: no empty, "." or ".." component.
bool staysInDev(std::string_view name) {
    for (std::size_t start = 0; start <= name.size();) {
        const auto slash = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = slash + 1;
    }
    return true;
}

volatile sig_atomic_t lockWaitOver = 0;

void endLockWait(int) {
    lockWaitOver = 1;
}

}  // namespace

std::string sysfsBlock(dev_t number) {
    return "/sys/dev/block/" + std::to_string(major(number)) + ":" + std::to_string(minor(number));
}

std::string readAttribute(const std::string& path) {
    auto text = readFile(path);
    if (!text) return {};
    if (text->ends_with('\n')) text->pop_back();
    return std::move(*text);
}

std::optional<dev_t> deviceNumber(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto major = wholeNumber<unsigned>(text.substr(0, colon));
    const auto minor = wholeNumber<unsigned>(text.substr(colon + 1));
    if (!major || !minor) return std::nullopt;
    return makedev(*major, *minor);
}

std::optional<std::string> ueventDevName(std::string_view uevent) {
    constexpr std::string_view kKey = "DEVNAME=";
    for (const std::string_view line : text::split(uevent, '\n')) {
        if (!line.starts_with(kKey)) continue;
        const std::string_view name = line.substr(kKey.size());
        if (!staysInDev(name)) return std::nullopt;
        return std::string(name);
    }
    return std::nullopt;
}

bool namesNodeUnderDev(std::string_view path) {
    constexpr std::string_view kDev = "/dev/";
    return path.starts_with(kDev) && staysInDev(path.substr(kDev.size()));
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
    const auto notLocked = [](int error) { return Failure{Failure::Cause::notLocked, error, {}, {}}; };
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK && errno != EINTR) return notLocked(errno);
    // The wait is flock's own, so that it shows as one in /proc/locks and is served in turn; a
    // timer without SA_RESTART ends it. The timer goes on ticking after the limit, so that an
    // expiry that falls just before flock blocks is followed by another that interrupts it.
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = endLockWait;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGALRM, &action, &previous) != 0) return notLocked(errno);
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
    if (result != 0) return notLocked(result);
    return {};
}

Placement placementOf(dev_t number) {
    const std::string dir = sysfsBlock(number);
    const auto sectors = wholeNumber<std::uint64_t>(readAttribute(dir + "/start"));
    if (::access((dir + "/partition").c_str(), F_OK) != 0 || !sectors) return Placement{number, 0};
    // The disk's directory holds the partition's: its "dev" names the disk.
    const auto disk = deviceNumber(readAttribute(dir + "/../dev"));
    if (!disk) return Placement{number, 0};
    return Placement{*disk, *sectors * 512};
}

}  // namespace diskutil
