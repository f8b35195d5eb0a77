// The udisks stack that the udisks suites start (tests/udisks/stack.sh through
// tests/udisks/stack.hpp), on ext4 volumes on loop devices of the tests' own, as root in a
// private mount namespace (skipped otherwise): the test user mounts with the polkit rule and is
// refused without it, udisksd stops and starts again, a stack starts again in the same process, and
// a test killed while its volume is mounted leaves no daemon, mount or loop device behind.
#include "tests/udisks/stack.hpp"
#include "process/shell.hpp"
#include "tests/support/exit_status.hpp"
#include "tests/support/loop_device.hpp"
#include "tests/support/private_mounts.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/volumes.hpp"
#include "tests/udisks/volumes.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr char kLabel[] = "DDTEST1";
constexpr char kNotAuthorized[] = "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain";

std::vector<std::string> mountCommand(const LoopDevice& loop) {
    return {"udisksctl", "mount", "-b", loop.path(), "--no-user-interaction"};
}

std::vector<std::string> unmountCommand(const LoopDevice& loop) {
    return {"udisksctl", "unmount", "-b", loop.path(), "--no-user-interaction"};
}

// Polls `ready` until it holds, two minutes at most: only a stack that hangs waits that long, also on
// a loaded two-core machine.
bool waitUntil(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The mount points of this namespace, in the kernel's order.
std::vector<std::string> mountPoints() {
    std::vector<std::string> points;
    std::istringstream table(fileText("/proc/self/mountinfo"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        fields >> id >> parent >> numbers >> root >> point;
        points.push_back(point);
    }
    return points;
}

// The mount table of the namespace that the test process left, read by a child that goes back
// there.
std::string outsideMountTable() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setns(outsideMountNamespace(), CLONE_NEWNS) != 0) ::_exit(1);
        const std::string table = fileText("/proc/self/mountinfo");
        [[maybe_unused]] const auto written = ::write(ends[1], table.data(), table.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string table;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) table.append(buffer, n);
    ::close(ends[0]);
    ::waitpid(child, nullptr, 0);
    return table;
}

// Whether process `pid` runs (a zombie has ended).
bool running(pid_t pid) {
    const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    const auto end = stat.rfind(") ");
    return end != std::string::npos && stat.compare(end + 2, 1, "Z") != 0;
}

// The processes in the mount namespace named `ns` ("mnt:[…]").
std::vector<pid_t> processesIn(const std::string& ns) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        if (fs::read_symlink(entry.path() / "ns/mnt", error).string() == ns) found.push_back(std::stoi(name));
    }
    return found;
}

// The image file that loop device `node` serves, empty when it serves none.
std::string backingFile(const std::string& node) {
    std::string file = fileText("/sys/block/" + fs::path(node).filename().string() + "/loop/backing_file");
    if (!file.empty() && file.back() == '\n') file.pop_back();
    return file;
}

// The file whose flock lets one stack run on the machine at a time (tests/udisks/stack.sh).
const std::string kMachineLock = "/usr/libexec/udisks2/udisksd";

// Whether process `pid` has the machine's lock file open: the stack's janitor does, and only it.
bool holdsLockFile(pid_t pid) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        if (fs::read_symlink(fd.path(), error) == kMachineLock) return true;
    return false;
}

// The processes that wait for the machine's lock, as /proc/locks lists them:
// "N: -> FLOCK  ADVISORY  WRITE PID MAJOR:MINOR:INODE 0 EOF".
std::vector<pid_t> lockWaiters() {
    struct stat st {};
    if (::stat(kMachineLock.c_str(), &st) != 0) return {};
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::vector<pid_t> waiters;
    std::istringstream lines(fileText("/proc/locks"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, access, pid, lockedFile;
        fields >> number >> arrow >> kind >> advisory >> access >> pid >> lockedFile;
        if (arrow == "->" && kind == "FLOCK" && lockedFile == file) waiters.push_back(std::stoi(pid));
    }
    return waiters;
}

// Whether process `pid` is `ancestor` or one of its descendants.
bool descendsFrom(pid_t pid, pid_t ancestor) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        if (pid == ancestor) return true;
        const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
        const auto end = stat.rfind(") ");
        if (end == std::string::npos) return false;
        std::istringstream fields(stat.substr(end + 2));
        std::string state;
        fields >> state >> pid;
    }
    return false;
}

