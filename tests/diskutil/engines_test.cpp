// The disk utility's two engines give the same answers: the same cases, each run by its kernel
// engine (as root, no udisksd on the bus) and by its udisks2 engine (as a user without root, the
// real udisks stack started by the test, tests/udisks/stack.sh), on ext4 volumes on loop devices.
// Both run in a view of the machine whose /Volumes is a link to /media, as the Debian package sets
// a desktop up (tests/support/linked_root.sh): the shipped layout, in which udisks's mounts are the
// volumes. Then what only udisks has: polkit's refusal, a holder out of the user's sight, udisksd
// gone, root through udisks. As root in a private mount namespace; skipped otherwise.
#include "base/contract.hpp"
#include "diskutil/texts.hpp"
#include "process/shell.hpp"
#include "tests/diskutil/device_node.hpp"
#include "tests/diskutil/test_names.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/directory.hpp"
#include "tests/support/exit_status.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/volumes.hpp"
#include "tests/udisks/stack.hpp"
#include "text/text.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kDiskutil = DD_DISKUTIL;
const std::string kLinkedRoot = DD_LINKED_ROOT;

enum class EngineKind { kernel, udisks };

void PrintTo(EngineKind engine, std::ostream* out) {
    *out << (engine == EngineKind::kernel ? "the kernel engine" : "the udisks2 engine");
}

// Where a volume is mounted, seen from the test: /media, which the view shares.
std::string landed(const std::string& name) {
    return "/media/" + name;
}

// What a run said: its status, its last line (what the window shows), and all of it.
struct Said {
    int status;
    std::string line;
    std::string output;
};

void PrintTo(const Said& said, std::ostream* out) {
    PrintTo(CommandResult{said.status, said.output}, out);
}

// Polls `ready` until it holds, two minutes at most: only a step that hangs gets there.
bool waitUntil(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::usleep(20'000);
    }
    return true;
}

std::string procText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The state letter of process `pid` ("T" once stopped), empty once it is gone.
std::string processState(pid_t pid) {
    const std::string stat = procText("/proc/" + std::to_string(pid) + "/stat");
    const auto end = stat.rfind(") ");
    return end == std::string::npos ? std::string() : stat.substr(end + 2, 1);
}

