// The suites' loop devices, as root: what a test attached goes with it, or with its janitor when
// the test dies, and nothing else does, not even its own number attached again over its own image.
#include "tests/support/loop_device.hpp"
#include "tests/support/directory.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

// Only a step that hangs waits this long, also on a loaded two-core machine.
constexpr int kWaitLimitMs = 120'000;

std::string unavailable() {
    if (::geteuid() != 0) return "needs root: loop devices";
    return loopVolumesMissing();
}

// An image of a mebibyte of zeros at `path`: a loop device needs no file system.
bool makeImage(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool made = fd >= 0 && ::ftruncate(fd, 1 << 20) == 0;
    if (fd >= 0) ::close(fd);
    return made;
}

// What the loop device `node` shows now, nothing when it serves no file.
std::optional<loop_info64> statusOf(const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    loop_info64 info{};
    const bool bound = ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
    ::close(fd);
    return bound ? std::optional(info) : std::nullopt;
}

// Whether the loop device `node` serves the file at `image` (which is there: nothing else has its
// device and inode).
bool serves(const std::string& node, const std::string& image) {
    struct stat st {};
    const auto info = statusOf(node);
    return info && ::stat(image.c_str(), &st) == 0 && info->lo_device == st.st_dev &&
           info->lo_inode == st.st_ino;
}

bool waitUntil(bool (*ready)(const std::string&, const std::string&), const std::string& node,
               const std::string& image, bool wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitLimitMs);
    while (ready(node, image) != wanted) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The end of a process that is not our child, watched through a pidfd opened while it surely runs.
class Watched {
public:
    explicit Watched(pid_t pid) : fd_(pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1) {}
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    ~Watched() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Whether it ends within the wait limit.
    bool ends() const {
        pollfd end{.fd = fd_, .events = POLLIN, .revents = 0};
        int ready;
        while ((ready = ::poll(&end, 1, kWaitLimitMs)) < 0 && errno == EINTR) {
        }
        return ready == 1;
    }

private:
    int fd_;
};

// The loop device `node` attached over `image` as another test would attach it, without auto-clear
// and held open; detached again when this goes. ok() is false when another took the number first.
class Attached {
public:
    Attached(const std::string& node, const std::string& image) {
        const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        fd_ = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
        loop_config config{};
        config.fd = static_cast<unsigned>(file);
        bound_ = file >= 0 && fd_ >= 0 && ::ioctl(fd_, LOOP_CONFIGURE, &config) == 0;
        if (file >= 0) ::close(file);
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    ~Attached() {
        if (bound_) ::ioctl(fd_, LOOP_CLR_FD);
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return bound_; }

private:
    int fd_ = -1;
    bool bound_ = false;
};

}  // namespace

// A test's device is let go (release(), as when the disk utility takes over its auto-clear) and
// goes; another test attaches the number that came free over the very same image file, so that the
// backing file's device and inode are the first test's. Neither the first test's clean-up nor its
// janitor may touch that attachment: both would set its auto-clear to detach it.
TEST(LoopDevice, LeavesItsNumberAloneOnceAttachedAgainOverTheSameImage) {
    if (const std::string why = unavailable(); !why.empty()) GTEST_SKIP() << why;
    const TempDir dir("loop-device-test");
    const std::string image = dir.path() + "/volume.img";
    ASSERT_TRUE(makeImage(image)) << std::strerror(errno);

    // Another suite may take the number between its release and the attach: try again.
    std::optional<LoopDevice> first;
    std::optional<Watched> janitor;
    std::optional<Attached> again;
    std::string node;
    for (int attempt = 0; attempt < 20 && !(again && again->ok()); ++attempt) {
        again.reset();
        janitor.reset();
        first.emplace(image);
        ASSERT_TRUE(first->ok()) << first->error();
        node = first->path();
        janitor.emplace(first->janitor());
        ASSERT_TRUE(janitor->ok()) << "no janitor to watch: " << std::strerror(errno);
        first->release();
        ASSERT_TRUE(waitUntil(serves, node, image, false)) << node << " stays attached after its release";
        again.emplace(node, image);
    }
    ASSERT_TRUE(again && again->ok()) << "every number that came free was taken by another suite";
    ASSERT_TRUE(serves(node, image));

    first.reset();
    ASSERT_TRUE(janitor->ends()) << "the janitor did not end";
    const auto info = statusOf(node);
    ASSERT_TRUE(info) << node << " was detached";
    EXPECT_TRUE(serves(node, image));
    EXPECT_EQ(info->lo_flags & LO_FLAGS_AUTOCLEAR, 0u) << node << " was set to detach itself";
}

// A test that dies (a time-out kills it) once the disk utility turned its device's auto-clear off,
// as an unmount does: its janitor detaches the device all the same.
TEST(LoopDevice, TheJanitorDetachesTheDeviceOfATestThatDied) {
    if (const std::string why = unavailable(); !why.empty()) GTEST_SKIP() << why;
    const TempDir dir("loop-device-test");
    const std::string image = dir.path() + "/volume.img";
    ASSERT_TRUE(makeImage(image)) << std::strerror(errno);

    // The test that dies, in a child: "NODE JANITOR" on the pipe, then its end once told to.
    int said[2];
    int told[2];
    ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        ::close(said[0]);
        ::close(told[1]);
        const LoopDevice loop(image);
        const int fd = ::open(loop.path().c_str(), O_RDONLY | O_CLOEXEC);
        loop_info64 info{};
        if (!loop.ok() || fd < 0 || ::ioctl(fd, LOOP_GET_STATUS64, &info) != 0) ::_exit(1);
        info.lo_flags &= ~LO_FLAGS_AUTOCLEAR;
        if (::ioctl(fd, LOOP_SET_STATUS64, &info) != 0) ::_exit(1);
        ::close(fd);
        const std::string line = loop.path() + " " + std::to_string(loop.janitor()) + "\n";
        if (::write(said[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(1);
        char byte;
        while (::read(told[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);  // no destructor: as if killed
    }
    ::close(said[1]);
    ::close(told[0]);
    // Up to the end of its line (the child keeps the pipe open until it ends).
    char line[128] = {};
    for (std::size_t got = 0; got < sizeof line - 1 && (got == 0 || line[got - 1] != '\n');) {
        const ssize_t n = ::read(said[0], line + got, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
        if (n > 0) ++got;
    }
    ::close(said[0]);
    char node[64] = {};
    int janitorPid = -1;
    const bool read = std::sscanf(line, "%63s %d", node, &janitorPid) == 2;
    std::optional<Watched> janitor;
    if (read) janitor.emplace(janitorPid);
    ::close(told[1]);  // the test ends
    int status = 0;
    while (::waitpid(test, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(read) << "the test said: " << line;
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(janitor->ok()) << "no janitor to watch: " << std::strerror(errno);
    ASSERT_TRUE(janitor->ends()) << "the janitor did not end";
    // Another holder of the device for a moment (a udevd) puts the detach off until it lets go.
    EXPECT_TRUE(waitUntil(serves, node, image, false)) << node << " stays attached";
}