// The test process that dies (tests/udisks/stack_child.cpp), started and heard up to its
// first line; killed and waited for when this goes, should the test not have killed it, and the
// folder of its image, which it cannot remove itself, removed then.
struct DyingTest {
    DyingTest() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(ends[1], STDOUT_FILENO);
            ::execl(DD_UDISKS_STACK_CHILD, DD_UDISKS_STACK_CHILD, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ends[1]);
        char byte;
        while (said.find('\n') == std::string::npos && ::read(ends[0], &byte, 1) == 1) said += byte;
        ::close(ends[0]);
        std::istringstream fields(said);
        fields >> word >> node >> image >> directory >> ns;
        for (pid_t one; fields >> one;) pids.push_back(one);
    }
    DyingTest(const DyingTest&) = delete;
    DyingTest& operator=(const DyingTest&) = delete;
    ~DyingTest() {
        kill();
        std::error_code ignored;
        if (!image.empty()) fs::remove_all(fs::path(image).parent_path(), ignored);
    }

    // SIGKILL, as a CTest time-out sends; true when that is what ended it.
    bool kill() {
        if (pid <= 0) return false;
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    pid_t pid = -1;
    std::string said;  // "ready NODE IMAGE STACK-DIRECTORY MOUNT-NAMESPACE PID..."
    std::string word, node, image, directory, ns;
    std::vector<pid_t> pids;  // the stack's processes
};

}  // namespace

using UdisksStackTest = UdisksVolumes;

TEST_F(UdisksStackTest, RunsCommandsAsTheTestUserOnTheStacksBus) {
    const auto ran =
        stack_->runAsUser({"sh", "-c", "id -un; id -u; id -g; echo \"$DBUS_SYSTEM_BUS_ADDRESS\""});
    ASSERT_EQ(ran.status, 0) << ran.output;
    EXPECT_EQ(ran.output, stack_->user() + "\n" + std::to_string(stack_->uid()) + "\n" +
                              std::to_string(stack_->gid()) + "\n" + stack_->busAddress() + "\n");
    EXPECT_NE(stack_->uid(), 0u);
    // The user lives in this namespace only.
    EXPECT_EQ(outsideMountTable().find("/etc/passwd"), std::string::npos);
}

TEST_F(UdisksStackTest, TheTestUserMountsItsVolumeInMediaAndUnmountsItWhileTheDeviceStaysAttached) {
    const LoopDevice& loop = udisksVolume(kLabel);
    const std::string point = std::string("/media/") + kLabel;

    const auto mounted = stack_->runAsUser(mountCommand(loop));
    ASSERT_EQ(mounted.status, 0) << mounted.output;
    EXPECT_EQ(mountSource(point), loop.path());
    EXPECT_NE(mounted.output.find(point), std::string::npos) << mounted.output;
    EXPECT_EQ(outsideMountTable().find(point), std::string::npos) << "seen outside the test's namespace";

    const auto unmounted = stack_->runAsUser(unmountCommand(loop));
    ASSERT_EQ(unmounted.status, 0) << unmounted.output;
    EXPECT_EQ(mountSource(point), "");
    EXPECT_TRUE(loop.attached());
}