// Whether a child of process `pid` waits in the system call `number` (/proc's "syscall").
bool childWaitsIn(pid_t pid, long number) {
    std::istringstream children(
        procText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    for (pid_t child; children >> child;) {
        std::istringstream call(procText("/proc/" + std::to_string(child) + "/syscall"));
        long made = -1;
        if (call >> made && made == number) return true;
    }
    return false;
}

// Whether nothing holds `node` for itself: an exclusive open succeeds once no file system is on it.
bool deviceFree(const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// The tests' own FUSE server (tests/diskutil/fuse_server.cpp) mounted as "fuseblk" on `device` at
// `directory`, as ntfs-3g or exfat-fuse are; with `holdDestroy`, it answers the unmount's DESTROY only
// once released. It dies with the test; when this goes it is killed (even stopped), which ends its
// connection and every call waiting on it, and what it left mounted is detached.
class FuseVolume {
public:
    FuseVolume(const std::string& device, const std::string& directory, const std::string& scratch,
               bool holdDestroy = false)
        : directory_(directory), fifo_(holdDestroy ? scratch + "/destroy" : "") {
        std::error_code ignored;
        fs::create_directories(directory, ignored);
        if (!fifo_.empty() && ::mkfifo(fifo_.c_str(), 0600) != 0) return;
        std::vector<std::string> arguments = {device, directory};
        if (!fifo_.empty()) arguments.push_back(fifo_);
        server_ = std::make_unique<Background>(DD_FUSE_SERVER, arguments, scratch + "/fuse-server");
        // Mounted, and answering: a statfs of the test's own comes back.
        struct statvfs space {};
        ready_ = waitUntil([&] {
                     return server_->output().find("ready") != std::string::npos || !server_->running();
                 }) &&
                 server_->running() && ::statvfs(directory.c_str(), &space) == 0;
    }
    FuseVolume(const FuseVolume&) = delete;
    FuseVolume& operator=(const FuseVolume&) = delete;
    ~FuseVolume() {
        if (server_) ::kill(server_->pid(), SIGKILL);
        server_.reset();
        ::umount2(directory_.c_str(), MNT_DETACH);
    }

    bool ready() const { return ready_; }
    std::string output() const { return server_ ? server_->output() : "no server"; }

    // Stopped as SIGSTOP stops it, once the kernel shows it so; going on again.
    bool stop() {
        return ::kill(server_->pid(), SIGSTOP) == 0 &&
               waitUntil([&] { return processState(server_->pid()) == "T"; });
    }
    bool resume() {
        return ::kill(server_->pid(), SIGCONT) == 0 &&
               waitUntil([&] { return processState(server_->pid()) != "T"; });
    }
    // Lets a held DESTROY be answered.
    bool releaseDestroy() {
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && ::write(fd, "x", 1) == 1;
        if (fd >= 0) ::close(fd);
        return written;
    }
    // Whether the server has ended, its file system gone with it.
    bool ended() {
        return server_ && waitUntil([&] { return !server_->running(); });
    }

private:
    std::string directory_;
    std::string fifo_;
    std::unique_ptr<Background> server_;
    bool ready_ = false;
};

}  // namespace

// The fixture: the volumes, the view, and udisks when the engine is its.
class Engines : public Volumes {
protected:
    void start(EngineKind engine, bool polkitRule = true) {
        if (IsSkipped() || HasFatalFailure()) return;
        engine_ = engine;
        if (engine == EngineKind::udisks) {
            stack_ = std::make_unique<UdisksStack>(
                UdisksStack::Options{.rule = polkitRule, .udevRules = {UdisksStack::kSharedRule}});
            if (!stack_->skipReason().empty()) GTEST_SKIP() << stack_->skipReason();
            ASSERT_TRUE(stack_->running()) << stack_->error();
        }
        // Made after the stack, so that the view holds its private /run, /dev and users.
        const auto made = shell("/bin/bash", {kLinkedRoot, view_.path()});
        ASSERT_THAT(made, ExitsWith(0));
        viewMade_ = true;
        // What the test user runs must be within its reach wherever the build tree lies (a clone
        // under /root, say): the disk utility is copied into the view, and so is LeakSanitizer's
        // list of suppressions where a sanitizer build names one.
        fs::copy_file(kDiskutil, view_.path() + kViewDiskutil);
        fs::permissions(view_.path() + kViewDiskutil, fs::perms(0755));
        if (const char* options = std::getenv("LSAN_OPTIONS")) {
            std::string rewritten = options;
            const auto at = rewritten.find("suppressions=");
            if (at != std::string::npos) {
                const auto start = at + std::string("suppressions=").size();
                const auto end = std::min(rewritten.find(':', start), rewritten.size());
                fs::copy_file(rewritten.substr(start, end - start), view_.path() + "/lsan.supp");
                fs::permissions(view_.path() + "/lsan.supp", fs::perms(0644));
                rewritten.replace(start, end - start, "/lsan.supp");
            }
            sanitizerOptions_ = "LSAN_OPTIONS=" + rewritten;
        }
    }

    void TearDown() override {
        // The stack unmounts what udisks mounted; the view goes before the volumes' tmpfs.
        if (stack_) {
            EXPECT_EQ(stack_->stop(), "");
        }
        if (viewMade_) ::umount2(view_.path().c_str(), MNT_DETACH);
        Volumes::TearDown();
    }

    // A fresh volume on its own loop device, known to udisks when the engine is its.
    const LoopDevice& disk(const std::string& label, Content content = Content::ext4) {
        const LoopDevice& loop = volume(label, content);
        if (stack_) {
            EXPECT_EQ(stack_->addDevice(loop.path()), "");
        }
        return loop;
    }
    const LoopDevice& again(const std::string& backing) {
        const LoopDevice& loop = attach(backing);
        if (stack_) {
            EXPECT_EQ(stack_->addDevice(loop.path()), "");
        }
        return loop;
    }

    // The two nodes of `pair` (Volumes::Pair), each known to udisks when the engine is its. A
    // partition's disk is not named to udisks: its rescan would read the disk's table again, which
    // drops the partitions that a kernel reading no such table has only from the test.
    Nodes knownPair(Pair pair, const std::string& label, Content content) {
        Nodes nodes = twoNodes(pair, label, content);
        if (stack_) {
            for (const auto& node : {nodes.target, nodes.other}) EXPECT_EQ(stack_->addDevice(node), "");
        }
        return nodes;
    }

    // The command line that runs `command` in the view, as the engine's user: root, or the stack's
    // test user on the stack's bus.
    std::vector<std::string> inView(const std::vector<std::string>& command, bool asRoot = false) const {
        std::vector<std::string> line = {"/usr/sbin/chroot", view_.path()};
        if (stack_) {
            if (!asRoot) {
                line.insert(line.end(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(stack_->uid()),
                                         "--regid=" + std::to_string(stack_->gid()), "--init-groups"});
            }
            line.insert(line.end(), {"/usr/bin/env", "DBUS_SYSTEM_BUS_ADDRESS=" + stack_->busAddress()});
            if (!sanitizerOptions_.empty()) line.push_back(sanitizerOptions_);
        }
        line.insert(line.end(), command.begin(), command.end());
        return line;
    }

    Said run(const std::vector<std::string>& arguments, bool asRoot = false) const {
        std::vector<std::string> command = {kViewDiskutil};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const auto line = inView(command, asRoot);
        const auto result = shell(line.front(), {line.begin() + 1, line.end()});
        return {static_cast<int>(result.status), lastLineOf(result), result.output};
    }

    CommandResult info(const std::string& name) const {
        const auto line = inView({kViewDiskutil, "info", macos::mountPath(name)});
        return shell(line.front(), {line.begin() + 1, line.end()});
    }

    // A "sleep" that sits in `directory` as the engine's user (root for the kernel engine).
    std::unique_ptr<Background> holderIn(const std::string& directory, bool asRoot = false) {
        const auto line = inView({"/bin/sh", "-c", "cd \"$0\" && exec sleep 60", directory}, asRoot);
        auto holder = std::make_unique<Background>(
            line.front(), std::vector<std::string>(line.begin() + 1, line.end()), images_.path() + "/holder");
        const std::string cwd = "/proc/" + std::to_string(holder->pid()) + "/cwd";
        // Seen from here, the volume lies where /Volumes leads, in the view.
        const std::string seen = view_.path() + "/media/" + fs::path(directory).filename().string();
        // Two minutes at most: only a holder that never gets there takes that long.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (holder->running() && std::chrono::steady_clock::now() < deadline) {
            std::error_code error;
            const auto sits = fs::read_symlink(cwd, error);
            if (!error && sits == seen &&
                fs::read_symlink("/proc/" + std::to_string(holder->pid()) + "/exe", error).filename() ==
                    "sleep")
                break;
            ::usleep(50'000);
        }
        return holder;
    }

    static inline const std::string kViewDiskutil = "/diskutil";
    EngineKind engine_ = EngineKind::kernel;
    std::string sanitizerOptions_;  // LSAN_OPTIONS, its suppressions within the view's reach
    std::unique_ptr<UdisksStack> stack_;
    TempDir view_{"vue"};
    bool viewMade_ = false;
};

// ---------------------------------------------------------------------------------------------
// The same cases, each engine

class BothEngines : public Engines, public ::testing::WithParamInterface<EngineKind> {
protected:
    void SetUp() override {
        Engines::SetUp();
        start(GetParam());
    }
};

std::string engineName(const ::testing::TestParamInfo<EngineKind>& info) {
    return info.param == EngineKind::kernel ? "kernel" : "udisks";
}

TEST_P(BothEngines, MountInfoUnmountMountAgain) {
    const LoopDevice& loop = disk("PHOTOS");
    const Said mounted = run({"mount", loop.path()});
    EXPECT_THAT(mounted, ExitsWith(0));
    EXPECT_EQ(endOf(mounted.output, diskutil::texts::mounted("/Volumes/PHOTOS")),
              diskutil::texts::mounted("/Volumes/PHOTOS"));
    EXPECT_EQ(mountSource(landed("PHOTOS")), loop.path());
    putBytes(landed("PHOTOS") + "/fichier", "gardé");

    const Said already = run({"mount", loop.path()});
    EXPECT_THAT(already, ExitsWith(0));
    EXPECT_EQ(endOf(already.output, diskutil::texts::alreadyMounted("/Volumes/PHOTOS")),
              diskutil::texts::alreadyMounted("/Volumes/PHOTOS"));

    const auto described = info("PHOTOS");
    EXPECT_THAT(described, ExitsWith(0));
    EXPECT_EQ(deviceNodeOf(described), loop.path()) << described.output;

    const Said unmounted = run({"unmount", "/Volumes/PHOTOS"});
    EXPECT_THAT(unmounted, ExitsWith(0));
    EXPECT_EQ(endOf(unmounted.output, diskutil::texts::unmounted("PHOTOS", loop.path())),
              diskutil::texts::unmounted("PHOTOS", loop.path()));
    EXPECT_EQ(mountSource(landed("PHOTOS")), "");
    EXPECT_FALSE(fs::exists(landed("PHOTOS"))) << "its directory goes";
    EXPECT_TRUE(loop.attached()) << "the drive stays attached";

    const Said remounted = run({"mount", deviceNodeOf(described)});
    EXPECT_THAT(remounted, ExitsWith(0));
    EXPECT_EQ(bytesOf(landed("PHOTOS") + "/fichier"), "gardé");
    EXPECT_THAT(run({"unmount", "/Volumes/PHOTOS"}), ExitsWith(0));
}

// A loop device set to clear itself would go with the mount: both keep it attached.
TEST_P(BothEngines, AnAutoClearingLoopDeviceStaysAttached) {
    const LoopDevice& loop = disk("AUTO");
    ASSERT_THAT(run({"mount", loop.path()}), ExitsWith(0));
    loops_.back()->release();
    ASSERT_TRUE(loop.clearsItself());
    const Said unmounted = run({"unmount", "/Volumes/AUTO"});
    EXPECT_THAT(unmounted, ExitsWith(0));
    EXPECT_TRUE(loop.attached());
}

TEST_P(BothEngines, ABusyVolumeNamesTheHolderAndStaysMounted) {
    const LoopDevice& loop = disk("OCCUPE");
    ASSERT_THAT(run({"mount", loop.path()}), ExitsWith(0));
    const auto holder = holderIn("/Volumes/OCCUPE");
    ASSERT_TRUE(holder->running()) << holder->output();

    const Said busy = run({"unmount", "/Volumes/OCCUPE"});
    EXPECT_THAT(busy, ExitsWith(1));
    EXPECT_EQ(endOf(busy.output, diskutil::texts::busy("sleep", holder->pid(), false)),
              diskutil::texts::busy("sleep", holder->pid(), false));
    EXPECT_EQ(mountSource(landed("OCCUPE")), loop.path());
}

// The refusals of the hardening rounds hold in both: a second node over the same bytes, a copy
// with the same UUID, a file system kept mounted in another namespace.
TEST_P(BothEngines, OneFileSystemIsNeverMountedTwice) {
    const LoopDevice& first = disk("DOUBLE");
    const LoopDevice& second = again(imageOf(first));
    const std::string copied = images_.path() + "/copie.img";
    fs::copy_file(imageOf(first), copied);
    const LoopDevice& copy = again(copied);
    ASSERT_THAT(run({"mount", first.path()}), ExitsWith(0));

    const Said sameBytes = run({"mount", second.path()});
    EXPECT_THAT(sameBytes, ExitsWith(1));
    EXPECT_EQ(
        endOf(sameBytes.output, diskutil::texts::mountedThroughAnother(first.path(), "/Volumes/DOUBLE")),
        diskutil::texts::mountedThroughAnother(first.path(), "/Volumes/DOUBLE"));
    const Said sameIdentity = run({"mount", copy.path()});
    EXPECT_THAT(sameIdentity, ExitsWith(1));
    EXPECT_EQ(endOf(sameIdentity.output, diskutil::texts::sameIdentityMounted("/Volumes/DOUBLE")),
              diskutil::texts::sameIdentityMounted("/Volumes/DOUBLE"));
    EXPECT_EQ(mountSource(landed("DOUBLE")), first.path());

    ASSERT_THAT(run({"unmount", "/Volumes/DOUBLE"}), ExitsWith(0));
    TempDir elsewhere("ailleurs");
    ForeignMount foreign(second.path(), "ext4", elsewhere.path());
    ASSERT_GT(foreign.pid(), 0);
    const Said hidden = run({"mount", first.path()});
    EXPECT_THAT(hidden, ExitsWith(1));
    EXPECT_EQ(endOf(hidden.output,
                    diskutil::texts::mountedThroughAnotherElsewhere(second.path(), "sleep", foreign.pid())),
              diskutil::texts::mountedThroughAnotherElsewhere(second.path(), "sleep", foreign.pid()));
    foreign.stop();

    // Unmounted lazily, a file held open on it: in no table at all, and alive.
    Mounts byHand;
    ASSERT_EQ(byHand.device(second.path(), elsewhere.path(), "ext4"), "");
    putBytes(elsewhere.path() + "/tenu", "tenu");
    Squatter holder("/", elsewhere.path() + "/tenu");
    ASSERT_GT(holder.pid(), 0);
    ASSERT_EQ(::umount2(elsewhere.path().c_str(), MNT_DETACH), 0);
    const Said lazy = run({"mount", first.path()});
    EXPECT_THAT(lazy, ExitsWith(1));
    EXPECT_EQ(endOf(lazy.output, diskutil::texts::inUseThroughAnother(second.path())),
              diskutil::texts::inUseThroughAnother(second.path()));
    EXPECT_EQ(mountSource(landed("DOUBLE")), "");
}

// The same through partitions of loop devices, which a user gets from udisks's loop set-up (an
// image with a partition table), and through loop devices at a partition's offset: the file system
// alive through the other node, mounted by the disk utility, in another namespace, or in no table
// (lazily unmounted, held), with a UUID or none, is never mounted again.
TEST_P(BothEngines, APartitionIsTheSameFileSystemAsALoopDeviceAtItsOffset) {
    enum class Alive { mountedHere, elsewhere, inNoTable };
    struct Case {
        const char* what;
        Pair pair;
        Alive alive;
        Content content = Content::ext4WithoutUuid;
    };
    const Case cases[] = {
        {"a partitioned image attached twice, mounted here", Pair::partitionTwice, Alive::mountedHere},
        {"a partitioned image attached twice, elsewhere", Pair::partitionTwice, Alive::elsewhere},
        {"a partitioned image attached twice, in no table", Pair::partitionTwice, Alive::inNoTable},
        {"with a UUID, in no table", Pair::partitionTwice, Alive::inNoTable, Content::ext4},
        {"a loop device at the partition's offset, mounted here", Pair::partitionAndLoop, Alive::mountedHere},
        {"a loop device at the partition's offset, elsewhere", Pair::partitionAndLoop, Alive::elsewhere},
        {"a loop device at the partition's offset, in no table", Pair::partitionAndLoop, Alive::inNoTable},
        {"the partition, beside a loop device at its offset, mounted here", Pair::loopAndPartition,
         Alive::mountedHere},
        {"the partition, beside a loop device at its offset, elsewhere", Pair::loopAndPartition,
         Alive::elsewhere},
        {"the partition, beside a loop device at its offset, in no table", Pair::loopAndPartition,
         Alive::inNoTable, Content::ext4},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string label = "PART" + std::to_string(round++);
        const Nodes nodes = knownPair(c.pair, label, c.content);
        ASSERT_FALSE(HasFailure());
        TempDir elsewhere("ailleurs");
        std::optional<ForeignMount> foreign;
        std::optional<Squatter> holder;
        Mounts byHand;
        std::string expected;
        switch (c.alive) {
            case Alive::mountedHere:
                ASSERT_THAT(run({"mount", nodes.other}), ExitsWith(0));
                expected = diskutil::texts::mountedThroughAnother(nodes.other, "/Volumes/" + label);
                break;
            case Alive::elsewhere:
                foreign.emplace(nodes.other, "ext4", elsewhere.path());
                ASSERT_GT(foreign->pid(), 0);
                expected =
                    diskutil::texts::mountedThroughAnotherElsewhere(nodes.other, "sleep", foreign->pid());
                break;
            case Alive::inNoTable:
                ASSERT_EQ(byHand.device(nodes.other, elsewhere.path(), "ext4"), "");
                putBytes(elsewhere.path() + "/tenu", "tenu");
                holder.emplace("/", elsewhere.path() + "/tenu");
                ASSERT_GT(holder->pid(), 0);
                ASSERT_EQ(::umount2(elsewhere.path().c_str(), MNT_DETACH), 0);
                expected = diskutil::texts::inUseThroughAnother(nodes.other);
                break;
        }
        const Said refused = run({"mount", nodes.target});
        EXPECT_THAT(refused, ExitsWith(1));
        EXPECT_THAT(refused, EndsOn(expected));
        EXPECT_EQ(mountSource(landed(label)), c.alive == Alive::mountedHere ? nodes.other : "");
        if (c.alive == Alive::mountedHere) {
            ASSERT_THAT(run({"unmount", "/Volumes/" + label}), ExitsWith(0));
        }
    }
}

TEST_P(BothEngines, AVolumeKeptMountedInAnotherNamespaceStaysMounted) {
    const LoopDevice& loop = disk("AILLEURS");
    ASSERT_THAT(run({"mount", loop.path()}), ExitsWith(0));
    TempDir elsewhere("ailleurs");
    ForeignMount foreign(loop.path(), "ext4", elsewhere.path());
    ASSERT_GT(foreign.pid(), 0);
    const Said busy = run({"unmount", "/Volumes/AILLEURS"});
    EXPECT_THAT(busy, ExitsWith(1));
    EXPECT_EQ(endOf(busy.output, diskutil::texts::busyElsewhere("sleep", foreign.pid())),
              diskutil::texts::busyElsewhere("sleep", foreign.pid()));
    EXPECT_EQ(mountSource(landed("AILLEURS")), loop.path());
}

TEST_P(BothEngines, WhatIsNoMountableDiskIsSaidSo) {
    const LoopDevice& blank = disk("", Content::zeros);
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        {"no such device", {"mount", "/dev/absent"}, diskutil::texts::deviceNotFound("/dev/absent")},
        {"not a disk", {"mount", "/dev/null"}, diskutil::texts::notADisk("/dev/null")},
        {"no file system", {"mount", blank.path()}, diskutil::texts::noFileSystem(blank.path())},
        {"no such volume",
         {"unmount", "/Volumes/ABSENT"},
         diskutil::texts::volumeNotFound("/Volumes/ABSENT")},
        {"not a volume of /Volumes", {"unmount", "/media"}, diskutil::texts::notUnderVolumes("/media")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Said said = run(c.arguments);
        EXPECT_THAT(said, ExitsWith(1));
        EXPECT_EQ(endOf(said.output, c.line), c.line);
    }
}

// A copy with the same UUID whose original is alive in no table (lazily unmounted and held): the
// kernel lists the live instance, and the copy is refused for its identity.
TEST_P(BothEngines, ACopyOfADiskAliveInNoTableIsRefusedForItsIdentity) {
    const LoopDevice& original = disk("ORIGINAL");
    const std::string copied = images_.path() + "/copie.img";
    fs::copy_file(imageOf(original), copied);
    const LoopDevice& copy = again(copied);
    TempDir elsewhere("ailleurs");
    Mounts byHand;
    ASSERT_EQ(byHand.device(original.path(), elsewhere.path(), "ext4"), "");
    putBytes(elsewhere.path() + "/tenu", "tenu");
    Squatter holder("/", elsewhere.path() + "/tenu");
    ASSERT_GT(holder.pid(), 0);
    ASSERT_EQ(::umount2(elsewhere.path().c_str(), MNT_DETACH), 0);

    const Said refused = run({"mount", copy.path()});
    EXPECT_THAT(refused, ExitsWith(1));
    EXPECT_THAT(refused, EndsOn(diskutil::texts::sameIdentityMounted(original.path())));
    EXPECT_EQ(mountSource(landed("ORIGINAL")), "");
}

// A volume whose file system never answers: fuseblk on a loop device, its server stopped. Info says
// what it can without a wait; the unmount refuses at once, asks nothing more of the volume, and
// holds the volumes' lock only while it asks: a mount meanwhile goes through. Once the server goes
// on, the unmount works.
TEST_P(BothEngines, AVolumeThatNeverAnswersIsRefusedWithoutAWait) {
    const LoopDevice& loop = disk("FUSE");
    const LoopDevice& other = disk("AUTRE");
    FuseVolume fuse(loop.path(), landed("FUSE"), images_.path());
    ASSERT_TRUE(fuse.ready()) << fuse.output();
    ASSERT_EQ(mountSource(landed("FUSE")), loop.path());
    ASSERT_TRUE(fuse.stop());

    const auto described = info("FUSE");
    EXPECT_THAT(described, ExitsWith(0));
    EXPECT_EQ(deviceNodeOf(described), loop.path());
    EXPECT_EQ(described.output.find("Free Space"), std::string::npos) << described.output;

    std::vector<std::string> line = inView({kViewDiskutil, "unmount", "/Volumes/FUSE"});
    Background unmounting(line.front(), {line.begin() + 1, line.end()}, images_.path() + "/unmount");
    // Once it asks the volume, under the volumes' lock, another run is not kept out.
    ASSERT_TRUE(
        waitUntil([&] { return childWaitsIn(unmounting.pid(), SYS_statfs) || !unmounting.running(); }));
    const Said mounted = run({"mount", other.path()});
    EXPECT_THAT(mounted, ExitsWith(0));
    EXPECT_EQ(mountSource(landed("AUTRE")), other.path());
    EXPECT_EQ(unmounting.finish(), 1) << unmounting.output();
    EXPECT_THAT(unmounting.output(), EndsOn(diskutil::texts::notAnswering("/Volumes/FUSE")));
    EXPECT_EQ(mountSource(landed("FUSE")), loop.path());

    ASSERT_TRUE(fuse.resume());
    const Said unmounted = run({"unmount", "/Volumes/FUSE"});
    EXPECT_THAT(unmounted, ExitsWith(0));
    EXPECT_THAT(unmounted, EndsOn(diskutil::texts::unmounted("FUSE", loop.path())));
    EXPECT_EQ(mountSource(landed("FUSE")), "");
    EXPECT_TRUE(loop.attached());
    EXPECT_THAT(run({"unmount", "/Volumes/AUTRE"}), ExitsWith(0));
}

// A server that answers statfs, then holds the unmount's DESTROY: the kernel waits for its answer
// after the mount has left the tables, with no end and no way to interrupt it. The unmount does
// not wait past its bound: it says the unmount is unfinished, keeps the drive attached, and holds
// no lock; once the server answers, the file system ends and its device is free.
TEST_P(BothEngines, AnUnmountThatTheFileSystemHoldsIsSaidUnfinished) {
    const LoopDevice& loop = disk("LENT");
    FuseVolume fuse(loop.path(), landed("LENT"), images_.path(), true);
    ASSERT_TRUE(fuse.ready()) << fuse.output();

    const Said unmounting = run({"unmount", "/Volumes/LENT"});
    EXPECT_THAT(unmounting, ExitsWith(1));
    EXPECT_THAT(unmounting, EndsOn(diskutil::texts::unmountUnfinished("/Volumes/LENT")));
    EXPECT_EQ(mountSource(landed("LENT")), "");
    EXPECT_FALSE(deviceFree(loop.path())) << "its file system has not ended";
    const LoopDevice& other = disk("AUTRE");
    EXPECT_THAT(run({"mount", other.path()}), ExitsWith(0)) << "the lock is free";

    ASSERT_TRUE(fuse.releaseDestroy());
    EXPECT_TRUE(fuse.ended()) << fuse.output();
    EXPECT_TRUE(waitUntil([&] { return deviceFree(loop.path()); }));
    EXPECT_TRUE(loop.attached());
    EXPECT_THAT(run({"unmount", "/Volumes/AUTRE"}), ExitsWith(0));
}

INSTANTIATE_TEST_SUITE_P(Engines, BothEngines, ::testing::Values(EngineKind::kernel, EngineKind::udisks),
                         engineName);

// ---------------------------------------------------------------------------------------------
// What only udisks has

class UdisksEngine : public Engines {};

TEST_F(UdisksEngine, WithoutPolkitsRuleTheRefusalNamesTheRight) {
    start(EngineKind::udisks, false);
    if (IsSkipped()) return;
    const LoopDevice& loop = disk("REFUS");
    const Said refused = run({"mount", loop.path()});
    EXPECT_THAT(refused, ExitsWith(1));
    // A loop device that root attached belongs to no drive: udisks's "system" device.
    EXPECT_EQ(
        endOf(refused.output, diskutil::texts::notAllowed("org.freedesktop.udisks2.filesystem-mount-system")),
        diskutil::texts::notAllowed("org.freedesktop.udisks2.filesystem-mount-system"));
    EXPECT_EQ(mountSource(landed("REFUS")), "");
}

// A holder that the user cannot see (root's): busy, with no name, and never a success.
TEST_F(UdisksEngine, AHolderOutOfSightMakesItBusyWithoutAName) {
    start(EngineKind::udisks);
    if (IsSkipped()) return;
    const LoopDevice& loop = disk("ROOT");
    ASSERT_THAT(run({"mount", loop.path()}), ExitsWith(0));
    const auto holder = holderIn("/Volumes/ROOT", true);
    ASSERT_TRUE(holder->running()) << holder->output();
    const Said busy = run({"unmount", "/Volumes/ROOT"});
    EXPECT_THAT(busy, ExitsWith(1));
    EXPECT_EQ(endOf(busy.output, diskutil::texts::kBusyUnknown), diskutil::texts::kBusyUnknown);
    EXPECT_EQ(mountSource(landed("ROOT")), loop.path());
}

// udisksd stopped between two actions: without it a user can do nothing, and is told why.
TEST_F(UdisksEngine, WithUdisksdGoneAUserIsToldWhy) {
    start(EngineKind::udisks);
    if (IsSkipped()) return;
    const LoopDevice& loop = disk("ARRET");
    ASSERT_THAT(run({"mount", loop.path()}), ExitsWith(0));
    ASSERT_EQ(stack_->stopUdisksd(), "");
    for (const auto& arguments : {std::vector<std::string>{"unmount", "/Volumes/ARRET"},
                                  std::vector<std::string>{"mount", loop.path()}}) {
        const Said said = run(arguments);
        EXPECT_THAT(said, ExitsWith(1));
        EXPECT_EQ(endOf(said.output, diskutil::texts::kNeedsRoot), diskutil::texts::kNeedsRoot);
    }
    // Info needs no engine: it still names the device.
    EXPECT_EQ(deviceNodeOf(info("ARRET")), loop.path());
    ASSERT_EQ(stack_->startUdisksd(), "");
    EXPECT_THAT(run({"unmount", "/Volumes/ARRET"}), ExitsWith(0));
}

// Root goes through udisksd too when it answers, so that the desktop sees one state: udisks
// knows the mount as its own, and the user unmounts it.
TEST_F(UdisksEngine, RootMountsThroughUdisksWhenItAnswers) {
    start(EngineKind::udisks);
    if (IsSkipped()) return;
    const LoopDevice& loop = disk("RACINE");
    const Said mounted = run({"mount", loop.path()}, true);
    EXPECT_THAT(mounted, ExitsWith(0));
    EXPECT_EQ(mountSource(landed("RACINE")), loop.path());
    const auto known = stack_->runAsUser({"udisksctl", "info", "-b", loop.path()});
    EXPECT_NE(known.output.find(landed("RACINE")), std::string::npos) << known.output;
    EXPECT_THAT(run({"unmount", "/Volumes/RACINE"}), ExitsWith(0));
}

// Where the other device's backing file is out of the user's sight, its bytes cannot be compared
// with the target's: a name that was removed (sysfs shows it "(deleted)": a hard link gone, the
// file living on under another name) or a folder the user may not search. Then a file system
// without a UUID that begins at the same byte, of the same type and label, is taken for the
// target's own; any other mounts as before.
TEST_F(UdisksEngine, AFileSystemOverAFileOutOfSightIsComparedByWhatIsSeen) {
    start(EngineKind::udisks);
    if (IsSkipped()) return;
    // A folder the user may search, and one only root may.
    TempDir seen("vu");
    TempDir hidden("cache");
    ASSERT_EQ(::chmod(seen.path().c_str(), 0755), 0);
    const auto image = [&](const std::string& path, const std::string& label, bool uuid) {
        std::vector<std::string> arguments = {"-q", "-F", "-O", "^has_journal", "-L", label};
        if (!uuid) arguments.insert(arguments.end(), {"-U", "clear"});
        arguments.insert(arguments.end(), {path, "4M"});
        const auto made = shell("/sbin/mkfs.ext4", arguments);
        EXPECT_EQ(made.status, 0) << made.output;
    };
    const auto known = [&](const std::string& backing) -> const LoopDevice& {
        const LoopDevice& loop = attach(backing);
        EXPECT_EQ(stack_->addDevice(loop.path()), "");
        return loop;
    };
    struct Case {
        const char* what;
        bool removed;       // the other's name removed, else in the hidden folder
        std::string label;  // the target's, where the other's is "MEME"
        bool uuid = false;  // both have one (each their own)
        bool refused = true;
    };
    const Case cases[] = {
        {.what = "a removed name, the same file system", .removed = true, .label = "MEME"},
        {.what = "a folder out of reach, the same file system", .removed = false, .label = "MEME"},
        {.what = "a removed name, another label", .removed = true, .label = "AUTRE", .refused = false},
        {.what = "a folder out of reach, another label",
         .removed = false,
         .label = "AUTRE",
         .refused = false},
        {.what = "a folder out of reach, UUIDs of their own",
         .removed = false,
         .label = "MEME",
         .uuid = true,
         .refused = false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::to_string(round++);
        const std::string target = seen.path() + "/" + name + ".img";
        // The same file under a second name for the other, or another file.
        const std::string other = (c.removed ? seen.path() : hidden.path()) + "/" + name + "-autre.img";
        if (c.label == "MEME" && !c.uuid) {
            image(target, "MEME", false);
            ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
        } else {
            image(target, c.label, c.uuid);
            image(other, "MEME", c.uuid);
        }
        const LoopDevice& theirs = known(other);
        const LoopDevice& ours = known(target);
        if (c.removed) {
            ASSERT_EQ(::unlink(other.c_str()), 0);
        }
        ASSERT_THAT(run({"mount", theirs.path()}), ExitsWith(0));

        const Said said = run({"mount", ours.path()});
        if (c.refused) {
            EXPECT_THAT(said, ExitsWith(1));
            EXPECT_THAT(said, EndsOn(diskutil::texts::mountedThroughAnother(theirs.path(), "/Volumes/MEME")));
            EXPECT_EQ(mountSource(landed("MEME")), theirs.path());
        } else {
            EXPECT_THAT(said, ExitsWith(0));
            // Where it went, as the success line says it.
            const std::string shape = diskutil::texts::mounted("@");
            const std::size_t before = shape.find('@'), after = shape.size() - before - 1;
            ASSERT_GT(said.line.size(), before + after);
            ASSERT_THAT(run({"unmount", said.line.substr(before, said.line.size() - before - after)}),
                        ExitsWith(0));
        }
        ASSERT_THAT(run({"unmount", "/Volumes/MEME"}), ExitsWith(0));
    }
}

// Each refusal names the right that udisksd asked polkit for: granted that right alone (with those
// granted before), the call that was refused goes through, against the real polkitd. Mounting a
// loop device of root's takes "-system"; one that the user set up through udisks, the plain right;
// the user's unmount of a mount on root's loop device first keeps the device attached
// (loop-modify-others), then, for root's own mount, unmounts another's (filesystem-unmount-others).
TEST_F(UdisksEngine, EachRefusalNamesTheRightThatGrantedLetsTheCallThrough) {
    start(EngineKind::udisks, false);
    if (IsSkipped()) return;
    const std::string prefix = "org.freedesktop.udisks2.";
    std::vector<std::string> granted;
    // Refused naming `right`; granted it, the same call goes through.
    const auto refusedThenGranted = [&](const std::vector<std::string>& arguments, const std::string& right,
                                        bool asRoot = false) {
        SCOPED_TRACE(right);
        const Said refused = run(arguments, asRoot);
        EXPECT_THAT(refused, ExitsWith(1));
        EXPECT_THAT(refused, EndsOn(diskutil::texts::notAllowed(prefix + right)));
        granted.push_back(prefix + right);
        ASSERT_EQ(stack_->allow(granted), "");
        EXPECT_THAT(run(arguments, asRoot), ExitsWith(0));
    };

    const LoopDevice& roots = disk("SYSTEME");
    refusedThenGranted({"mount", roots.path()}, "filesystem-mount-system");
    refusedThenGranted({"unmount", "/Volumes/SYSTEME"}, "loop-modify-others");
    ASSERT_THAT(run({"mount", roots.path()}, true), ExitsWith(0));
    refusedThenGranted({"unmount", "/Volumes/SYSTEME"}, "filesystem-unmount-others");

    // The user's own loop device, set up through udisks from an image in its home.
    const std::string image = stack_->home() + "/propre.img";
    ASSERT_THAT(shell("/bin/sh",
                      {"-c", "truncate -s 4M \"$0\" && mkfs.ext4 -q -L PROPRE \"$0\" && chown \"$1\" \"$0\"",
                       image, std::to_string(stack_->uid())}),
                ExitsWith(0));
    ASSERT_EQ(stack_->allow({prefix + "loop-setup"}), "");
    const auto setUp = stack_->runAsUser({"udisksctl", "loop-setup", "-f", image, "--no-user-interaction"});
    const auto as = setUp.output.rfind(" as ");
    const std::string node =
        as == std::string::npos ? "" : setUp.output.substr(as + 4, setUp.output.find('.', as) - as - 4);
    // Detached at the end, while it still serves that image.
    const std::unique_ptr<void, std::function<void(void*)>> detach(reinterpret_cast<void*>(1), [&](void*) {
        if (!node.empty()) detachIfServing(node, image);
    });
    ASSERT_FALSE(node.empty()) << setUp.output;
    ASSERT_EQ(stack_->addDevice(node), "");
    ASSERT_EQ(stack_->deny(), "");
    granted.clear();
    refusedThenGranted({"mount", node}, "filesystem-mount");
    EXPECT_THAT(run({"unmount", "/Volumes/PROPRE"}), ExitsWith(0)) << "its own device, its own mount";
}