TEST_F(UdisksStackTest, WithoutTheRuleTheMountIsRefusedAndAllowingItAgainLetsItThrough) {
    const LoopDevice& loop = udisksVolume(kLabel);
    ASSERT_EQ(stack_->deny(), "");
    const auto refused = stack_->runAsUser(mountCommand(loop));
    EXPECT_THAT(refused, ::testing::Not(ExitsWith(0)));
    EXPECT_NE(refused.output.find(kNotAuthorized), std::string::npos) << refused.output;
    EXPECT_EQ(mountSource(std::string("/media/") + kLabel), "");

    // The one right a loop device attached by root asks for.
    ASSERT_EQ(stack_->allow({"org.freedesktop.udisks2.filesystem-mount-system"}), "");
    const auto mounted = stack_->runAsUser(mountCommand(loop));
    EXPECT_EQ(mounted.status, 0) << mounted.output;
    EXPECT_EQ(mountSource(std::string("/media/") + kLabel), loop.path());
}

TEST_F(UdisksStackTest, WithUdisksdStoppedACallFailsAndOnceStartedAgainItServes) {
    const LoopDevice& loop = udisksVolume(kLabel);
    ASSERT_EQ(stack_->stopUdisksd(), "");
    EXPECT_EQ(stack_->pids().count("udisksd"), 0u);
    const auto failed = stack_->runAsUser(mountCommand(loop));
    EXPECT_NE(failed.status, 0) << failed.output;
    EXPECT_EQ(mountSource(std::string("/media/") + kLabel), "");

    ASSERT_EQ(stack_->startUdisksd(), "");
    const auto mounted = stack_->runAsUser(mountCommand(loop));
    EXPECT_EQ(mounted.status, 0) << mounted.output;
    EXPECT_EQ(mountSource(std::string("/media/") + kLabel), loop.path());
}

// Three stacks one after the other in one process, each given the test's device as it starts: where
// udisks mounts depends on the udev rule, whether it mounts on the polkit rule; after each stop the
// namespace's mounts are those it had before, and no daemon of the stack runs.
using UdisksStackRestart = Volumes;

TEST_F(UdisksStackRestart, StartsAgainInTheSameProcessAndLeavesTheNamespaceAsItFoundIt) {
    const LoopDevice& loop = volume(kLabel);
    struct Case {
        const char* what;
        bool rule = true;
        bool sharedRule = true;
        std::string point = {};  // where the volume is mounted; empty: the mount is refused
    };
    const Case cases[] = {
        {.what = "without the udev rule, under the user's folder",
         .sharedRule = false,
         .point = std::string("/media/ddtest/") + kLabel},
        {.what = "with the udev rule, shared", .point = std::string("/media/") + kLabel},
        {.what = "without the polkit rule, refused", .rule = false},
    };
    const auto before = mountPoints();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, pid_t> pids;
        {
            UdisksStack::Options options{.rule = c.rule, .devices = {loop.path()}};
            if (c.sharedRule) options.udevRules = {UdisksStack::kSharedRule};
            UdisksStack stack(options);
            if (!stack.skipReason().empty()) GTEST_SKIP() << stack.skipReason();
            ASSERT_TRUE(stack.running()) << stack.error();
            pids = stack.pids();
            EXPECT_EQ(pids.size(), 5u);
            const auto mounted = stack.runAsUser(mountCommand(loop));
            if (c.point.empty()) {
                EXPECT_NE(mounted.output.find(kNotAuthorized), std::string::npos) << mounted.output;
            } else {
                EXPECT_EQ(mounted.status, 0) << mounted.output;
                EXPECT_EQ(mountSource(c.point), loop.path());
            }
            EXPECT_EQ(stack.stop(), "");
            EXPECT_EQ(stack.stop(), "") << "a second stop";
        }
        EXPECT_EQ(mountPoints(), before);
        for (const auto& [name, pid] : pids) EXPECT_FALSE(running(pid)) << name;
        EXPECT_EQ(fileText("/etc/passwd").find("ddtest:"), std::string::npos);
        EXPECT_TRUE(loop.attached());
    }
}

// The test process is killed (as a CTest time-out does) while its stack runs and its volume is
// mounted: the stack's janitor unmounts it and stops every daemon, the namespace goes, and the loop
// device's own janitor detaches it.
TEST(UdisksStackDeath, AKilledTestLeavesNoDaemonMountOrLoopDeviceBehind) {
    if (const std::string why = realVolumesUnavailable(); !why.empty()) GTEST_SKIP() << why;

    DyingTest child;
    if (child.said.rfind("skipped: ", 0) == 0) GTEST_SKIP() << child.said;
    ASSERT_EQ(child.word, "ready") << child.said;
    ASSERT_EQ(child.pids.size(), 5u) << child.said;
    ASSERT_EQ(backingFile(child.node), child.image);
    ASSERT_FALSE(processesIn(child.ns).empty());
    EXPECT_EQ(mountSource(std::string("/media/") + kLabel), "") << "seen outside the child's namespace";

    // The janitor alone holds the machine's lock, and keeps it while it stops the stack.
    std::vector<pid_t> holders;
    std::copy_if(child.pids.begin(), child.pids.end(), std::back_inserter(holders), holdsLockFile);
    ASSERT_EQ(holders.size(), 1u) << child.said;
    const pid_t janitor = holders.front();

    ASSERT_TRUE(child.kill());
    const auto daemonRuns = [&] {
        return std::any_of(child.pids.begin(), child.pids.end(),
                           [&](pid_t pid) { return pid != janitor && running(pid); });
    };
    EXPECT_TRUE(waitUntil([&] {
        // The lock first: once it is free, no daemon may run any more.
        const bool held = holdsLockFile(janitor);
        const bool runs = daemonRuns();
        EXPECT_TRUE(held || !runs) << "a daemon runs, and the lock is free";
        return !runs;
    }));
    for (const pid_t pid : child.pids) EXPECT_TRUE(waitUntil([&] { return !running(pid); })) << "pid " << pid;
    EXPECT_TRUE(waitUntil([&] { return processesIn(child.ns).empty(); }))
        << "a process stays in its namespace";
    EXPECT_TRUE(waitUntil([&] { return backingFile(child.node) != child.image; })) << child.node << " stays";
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(child.directory); })) << child.directory << " stays";
}

// One stack on the machine at a time, whoever starts it: a second one, started from a mount
// namespace of its own (as another suite or another build would), waits until the first has stopped.
TEST(UdisksStackLock, ASecondStackWaitsUntilTheFirstHasStopped) {
    if (const std::string why = realVolumesUnavailable(); !why.empty()) GTEST_SKIP() << why;
    UdisksStack first;
    if (!first.skipReason().empty()) GTEST_SKIP() << first.skipReason();
    ASSERT_TRUE(first.running()) << first.error();
    const auto pids = first.pids();
    ASSERT_TRUE(pids.contains("janitor"));
    EXPECT_TRUE(holdsLockFile(pids.at("janitor")));

    // From the namespace the test came from, in one of its own: it starts, says its processes, stops.
    TempDir second("second-stack");
    const std::string outside =
        "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(outsideMountNamespace());
    Background other(
        "/usr/bin/nsenter",
        {"--mount=" + outside, "unshare", "--mount", "--propagation", "private", "/bin/bash", "-c",
         "bash \"$0\" start \"$1\" && bash \"$0\" pids \"$1\"; status=$?; bash \"$0\" stop \"$1\"; "
         "exit $status",
         DD_UDISKS_STACK, second.path() + "/stack"},
        second.path() + "/said");
    const auto waits = [&] {
        const auto waiters = lockWaiters();
        return std::any_of(waiters.begin(), waiters.end(),
                           [&](pid_t pid) { return descendsFrom(pid, other.pid()); });
    };
    ASSERT_TRUE(waitUntil([&] { return waits() || !other.running(); })) << other.output();
    EXPECT_TRUE(other.running()) << "started beside the first: " << other.output();
    EXPECT_EQ(other.output().find("udisksd "), std::string::npos) << other.output();

    EXPECT_EQ(first.stop(), "");
    EXPECT_EQ(other.finish(), 0) << other.output();
    EXPECT_NE(other.output().find("udisksd "), std::string::npos) << other.output();
}
